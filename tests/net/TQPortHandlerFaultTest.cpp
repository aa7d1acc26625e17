// The connection against scripted fake servers: the faults and edge cases
// no real server produces on demand.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/TQException.h"
#include "foundation/TQStopRequest.h"
#include "net/TQPortHandler.h"
#include "net/TQPortHandlerEnumerator.h"
#include "peers/ScriptedServer.h"
#include "support/ConnectionSettings.h"

using mirabox::test::ConnectionSettings;
using mirabox::test::ScriptedServer;
using Step = ScriptedServer::Step;
using namespace std::chrono_literals;

namespace {

// Stops at the first failed read, so a broken connection shows up as a shorter list while its
// error() still holds the reason.
std::vector<std::string> readLines(tq::TQPortHandler& connection, size_t count) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < count; ++i) {
    auto line = connection.nextString();
    if (!line) break;
    lines.push_back(*line);
  }
  return lines;
}

}  // namespace

TEST(TQPortHandler, LinesSplitAcrossReadsComeOutWholeAndInOrder) {
  ConnectionSettings settings;
  // The pauses make the pieces arrive in separate reads: "+OK fir" has to wait in the buffer until
  // "st\r\n" completes it, and the last piece brings three lines in one read.
  ScriptedServer server({Step::send("+OK ready\r\n+OK fir"), Step::pause(30ms), Step::send("st\r\n"), Step::pause(30ms),
                         Step::send("one\r\ntwo\r\nthree\r\n"), Step::silence(2s)});
  tq::TQPortHandler connection;
  ASSERT_TRUE(connection.openPort(server.port(), "127.0.0.1")) << connection.error();
  EXPECT_TRUE(connection.isLoggedIn());
  EXPECT_TRUE(connection.hostIsNumeric());
  EXPECT_EQ(readLines(connection, 5),
            (std::vector<std::string>{"+OK ready\r\n", "+OK first\r\n", "one\r\n", "two\r\n", "three\r\n"}));
}

TEST(TQPortHandler, EveryReaderSharesTheOneBuffer) {
  ConnectionSettings settings;
  // The pause keeps "fourth" out of the buffer until flush() has run; received any earlier, it
  // would be dropped along with "third".
  ScriptedServer server(
      {Step::send("greeting\r\nsecond\r\nthird\r\n"), Step::pause(100ms), Step::send("fourth\r\n"), Step::silence(2s)});
  tq::TQPortHandler connection(server.port(), "127.0.0.1");
  auto reader = connection.objectEnumerator();
  ASSERT_EQ(reader.nextObject(), std::optional<std::string>("greeting\r\n"));
  // The bytes the first reader received are not lost to another.
  auto other = connection.objectEnumerator();
  EXPECT_EQ(other.nextString(), std::optional<std::string_view>("second\r\n"));
  connection.flush();  // drops "third", received with the others
  EXPECT_EQ(connection.nextString(), std::optional<std::string>("fourth\r\n"));
}

TEST(TQPortHandler, SilenceTimesOutAfterTheTotalWaitAndCloses) {
  // 3 pauses of 100 ms: long enough for the greeting on a loaded machine.
  ConnectionSettings settings(100000, 3);
  ScriptedServer server({Step::send("+OK hello\r\n"), Step::silence(3s)});
  tq::TQPortHandler connection;
  ASSERT_TRUE(connection.openPort(server.port(), "127.0.0.1"));
  ASSERT_TRUE(connection.nextString());
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(connection.nextString());
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(connection.error(), "Connection timed out.");
  // The lower bound allows 10 ms of slack below the 300 ms. The upper one lies under the server's
  // 3 s of silence, so it was the time-out that ended the wait and not the server.
  EXPECT_GE(waited, 290ms);
  EXPECT_LT(waited, 2s);
  EXPECT_FALSE(connection.isLoggedIn());
  // A late reply can never be read as the answer to the next command: the
  // connection stays failed instead of quietly opening a new one.
  EXPECT_FALSE(connection.sendString("STAT\r\n"));
  EXPECT_FALSE(connection.nextString());
  EXPECT_EQ(connection.error(), "Connection timed out.");
  // One accepted connection shows that neither the send nor the read above reconnected.
  EXPECT_EQ(server.acceptedConnections(), 1);
  // An explicit open starts afresh.
  connection.closePort();
  EXPECT_EQ(connection.error(), "Connection timed out.");  // the last text stays
}

TEST(TQPortHandler, ACutConnectionEndsTheReaderWithAnError) {
  struct Case {
    const char* name;
    Step cut;
    const char* error;
  } cases[] = {
      {"closed", Step::close(), "The server closed the connection."},
      {"reset", Step::reset(), "Connection reset by peer"},
  };
  for (const auto& c : cases) {
    ConnectionSettings settings;
    // The server waits for a line before it cuts, so the two whole lines can be read first while
    // "Subject: half a li" remains incomplete.
    ScriptedServer server({Step::send("+OK 2 messages\r\nFrom: a@b\r\nSubject: half a li"), Step::expectLine(), c.cut});
    tq::TQPortHandler connection(server.port(), "127.0.0.1");
    EXPECT_EQ(readLines(connection, 2), (std::vector<std::string>{"+OK 2 messages\r\n", "From: a@b\r\n"})) << c.name;
    ASSERT_TRUE(connection.sendString("NOOP\r\n")) << c.name;
    // Makes sure the cut has been carried out before the next read, which must then report it.
    ASSERT_TRUE(server.waitUntilDone()) << c.name;
    EXPECT_FALSE(connection.nextString()) << c.name;  // the half line is never handed out
    EXPECT_EQ(connection.error(), c.error) << c.name;
    EXPECT_FALSE(connection.isLoggedIn()) << c.name;
  }
}

TEST(TQPortHandler, AnOverLongLineFailsTheConnection) {
  ConnectionSettings settings;
  // The limit counts the line end. Two bytes less than the limit plus "\r\n" is exactly the limit
  // and passes; one byte less plus "\r\n" is one over and fails.
  std::string atCap(tq::TQLineBuffer::kDefaultMaximumLineLength - 2, 'a');
  std::string overCap(tq::TQLineBuffer::kDefaultMaximumLineLength - 1, 'b');
  ScriptedServer server({Step::send("+OK\r\n" + atCap + "\r\n" + overCap + "\r\n+OK after\r\n"), Step::silence(5s)});
  tq::TQPortHandler connection(server.port(), "127.0.0.1");
  ASSERT_EQ(connection.nextString(), std::optional<std::string>("+OK\r\n"));
  auto line = connection.nextLine();
  ASSERT_TRUE(line) << connection.error();
  EXPECT_EQ(line->size(), tq::TQLineBuffer::kDefaultMaximumLineLength);
  // The over-long line is a failure of the connection, not a line that is cut short or skipped:
  // reading on in the middle of it would take message text for replies.
  EXPECT_FALSE(connection.nextLine());
  EXPECT_NE(connection.error().find("too long"), std::string::npos) << connection.error();
  EXPECT_FALSE(connection.isLoggedIn());
  EXPECT_FALSE(connection.nextLine());  // the rest is never read as lines

  ScriptedServer small({Step::send(std::string(5000, 'x') + "\r\n"), Step::silence(2s)});
  tq::TQPortHandler capped(small.port(), "127.0.0.1");
  // The limit is set before the first read opens the connection. The 5000 bytes then exceed it,
  // and the error text names the limit in force.
  capped.setMaximumLineLength(1000);
  EXPECT_FALSE(capped.nextLine());
  EXPECT_NE(capped.error().find("The limit is 1000 bytes."), std::string::npos) << capped.error();
}

TEST(TQPortHandler, NulBytesAndEightBitBytesArriveUnchanged) {
  ConnectionSettings settings;
  // The explicit length of 10 keeps the zero byte and what follows it; built from the literal
  // alone, the string would end after "+OK a".
  std::string line("+OK a\0b\xff\r\n", 10);
  ScriptedServer server({Step::send(line), Step::silence(2s)});
  tq::TQPortHandler connection(server.port(), "127.0.0.1");
  auto got = connection.nextLine();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, line);
}

TEST(TQPortHandler, SendsEveryByteOfALargeWrite) {
  ConnectionSettings settings;
  // The server does not read for the first 200 ms, so the socket buffers fill up and the write has
  // to wait and carry on where it stopped.
  ScriptedServer server({Step::pause(200ms), Step::expectLine(), Step::send("+OK\r\n"), Step::silence(2s)});
  tq::TQPortHandler connection(server.port(), "127.0.0.1");
  std::string big(8 * 1024 * 1024, 'm');
  big += "\r\n";
  // The kernel takes the 8 MiB in many pieces while the server waits.
  ASSERT_TRUE(connection.sendData(big)) << connection.error();
  EXPECT_EQ(connection.nextString(), std::optional<std::string>("+OK\r\n"));
  auto lines = server.receivedLines();
  // One line of the full size shows that no piece was lost, repeated or broken by a stray line
  // end.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), big.size());
}

TEST(TQPortHandler, WritingToAVanishedServerFailsWithoutSigpipe) {
  ConnectionSettings settings;
  struct sigaction saved {
  }, fallback{};
  // The default action is set explicitly because an ignored SIGPIPE, perhaps inherited, would let
  // the test pass whatever the connection does.
  fallback.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &fallback, &saved);  // a SIGPIPE would end the test program
  ScriptedServer server({Step::send("+OK\r\n"), Step::reset()});
  tq::TQPortHandler connection(server.port(), "127.0.0.1");
  ASSERT_TRUE(connection.nextString());
  ASSERT_TRUE(server.waitUntilDone());
  bool failed = false;
  // The reset may reach our side a moment after the server's thread is done.
  for (int i = 0; i < 200 && !failed; ++i) {
    // Early sends may still succeed, since the kernel accepts bytes until it has seen the reset.
    // The loop tries up to 200 times, 5 ms apart, so for about a second.
    failed = !connection.sendString("NOOP\r\n");
    if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(failed);
  EXPECT_FALSE(connection.isLoggedIn());
  EXPECT_FALSE(connection.error().empty());
  // Signal handling belongs to the whole process, so the earlier action is put back for the other
  // tests.
  sigaction(SIGPIPE, &saved, nullptr);
}

TEST(TQPortHandler, OpensOnFirstUseAndReportsAFailedOpen) {
  ConnectionSettings settings;
  ScriptedServer server({Step::expectLine(), Step::send("+OK\r\n")});
  // Only stores the port and host; nothing is connected until the send below.
  tq::TQPortHandler connection(server.port(), "127.0.0.1");
  EXPECT_FALSE(connection.isLoggedIn());
  ASSERT_TRUE(connection.sendString("HELLO\r\n"));  // opens first
  EXPECT_TRUE(connection.isLoggedIn());
  EXPECT_EQ(connection.nextString(), std::optional<std::string>("+OK\r\n"));
  ASSERT_TRUE(server.waitUntilDone());
  EXPECT_EQ(server.receivedLines(), std::vector<std::string>{"HELLO\r\n"});

  // Nobody listens on a port that was just released.
  int port;
  {
    // Borrows a port number from a server that is gone at the end of the block. The number is
    // copied out because the server object does not outlive it.
    ScriptedServer gone({}, 0);
    port = gone.port();
  }
  tq::TQPortHandler refused(port, "127.0.0.1");
  EXPECT_FALSE(refused.sendString("HELLO\r\n"));
  EXPECT_EQ(refused.error(), "Connection refused");

  tq::TQPortHandler nothing;
  // A missing host or a negative port is turned down before any connection is tried, and error()
  // stays empty, so a caller can't rely on the text alone to notice the failure.
  EXPECT_FALSE(nothing.openPort());  // no host: fails quietly
  EXPECT_EQ(nothing.error(), "");
  EXPECT_FALSE(nothing.openPort(-1, "127.0.0.1"));
  EXPECT_EQ(nothing.error(), "");
}

TEST(TQPortHandler, HostNamesAndAddresses) {
  struct Case {
    const char* given;
    const char* stored;
    bool numeric;
  } cases[] = {
      {"Mail.Example.ORG", "mail.example.org", false},
      {"10.0.0.1", "10.0.0.1", true},
      {"10.0.0.1a", "10.0.0.1a", false},
      {"", "", false},
      {"::1", "::1", true},
      {"[::1]", "[::1]", true},
      {"FE80::1", "fe80::1", true},
  };
  for (const auto& c : cases) {
    // Nothing is opened here, so the port is arbitrary and no server is needed.
    tq::TQPortHandler connection(110, c.given);
    EXPECT_EQ(connection.host(), c.stored) << c.given;
    EXPECT_EQ(connection.hostIsNumeric(), c.numeric) << c.given;
  }
}

TEST(TQPortHandler, ConnectsByNameAndOverIPv6) {
  ConnectionSettings settings;
  ScriptedServer v4({Step::send("+OK v4\r\n"), Step::silence(2s)});
  // Goes through the name lookup, in mixed case, and must still be recognized as loopback.
  tq::TQPortHandler byName(v4.port(), "LocalHost");
  ASSERT_EQ(byName.nextString(), std::optional<std::string>("+OK v4\r\n")) << byName.error();
  EXPECT_TRUE(byName.isLoopback());

  ScriptedServer v6({Step::send("+OK v6\r\n"), Step::silence(2s)}, 2, true);
  // A port of 0 means the server could not listen on IPv6. The IPv4 half has already been checked
  // by then.
  if (!v6.port()) GTEST_SKIP() << "no IPv6 loopback here";
  // The bracketed form must connect as well, although the brackets are no part of the address
  // itself.
  for (const char* host : {"::1", "[::1]"}) {
    tq::TQPortHandler connection(v6.port(), host);
    ASSERT_EQ(connection.nextString(), std::optional<std::string>("+OK v6\r\n")) << host << ": " << connection.error();
    EXPECT_TRUE(connection.isLoopback());
  }
}

TEST(TQPortHandler, StartTLSRefusesBytesSlippedInBeforeTheHandshake) {
  ConnectionSettings settings;
  // Both lines go out in one send, so "+OK injected" is normally in the buffer when startTLS() is
  // called. Kept there, these plain-text bytes would later be read as if they had come through the
  // encrypted connection.
  ScriptedServer server(
      {Step::send("+OK\r\n"), Step::expectLine(), Step::send("+OK Begin TLS\r\n+OK injected\r\n"), Step::silence(2s)});
  tq::TQPortHandler connection(server.port(), "127.0.0.1");
  ASSERT_TRUE(connection.nextString());
  ASSERT_TRUE(connection.sendString("STLS\r\n"));
  ASSERT_EQ(connection.nextString(), std::optional<std::string>("+OK Begin TLS\r\n"));
  EXPECT_FALSE(connection.startTLS());
  EXPECT_EQ(connection.error(), "The server sent data before the TLS handshake.");
  EXPECT_FALSE(connection.isLoggedIn());
  EXPECT_FALSE(connection.nextString());  // no fall-back to the plain connection
}

TEST(TQPortHandler, RawReceivesAndTheRequiredBuffer) {
  ConnectionSettings settings;
  ScriptedServer server({Step::send("line one\r\nrest"), Step::silence(2s)});
  tq::TQPortHandler connection(server.port(), "127.0.0.1");
  ASSERT_EQ(connection.nextString(), std::optional<std::string>("line one\r\n"));
  // One byte more than is asked for, because receiveBytes() ends the data with a zero byte; the
  // string built from the buffer below relies on it.
  char buffer[5];
  size_t n = 0;
  ASSERT_TRUE(connection.receiveBytes(buffer, 4, &n));  // the buffered bytes come first
  EXPECT_EQ(std::string(buffer), "rest");
  EXPECT_EQ(n, 4u);
  // A null buffer is a mistake by the caller, so it throws instead of being reported through
  // error() like a network fault.
  EXPECT_THROW(connection.receiveBytes(nullptr, 4, &n), tq::TQException);
}

TEST(TQPortHandler, LingerAndPlainTextLogin) {
  ConnectionSettings settings;
  ScriptedServer server({Step::send("+OK\r\n"), Step::silence(2s)});
  tq::TQPortHandler connection(server.port(), "127.0.0.1");
  // The value can be read before the connection is open, and opening it leaves the value as it is.
  EXPECT_EQ(connection.lingerTime(), 3);  // "LingerTime"
  ASSERT_TRUE(connection.openPort());
  EXPECT_EQ(connection.lingerTime(), 3);
  // Changed while connected; the new value has to be the one read back.
  connection.setLingerTime(0);
  EXPECT_EQ(connection.lingerTime(), 0);
  // Loopback: a password may go in plain text.
  EXPECT_TRUE(connection.plaintextLoginAllowed(false));
  connection.closePort();
  EXPECT_FALSE(connection.isLoggedIn());
  // Not connected, so not known to be loopback: only the host's permission serves.
  EXPECT_FALSE(connection.plaintextLoginAllowed(false));
  EXPECT_NE(connection.error().find("Refusing to send the password unencrypted to 127.0.0.1"), std::string::npos);
  // The host's permission is enough by itself, even with no connection open.
  EXPECT_TRUE(connection.plaintextLoginAllowed(true));
}

TEST(TQPortHandler, AStepEndsWithinItsTimeOutHoweverTheServerTricklesButBulkDataEarnsTime) {
  ConnectionSettings settings(10000, 50);  // one step: 0.5 s
  struct Case {
    const char* name;
    std::vector<Step> script;
    bool arrives;
  };
  // One chunk is exactly the number of bytes that earns more time. The four chunks are spread over
  // three pauses of 300 ms, 900 ms in all, which one step of 500 ms would not cover.
  std::string chunk(tq::TQPortHandler::kProgressAllowance, 'c');
  Case cases[] = {
      // A byte every 50 ms would keep a per-read time-out alive for ever.
      {"a greeting that drips", {Step::drip("+OK " + std::string(100, 'd') + "\r\n", 50ms)}, false},
      {"a reply that drips after a command",
       {Step::send("+OK\r\n"), Step::expectLine(), Step::drip("+OK " + std::string(100, 'd') + "\r\n", 50ms)},
       false},
      // Bulk data arriving slower than one step in all, but steadily.
      {"a large reply on a slow line",
       {Step::send("+OK\r\n"), Step::expectLine(), Step::send(chunk), Step::pause(300ms), Step::send(chunk),
        Step::pause(300ms), Step::send(chunk), Step::pause(300ms), Step::send(chunk + "\r\n"), Step::silence(2s)},
       true},
  };
  for (auto& c : cases) {
    ScriptedServer server(c.script);
    tq::TQPortHandler connection(server.port(), "127.0.0.1");
    // Raised so that the long reply, four chunks and a line end, can fail only on time and not on
    // its length.
    connection.setMaximumLineLength(8 * tq::TQPortHandler::kProgressAllowance);
    auto start = std::chrono::steady_clock::now();
    bool got = true;
    // A script of one step drips the greeting itself, so the clock runs from the start. The others
    // first read the greeting and send a command, and the clock is restarted to measure only the
    // wait for the reply.
    if (c.script.size() > 1) {
      got = connection.nextString().has_value() && connection.sendString("RETR 1\r\n");
      start = std::chrono::steady_clock::now();
    }
    auto line = got ? connection.nextLine() : std::nullopt;
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(line.has_value(), c.arrives) << c.name << ": " << connection.error();
    if (c.arrives) {
      EXPECT_EQ(line->size(), 4 * chunk.size() + 2) << c.name;
      // Between the 500 ms of one step and the 900 ms of pauses, which leaves some slack for
      // timing.
      EXPECT_GT(waited, 800ms) << c.name;  // longer than one step: the data earned it
    } else {
      EXPECT_EQ(connection.error(), "Connection timed out.") << c.name;
      EXPECT_EQ(connection.failure(), tq::TQPortHandler::Failure::TimedOut) << c.name;
      // The drip sends 106 bytes 50 ms apart, about 5.3 s, so ending within 2 s shows that single
      // bytes did not extend the wait.
      EXPECT_LT(waited, 2s) << c.name;  // the drip itself lasts 5 s
    }
  }
}

TEST(TQPortHandler, TheStopRequestEndsEveryWaitAtOnce) {
  // 10000 microseconds x 30000 is 300 s, so a wait that ends within 2 s can't have timed out.
  ConnectionSettings settings(10000, 30000);  // five minutes a step
  ScriptedServer server({Step::send("+OK hello\r\n"), Step::silence(20s)});
  tq::TQPortHandler connection(server.port(), "127.0.0.1");
  ASSERT_TRUE(connection.nextString());
  // Raises the request from a second thread while this one is already blocked in the read below.
  std::thread stopper([] {
    std::this_thread::sleep_for(200ms);
    tq::TQStopRequest::raise();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(connection.nextString());
  auto waited = std::chrono::steady_clock::now() - start;
  // Joined before any later check, because destroying a thread that is still joinable ends the
  // program.
  stopper.join();
  EXPECT_LT(waited, 2s);
  EXPECT_EQ(connection.error(), "Stopped.");
  EXPECT_EQ(connection.failure(), tq::TQPortHandler::Failure::Stopped);
  // While it stays raised nothing new is opened or sent.
  tq::TQPortHandler another(server.port(), "127.0.0.1");
  EXPECT_FALSE(another.openPort());
  EXPECT_EQ(another.failure(), tq::TQPortHandler::Failure::Stopped);
  // The request is shared by the whole process. Left raised, it would make every later test fail
  // to open its connection.
  tq::TQStopRequest::reset();
  EXPECT_FALSE(tq::TQStopRequest::isRaised());
}

TEST(TQPortHandler, ReservedInvalidNamesFailWithoutALookup) {
  // ".invalid" is reserved and never resolves. The cases cover letter case, a trailing dot and the
  // bare top-level name.
  for (const char* name : {"nohost.invalid", "mail.example.INVALID", "invalid."}) {
    tq::TQPortHandler connection(110, name);
    EXPECT_FALSE(connection.openPort()) << name;
    // The failure kind lets a caller tell a bad name from a refused or timed-out connection
    // without comparing texts.
    EXPECT_EQ(connection.failure(), tq::TQPortHandler::Failure::Lookup) << name;
    EXPECT_EQ(connection.error(), "Couldn't find host in lookup.") << name;
  }
}
