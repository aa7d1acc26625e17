// "hosts list", "hosts add", "hosts edit", "hosts enable", "hosts disable",
// "hosts remove", "hosts password": the host list (the mail accounts) and
// their passwords, from a terminal. Passwords go to
// the credential store only; nothing here prints or writes one.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <iterator>

#include "app/ConnectionTest.h"
#include "app/HostInspector.h"
#include "cli/Command.h"
#include "cli/OptionParser.h"
#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "net/CredentialStore.h"
#include "net/PasswordCommand.h"
#include "net/TQTLSSession.h"
#include "net/TerminalPasswordPrompt.h"
#include "retrieval/HostLoader.h"
#include "retrieval/ProtocolTranslator.h"

namespace mirabox::cli {
namespace {

const char* const kProtocols[] = {"POP3", "IMAP4", "POP2", "IMAP2"};

// The list in the file: empty when there is none; nothing (reported) when
// the file cannot be read, so that a command never replaces it blindly.
std::optional<HostList> currentHosts(HostLoader& loader) {
  if (!tq::FileManager::fileExists(loader.path())) return HostList{};
  auto hosts = loader.loadHosts();
  if (!hosts) printError("the host list " + loader.path() + " cannot be read; it was left as it is");
  return hosts;
}

HostList::iterator findHost(HostList& hosts, const std::string& host, const std::string& user) {
  for (auto it = hosts.begin(); it != hosts.end(); ++it)
    if (tq::equalsIgnoringCase((*it)->host(), host) && (*it)->username() == user) return it;
  return hosts.end();
}

// Puts a copy of the listed account HOST USER, as change leaves it, in
// the account's place and saves the list (a running fetch keeps the
// object it read); an account not listed is reported and nothing saved.
int changeListedHost(const std::string& name, const std::string& user, const std::function<void(HostObject&)>& change) {
  HostLoader loader;
  auto hosts = currentHosts(loader);
  if (!hosts) return kExitFailure;
  auto it = findHost(*hosts, name, user);
  if (it == hosts->end()) {
    printError(user + "@" + name + " is not in the host list");
    return kExitFailure;
  }
  auto host = std::make_shared<HostObject>(**it);
  change(*host);
  *it = host;
  return loader.saveHosts(*hosts) ? kExitOK : kExitFailure;
}

std::string yesNo(bool on) { return on ? "yes" : "no"; }

// The port a fetch connects to: the one configured, else the protocol's
// own (its TLS port with --security tls), as the translator chooses it.
int actualPort(const HostObject& host) {
  if (auto configured = host.configuredPort()) return *configured;
  auto translator = ProtocolTranslator::translatorClassForProtocol(host.protocol());
  if (!translator) return host.port();
  if (host.security() == HostObject::Security::TLS && translator->defaultTLSPort > 0) return translator->defaultTLSPort;
  return translator->protocolPort();
}

int listHosts(const std::vector<std::string>& args) {
  if (!args.empty()) throw UsageError("too many arguments");
  HostLoader loader;
  auto hosts = currentHosts(loader);
  if (!hosts) return kExitFailure;
  std::string out;
  for (const auto& h : *hosts) {
    out += tq::stringWithFormat(
        "%s %s %s security=%s port=%s enabled=%s apop=%s delete-after-receipt=%s "
        "retrieve-all=%s",
        h->host().c_str(), h->username().c_str(), h->protocol().c_str(), HostObject::nameOfSecurity(h->security()),
        std::to_string(actualPort(*h)).c_str(), yesNo(h->enabled()).c_str(), yesNo(h->usesAPOP()).c_str(),
        yesNo(h->deleteAfterReceipt()).c_str(), yesNo(h->retrieveAll()).c_str());
    if (!h->caFile().empty()) out += " ca-file=" + h->caFile();
    if (!h->certificateFingerprint().empty()) out += " fingerprint=" + h->certificateFingerprint();
    if (!h->passwordCommand().empty()) out += " password-command=yes";
    if (h->allowsPlaintextLogin()) out += " allow-plaintext=yes";
    out += "\n";
  }
  fputs(out.c_str(), stdout);
  return kExitOK;
}

// Whether the file at PATH holds PEM certificates OpenSSL can read; false
// with the reason.
bool holdsPEMCertificates(const std::string& path, std::string* reason) {
  std::string text, why;
  if (!tq::FileManager::readFile(path, text, &why)) {
    *reason = "the CA file " + path + " cannot be read: " + why;
    return false;
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  size_t count = 0;
  while (bio) {
    X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!certificate) break;
    X509_free(certificate);
    ++count;
  }
  ERR_clear_error();
  if (count == 0) {
    *reason = path +
              " holds no PEM certificate (a \"-----BEGIN CERTIFICATE-----\" block): give the file of the "
              "certificates that signed the server's";
    return false;
  }
  return true;
}

// The options "hosts add" and "hosts edit" share, applied to HOST as they
// are read. Editing adds the ones that turn a setting off again or back to
// the protocol's own ("--port default", "--no-apop", "--no-ca-file", ...).
// A CA file is checked for certificates; *failure holds why one was
// refused (not a usage error: the command line was understood).
OptionParser hostOptions(HostObject& host, bool editing, std::string* failure) {
  OptionParser options;
  options.value("--port", [&host, editing](const std::string& v) {
    if (editing && v == "default") {
      host.setConfiguredPort(std::nullopt);
      return;
    }
    if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos || std::stoi(v) < 1 ||
        std::stoi(v) > 65535)
      throw UsageError(editing ? "--port needs a number from 1 to 65535, or default"
                               : "--port needs a number from 1 to 65535");
    host.setConfiguredPort(std::stoi(v));
  });
  options.value("--security", [&host](const std::string& v) {
    auto s = HostObject::securityNamed(v);
    if (!s) throw UsageError("--security must be tls, starttls or none");
    host.setSecurity(*s);
  });
  options.value("--ca-file", [&host, failure](const std::string& v) {
    std::string path = v;
    if (!path.empty() && path[0] != '/') {
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd)) path = tq::appendPathComponent(cwd, path);
    }
    bool isDirectory = false;
    std::string why;
    if (!tq::FileManager::fileExists(path, &isDirectory) || isDirectory)
      *failure = "no CA file at " + path;
    else if (!holdsPEMCertificates(path, &why))
      *failure = why;
    else
      host.setCAFile(tq::standardizePath(path));
  });
  options.value("--fingerprint", [&host](const std::string& v) {
    std::string fingerprint = tq::TQTLSSession::normalizedFingerprint(v);
    if (fingerprint.empty()) throw UsageError("--fingerprint needs a SHA-256 fingerprint (64 hexadecimal digits)");
    host.setCertificateFingerprint(fingerprint);
  });
  options.value("--password-command", [&host](const std::string& command) {
    std::string why;
    if (!tq::PasswordCommand::splitArguments(command, &why)) throw UsageError(why);
    host.setPasswordCommand(command);
  });
  options.flag("--apop", [&host] { host.setUsesAPOP(true); });
  options.flag("--delete-after-receipt", [&host] { host.setDeleteAfterReceipt(true); });
  options.flag("--retrieve-all", [&host] { host.setRetrieveAll(true); });
  options.flag("--allow-plaintext", [&host] { host.setAllowsPlaintextLogin(true); });
  if (!editing) return options;
  options.value("--protocol", [&host](const std::string& v) {
    std::string protocol = tq::uppercase(v);
    bool known = false;
    for (const char* p : kProtocols) known = known || protocol == p;
    if (!known) throw UsageError("--protocol must be POP3, IMAP4, POP2 or IMAP2");
    host.setProtocol(protocol);
  });
  options.flag("--no-apop", [&host] { host.setUsesAPOP(false); });
  options.flag("--keep-at-server", [&host] { host.setDeleteAfterReceipt(false); });
  options.flag("--no-retrieve-all", [&host] { host.setRetrieveAll(false); });
  options.flag("--no-allow-plaintext", [&host] { host.setAllowsPlaintextLogin(false); });
  options.flag("--no-ca-file", [&host] { host.setCAFile(""); });
  options.flag("--no-fingerprint", [&host] { host.setCertificateFingerprint(""); });
  options.flag("--no-password-command", [&host] { host.setPasswordCommand(""); });
  return options;
}

int addHost(const std::vector<std::string>& args) {
  auto host = std::make_shared<HostObject>();
  std::string failure;
  auto operands = hostOptions(*host, /*editing=*/false, &failure).parse(args);
  if (operands.size() != 3) throw UsageError("expected HOST USER PROTOCOL");
  if (operands[0].empty() || operands[1].empty()) throw UsageError("HOST and USER must not be empty");
  host->setHost(tq::lowercase(operands[0]));
  host->setUsername(operands[1]);
  std::string protocol = tq::uppercase(operands[2]);
  bool known = false;
  for (const char* p : kProtocols) known = known || protocol == p;
  if (!known) throw UsageError("PROTOCOL must be POP3, IMAP4, POP2 or IMAP2");
  host->setProtocol(protocol);
  if (host->usesAPOP() && protocol != "POP3") throw UsageError("--apop is for POP3 hosts");
  if (!failure.empty()) {
    printError(failure);
    return kExitFailure;
  }
  HostLoader loader;
  auto hosts = currentHosts(loader);
  if (!hosts) return kExitFailure;
  if (findHost(*hosts, host->host(), host->username()) != hosts->end()) {
    printError(host->accountName() + " is already in the host list");
    return kExitFailure;
  }
  hosts->push_back(host);
  return loader.saveHosts(*hosts) ? kExitOK : kExitFailure;
}

// "hosts edit HOST USER [options]": the account's settings changed in place
// (a copy is changed, and the list saved only when every option was taken).
int editHost(const std::vector<std::string>& args) {
  HostObject edited;
  std::string failure;
  // The options are read twice: first to check them (and find the
  // account), then onto the account itself.
  auto operands = hostOptions(edited, /*editing=*/true, &failure).parse(args);
  if (operands.size() != 2) throw UsageError("expected HOST USER [options]");
  if (operands.size() == args.size()) throw UsageError("nothing to change: give at least one option");
  if (!failure.empty()) {
    printError(failure);
    return kExitFailure;
  }
  return changeListedHost(operands[0], operands[1], [&](HostObject& host) {
    hostOptions(host, /*editing=*/true, &failure).parse(args);
    if (host.usesAPOP() && host.protocol() != "POP3") throw UsageError("--apop is for POP3 hosts");
  });
}

// "hosts enable" and "hosts disable": whether fetch and the folder
// listings use the account.
int enableHost(const std::vector<std::string>& args, bool on) {
  if (args.size() != 2) throw UsageError("expected HOST USER");
  return changeListedHost(args[0], args[1], [on](HostObject& host) { host.setEnabled(on); });
}

int removeHost(const std::vector<std::string>& args) {
  if (args.size() != 2) throw UsageError("expected HOST USER");
  HostLoader loader;
  auto hosts = currentHosts(loader);
  if (!hosts) return kExitFailure;
  auto it = findHost(*hosts, args[0], args[1]);
  if (it == hosts->end()) {
    printError(args[1] + "@" + args[0] + " is not in the host list");
    return kExitFailure;
  }
  auto removed = *it;
  hosts->erase(it);
  if (!loader.saveHosts(*hosts)) return kExitFailure;
  std::string why;
  auto store = tq::CredentialStore::defaultStore();
  if (!store->removePasswordForHost(removed->host(), removed->username(), &why))
    printError("the host was removed, but its password may still be in " + store->storeName() + ": " + why);
  return kExitOK;
}

// The password from standard input (one line; the final line end dropped)
// or, at a terminal, typed with echo off.
std::optional<std::string> readPassword(const std::string& account, std::string* error) {
  if (isatty(STDIN_FILENO))
    return tq::TerminalPasswordPrompt::readFromTerminal("Password for " + account + ": ", error);
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  size_t lineEnd = text.find('\n');
  if (lineEnd != std::string::npos) {
    std::string rest = text.substr(lineEnd + 1);
    text.resize(lineEnd);
    explicit_bzero(rest.data(), rest.size());
  }
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) {
    *error = "no password was given on standard input";
    return std::nullopt;
  }
  return text;
}

int setPassword(const std::vector<std::string>& args) {
  if (args.size() != 2) throw UsageError("expected HOST USER");
  HostLoader loader;
  auto hosts = currentHosts(loader);
  if (!hosts) return kExitFailure;
  auto it = findHost(*hosts, args[0], args[1]);
  // The outgoing server's login ("MailHost" and "SMTPUser") is no host of
  // the list, but its password lives in the same store.
  auto& defaults = tq::TQUserDefaults::standardUserDefaults();
  bool isOutgoing = tq::equalsIgnoringCase(defaults.stringForKey("MailHost").value_or(""), args[0]) &&
                    defaults.stringForKey("SMTPUser").value_or("") == args[1];
  if (it == hosts->end() && !isOutgoing) {
    printError(args[1] + "@" + args[0] + " is not in the host list; add it with \"hosts add\" first");
    return kExitFailure;
  }
  std::string hostName = it != hosts->end() ? (*it)->host() : tq::lowercase(args[0]);
  std::string userName = it != hosts->end() ? (*it)->username() : args[1];
  std::string account = userName + "@" + hostName;
  std::string why;
  auto password = readPassword(account, &why);
  if (!password) {
    printError(why);
    return kExitFailure;
  }
  auto store = tq::CredentialStore::defaultStore();
  bool stored = store->setPasswordForHost(*password, hostName, userName, &why);
  explicit_bzero(password->data(), password->size());
  if (!stored) {
    printError(why);
    return kExitFailure;
  }
  std::string out = "stored the password of " + account + " in " + store->storeName() + "\n";
  fputs(out.c_str(), stdout);
  return kExitOK;
}

// "hosts test HOST USER [--pin]": the host inspector's connection test.
// With --pin a certificate that is not trusted is pinned and the test run
// once more.
int testHost(const std::vector<std::string>& args) {
  std::vector<std::string> names;
  bool pin = false;
  for (const auto& a : args) {
    if (a == "--pin")
      pin = true;
    else if (!a.empty() && a[0] == '-')
      throw UsageError("unknown option " + a);
    else
      names.push_back(a);
  }
  if (names.size() != 2) throw UsageError("expected HOST USER");
  HostInspector inspector;
  std::string why;
  if (!inspector.reload(&why)) {
    printError(why);
    return kExitFailure;
  }
  size_t index = inspector.hosts().size();
  for (size_t i = 0; i < inspector.hosts().size(); ++i)
    if (tq::equalsIgnoringCase(inspector.hosts()[i]->host(), names[0]) && inspector.hosts()[i]->username() == names[1])
      index = i;
  if (index == inspector.hosts().size()) {
    printError(names[1] + "@" + names[0] + " is not in the host list");
    return kExitFailure;
  }
  auto result = ConnectionTest::testHost(*inspector.hosts()[index]);
  if (!result.succeeded && result.certificateRejected) {
    std::string out = "the server's certificate is not trusted:\n  subject: " + result.subject +
                      "\n  issuer: " + result.issuer + "\n  SHA-256: " + result.fingerprint + "\n";
    fputs(out.c_str(), stdout);
    if (pin) {
      if (!inspector.pinCertificate(index, result.fingerprint, &why)) {
        printError(why);
        return kExitFailure;
      }
      fputs("pinned it; testing again\n", stdout);
      result = ConnectionTest::testHost(*inspector.hosts()[index]);
    } else {
      // The translator's advice names "hosts add", which is for new hosts.
      result.text =
          "the server's certificate is not trusted. If the fingerprint above is the right one, pin it with "
          "\"hosts test " +
          names[0] + " " + names[1] + " --pin\", or trust its authority with a CA file.";
    }
  }
  if (!result.succeeded) {
    printError(result.text);
    return kExitFailure;
  }
  fputs((result.text + "\n").c_str(), stdout);
  return kExitOK;
}

CommandRegistration listRegistration({"hosts list", "", listHosts});
CommandRegistration addRegistration(
    {"hosts add",
     "HOST USER PROTOCOL [--port N] [--security tls|starttls|none] [--apop] [--delete-after-receipt] "
     "[--retrieve-all] [--ca-file FILE] [--fingerprint SHA256] [--password-command CMD] [--allow-plaintext]",
     addHost});
CommandRegistration editRegistration({"hosts edit", "HOST USER OPTION...", editHost});
CommandRegistration enableRegistration({"hosts enable", "HOST USER",
                                        [](const auto& a) { return enableHost(a, true); }});
CommandRegistration disableRegistration({"hosts disable", "HOST USER",
                                         [](const auto& a) { return enableHost(a, false); }});
CommandRegistration removeRegistration({"hosts remove", "HOST USER", removeHost});
CommandRegistration passwordRegistration({"hosts password", "HOST USER", setPassword});
CommandRegistration testRegistration({"hosts test", "HOST USER [--pin]", testHost});

}  // namespace
}  // namespace mirabox::cli
