// Two POP3 translators of one process retrieving at the same time from two
// servers: they share the process's temporary mail file, whose lock makes
// one wait for the other, and each destination gets exactly its own mail.
// Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"
#include "peers/ScriptedServer.h"
#include "retrieval/HostObject.h"
#include "retrieval/ProtocolTranslator.h"
#include "support/ConnectionSettings.h"
#include "support/MainThreadWork.h"

using mirabox::HostObject;
using mirabox::ProtocolTranslator;
using mirabox::test::ConnectionSettings;
using mirabox::test::ScriptedServer;
using Step = ScriptedServer::Step;
using namespace std::chrono_literals;

namespace {

// Writes the server's half of a POP3 session in advance. After the greeting, each answer() takes
// one client line and sends a fixed reply, so the script depends on how many commands come and in
// what order.
std::vector<Step> script(const std::string& name, int count) {
  std::vector<Step> steps{Step::send("+OK ready\r\n")};
  auto answer = [&](const std::string& reply) {
    steps.push_back(Step::expectLine());
    steps.push_back(Step::send(reply));
  };
  // Offering PIPELINING matters: further down, the script takes count lines before it sends any
  // message, and a client that waited for each reply would stall there.
  answer("+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n");
  answer("+OK\r\n");
  answer("+OK\r\n");
  answer(tq::stringWithFormat("+OK %d 0\r\n", count));
  std::string list = "+OK\r\n";
  for (int i = 1; i <= count; ++i) list += tq::stringWithFormat("%d 2020\r\n", i);
  answer(list + ".\r\n");
  std::string uidl = "+OK\r\n";
  // The ids carry the server's name, so alpha-1 and beta-1 differ although both servers number
  // their mail from 1.
  for (int i = 1; i <= count; ++i) uidl += tq::stringWithFormat("%d %s-%d\r\n", i, name.c_str(), i);
  answer(uidl + ".\r\n");
  for (int i = 0; i < count; ++i) steps.push_back(Step::expectLine());
  std::string replies;
  // The body is 2000 copies of the name's first letter, 'a' or 'b', so "Subject: " occurs exactly
  // once per message. The count at the end of the test relies on that.
  for (int i = 1; i <= count; ++i)
    replies += tq::stringWithFormat("+OK\r\nSubject: %s %d\r\n\r\n%s\r\n.\r\n", name.c_str(), i,
                                    std::string(2000, name[0]).c_str());
  steps.push_back(Step::send(replies));
  answer("+OK\r\n");
  return steps;
}

}  // namespace

TEST(TranslatorThreads, TwoRetrievalsAtOnceKeepTheirMailApart) {
  mirabox::test::MainThreadWork mainThreadWork;  // its workers' notifications are performed at the end
  // Plenty of lock retries, because one retrieval has to wait while the other holds the shared
  // file. Giving up early would spoil its count of 20.
  ConnectionSettings settings(10000, 500, {"-LockFileRetries", "1000", "-LockFileTimeout", "5000"});
  const std::vector<std::string> names{"alpha", "beta"};
  std::vector<std::unique_ptr<ScriptedServer>> servers;
  std::vector<std::shared_ptr<ProtocolTranslator>> translators;
  std::vector<std::shared_ptr<HostObject>> hosts;
  std::vector<std::string> destinations;
  for (const auto& name : names) {
    servers.push_back(std::make_unique<ScriptedServer>(script(name, 20)));
    auto host = std::make_shared<HostObject>();
    host->setHost("127.0.0.1");
    host->setUsername(name);
    host->setPassword("pw");
    host->setProtocol("POP3");
    host->setSecurity(HostObject::Security::None);
    // The port is known once the server object exists, so the server is made before its host.
    host->setConfiguredPort(servers.back()->port());
    host->setRetrieveAll(true);
    hosts.push_back(host);
    translators.push_back(ProtocolTranslator::translatorForHost(host));
    destinations.push_back(tq::ProcessInfo::temporaryDirectory() + "/threads-" + name);
    translators.back()->setSpoolFile(destinations.back());
  }
  // Sized before the threads start: each thread writes its own element and nothing reallocates, so
  // no lock is needed. The -1 shows a result that was not stored.
  std::vector<int> counts(names.size(), -1);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < names.size(); ++i)
    threads.emplace_back([&, i] { counts[i] = translators[i]->retrieveMailFrom(hosts[i]); });
  // Joining comes before reading the counts and files, and keeps the locals captured by reference
  // alive while the threads run.
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(counts[i], 20) << names[i];
    std::string text;
    ASSERT_TRUE(tq::FileManager::readFile(destinations[i], text));
    size_t messages = 0;
    // The name starts 9 characters after the match, the length of "Subject: ". Mail from the other
    // server would fail the comparison and also raise the count above 20.
    for (size_t at = text.find("Subject: "); at != std::string::npos; at = text.find("Subject: ", at + 1)) {
      EXPECT_EQ(text.compare(at + 9, names[i].size(), names[i]), 0) << names[i];
      ++messages;
    }
    EXPECT_EQ(messages, 20u) << names[i];
  }
}
