// "hosts list", "hosts add", "hosts remove", "hosts password": the host list
// (the mail accounts) and their passwords, from a terminal. Passwords go to
// the credential store only; nothing here prints or writes one.
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <iterator>

#include "cli/Command.h"
#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "net/CredentialStore.h"
#include "net/PasswordCommand.h"
#include "net/TQTLSSession.h"
#include "net/TerminalPasswordPrompt.h"
#include "retrieval/HostLoader.h"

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

std::string yesNo(bool on) { return on ? "yes" : "no"; }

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
        h->configuredPort() ? std::to_string(*h->configuredPort()).c_str() : "default", yesNo(h->enabled()).c_str(),
        yesNo(h->usesAPOP()).c_str(), yesNo(h->deleteAfterReceipt()).c_str(), yesNo(h->retrieveAll()).c_str());
    if (!h->caFile().empty()) out += " ca-file=" + h->caFile();
    if (!h->certificateFingerprint().empty()) out += " fingerprint=" + h->certificateFingerprint();
    if (!h->passwordCommand().empty()) out += " password-command=yes";
    if (h->allowsPlaintextLogin()) out += " allow-plaintext=yes";
    out += "\n";
  }
  fputs(out.c_str(), stdout);
  return kExitOK;
}

int addHost(const std::vector<std::string>& args) {
  if (args.size() < 3) throw UsageError("expected HOST USER PROTOCOL");
  auto host = std::make_shared<HostObject>();
  if (args[0].empty() || args[1].empty()) throw UsageError("HOST and USER must not be empty");
  host->setHost(tq::lowercase(args[0]));
  host->setUsername(args[1]);
  std::string protocol = tq::uppercase(args[2]);
  bool known = false;
  for (const char* p : kProtocols) known = known || protocol == p;
  if (!known) throw UsageError("PROTOCOL must be POP3, IMAP4, POP2 or IMAP2");
  host->setProtocol(protocol);
  for (size_t i = 3; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--port") {
      const std::string& v = value();
      if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos || std::stoi(v) < 1 ||
          std::stoi(v) > 65535)
        throw UsageError("--port needs a number from 1 to 65535");
      host->setConfiguredPort(std::stoi(v));
    } else if (a == "--security") {
      auto s = HostObject::securityNamed(value());
      if (!s) throw UsageError("--security must be tls, starttls or none");
      host->setSecurity(*s);
    } else if (a == "--apop") {
      if (protocol != "POP3") throw UsageError("--apop is for POP3 hosts");
      host->setUsesAPOP(true);
    } else if (a == "--delete-after-receipt") {
      host->setDeleteAfterReceipt(true);
    } else if (a == "--retrieve-all") {
      host->setRetrieveAll(true);
    } else if (a == "--ca-file") {
      std::string path = value();
      if (!path.empty() && path[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) path = tq::appendPathComponent(cwd, path);
      }
      bool isDirectory = false;
      if (!tq::FileManager::fileExists(path, &isDirectory) || isDirectory) {
        printError("no CA file at " + path);
        return kExitFailure;
      }
      host->setCAFile(tq::standardizePath(path));
    } else if (a == "--fingerprint") {
      std::string fingerprint = tq::TQTLSSession::normalizedFingerprint(value());
      if (fingerprint.empty()) throw UsageError("--fingerprint needs a SHA-256 fingerprint (64 hexadecimal digits)");
      host->setCertificateFingerprint(fingerprint);
    } else if (a == "--password-command") {
      std::string command = value(), why;
      if (!tq::PasswordCommand::splitArguments(command, &why)) throw UsageError(why);
      host->setPasswordCommand(command);
    } else if (a == "--allow-plaintext") {
      host->setAllowsPlaintextLogin(true);
    } else {
      throw UsageError("unknown option " + a);
    }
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

CommandRegistration listRegistration({"hosts list", "", listHosts});
CommandRegistration addRegistration(
    {"hosts add",
     "HOST USER PROTOCOL [--port N] [--security tls|starttls|none] [--apop] [--delete-after-receipt] "
     "[--retrieve-all] [--ca-file FILE] [--fingerprint SHA256] [--password-command CMD] [--allow-plaintext]",
     addHost});
CommandRegistration removeRegistration({"hosts remove", "HOST USER", removeHost});
CommandRegistration passwordRegistration({"hosts password", "HOST USER", setPassword});

}  // namespace
}  // namespace mirabox::cli
