// Where a host's login password comes from: the password command (split into
// words here, no shell), the credential store, the prompt.
#include <gtest/gtest.h>

#include "foundation/TQString.h"
#include "net/MemoryCredentialStore.h"
#include "net/PasswordCommand.h"
#include "net/TerminalPasswordPrompt.h"
#include "retrieval/HostObject.h"

using mirabox::HostObject;
using tq::PasswordCommand;

// Quotes and backslashes only group characters. In double quotes a backslash is dropped before a
// quote but kept before the n; adjoining pieces join, so c''d gives "cd", and a bare "" still
// yields an empty word. The characters $, ; and | have no special meaning.
TEST(PasswordCommand, SplitsWordsLikeAShellWithoutExpandingAnything) {
  struct Case {
    const char* command;
    std::vector<std::string> words;
  } cases[] = {
      {"pass show mail", {"pass", "show", "mail"}},
      {"  spaced\tout  ", {"spaced", "out"}},
      {"cat '/a path/with spaces'", {"cat", "/a path/with spaces"}},
      {"printf \"%s\\n\" \"a \\\"q\\\" b\"", {"printf", "%s\\n", "a \"q\" b"}},
      {"echo $HOME;rm -rf x|y", {"echo", "$HOME;rm", "-rf", "x|y"}},
      {"a\\ b c''d \"\"", {"a b", "cd", ""}},
  };
  for (const auto& c : cases) {
    std::string error;
    auto words = PasswordCommand::splitArguments(c.command, &error);
    // Has to be an ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(words) << c.command << ": " << error;
    EXPECT_EQ(*words, c.words) << c.command;
  }
  // A command without any words is an error just like an unclosed quote. The error string is new
  // for each input, so text in it must come from that very call.
  for (const char* bad : {"", "   ", "echo 'open", "echo \"open"}) {
    std::string error;
    EXPECT_FALSE(PasswordCommand::splitArguments(bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST(PasswordCommand, ItsOutputIsThePasswordAndItsFailuresSayNothingSecret) {
  std::string error;
  // The single quotes pass the backslash and n on untouched, and printf itself turns them into a
  // line feed. The line end, LF or CRLF, is taken off the output, but the space inside the
  // password stays.
  EXPECT_EQ(PasswordCommand::run("printf 'hunter2\\n'", &error), std::optional<std::string>("hunter2")) << error;
  EXPECT_EQ(PasswordCommand::run("printf 'two words\\r\\n'", &error), std::optional<std::string>("two words"));
  // Shell syntax is just text: echo prints it, nothing runs.
  EXPECT_EQ(PasswordCommand::run("echo $HOME; touch /tmp/x", &error),
            std::optional<std::string>("$HOME; touch /tmp/x"));

  // Exiting with status 0 is not enough: "true" prints nothing, and an empty password counts as a
  // failure.
  struct Case {
    const char* command;
    const char* error;
  } cases[] = {
      {"sh -c 'echo leaked-secret; exit 3'", "failed (exit status 3)"},
      {"true", "printed no password"},
      {"no-such-program-here secret-argument", "no-such-program-here was not found"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(PasswordCommand::run(c.command, &error)) << c.command;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // Neither the command's output nor its arguments may turn up in the error. The first case
    // would betray both, the third an argument; only the program's name may be shown.
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  }
}

// The sources are added from the weakest to the strongest while the earlier ones stay in place, so
// each expected value proves that the new source wins over those already there.
TEST(HostObject, LoginPasswordTriesHeldThenCommandThenStoreThenPrompt) {
  auto store = std::make_shared<tq::MemoryCredentialStore>();
  store->setPasswordForHost("from-store", "h.example", "u", nullptr);
  HostObject host;
  host.setHost("h.example");
  host.setUsername("u");
  std::string error;
  EXPECT_EQ(host.loginPassword(&error, store), std::optional<std::string>("from-store"));
  host.setPasswordCommand("printf from-command");
  EXPECT_EQ(host.loginPassword(&error, store), std::optional<std::string>("from-command"));
  host.setPassword("held");
  EXPECT_EQ(host.loginPassword(&error, store), std::optional<std::string>("held"));

  // A failing command is reported, and does not quietly fall back.
  HostObject failing = host;
  // Without this the copied "held" password would be returned first and the failing command would
  // never run.
  failing.forgetPassword();
  failing.setPasswordCommand("false");
  // The store still has "from-store" for this very host and user, so an empty result shows that
  // the search stopped at the failed command.
  EXPECT_FALSE(failing.loginPassword(&error, store));
  EXPECT_NE(error.find("u@h.example: The password command /usr/bin/false failed"), std::string::npos) << error;

  // This account has no held password, no command and no entry in the store, which leaves only the
  // prompt.
  HostObject nothing;
  nothing.setHost("other.example");
  nothing.setUsername("v");
  std::string asked;
  // The prompter is static state and this one refers to the local variable "asked", so it must not
  // stay installed after the test ends.
  tq::TerminalPasswordPrompt::setPrompter([&](const std::string& prompt, std::string*) {
    asked = prompt;
    return std::optional<std::string>("typed");
  });
  EXPECT_EQ(nothing.loginPassword(&error, store), std::optional<std::string>("typed"));
  EXPECT_EQ(asked, "Password for v@other.example: ");
  tq::TerminalPasswordPrompt::setPrompter([](const std::string&, std::string* why) {
    *why = "no terminal";
    return std::optional<std::string>();
  });
  EXPECT_FALSE(nothing.loginPassword(&error, store));
  // When nobody can be asked, the error names the command line for this host and user.
  EXPECT_NE(error.find("mirabox-cli hosts password other.example v"), std::string::npos) << error;
  // Takes the test's prompter out again, so that later tests in the same process do not get its
  // answers.
  tq::TerminalPasswordPrompt::setPrompter(nullptr);
}

TEST(HostObject, ConnectionSettingsLiveInTheUserInfo) {
  HostObject host;
  // Names are accepted in either case but stored in lower case: "STARTTLS" is kept as "starttls".
  struct Case {
    const char* name;
    HostObject::Security security;
  } cases[] = {{"tls", HostObject::Security::TLS},
               {"STARTTLS", HostObject::Security::StartTLS},
               {"none", HostObject::Security::None}};
  for (const auto& c : cases) {
    auto s = HostObject::securityNamed(c.name);
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(*s, c.security);
    host.setSecurity(*s);
    EXPECT_EQ(host.userInfo().at("Security").string(), tq::lowercase(c.name));
  }
  EXPECT_FALSE(HostObject::securityNamed("ssl"));
  // Written straight into the dictionary, past the setter, as a hand-edited settings file might
  // have it; 99999 is above the highest port, 65535.
  host.userInfo()["Port"] = tq::PlistValue("99999");
  EXPECT_FALSE(host.configuredPort());  // not a port: the protocol's default serves
  host.setConfiguredPort(993);
  EXPECT_EQ(host.configuredPort(), std::optional<int>(993));
  host.setConfiguredPort(std::nullopt);
  // Setting no port removes the key altogether and does not leave an empty value behind.
  EXPECT_FALSE(host.userInfo().count("Port"));
  host.setAllowsPlaintextLogin(true);
  EXPECT_TRUE(host.allowsPlaintextLogin());
  host.setCAFile("/ca.pem");
  host.setCertificateFingerprint("ab");
  EXPECT_EQ(host.tlsOptions().caFile, "/ca.pem");
  EXPECT_EQ(host.tlsOptions().pinnedFingerprint, "ab");
  host.configureProtocolBasedOnPort(143);
  EXPECT_EQ(host.protocol(), "IMAP2");
}
