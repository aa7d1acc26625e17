// One TCP connection to a mail server, used as a line-oriented text channel
// by every protocol translator and by the SMTP mailer; each of them owns
// exactly one. Names are looked up for IPv4 and IPv6; all waiting (connect,
// TLS handshake, send, receive) is poll with a deadline, so a call returns
// at the latest when the configured time-out has run out, and a time-out
// closes the connection so that a late reply can never be read as the answer
// to the next command. Every byte is written even when the kernel takes
// fewer; nothing raises SIGPIPE. Received bytes go into one buffer, from
// which complete lines are handed out (terminator included); a line longer
// than the cap fails the connection instead of being split.
//
// TLS (TQTLSSession) is either implicit, right after connecting, or started
// with startTLS() after the protocol's own STARTTLS/STLS exchange; a failed
// upgrade closes the connection and never falls back to plain text.
//
// A connection that failed (time-out, lost or cut connection, over-long
// line, TLS failure) stays closed: sends and receives then fail with the
// error that closed it until openPort, closePort, setPort or setHost is
// called explicitly.
// A new, never-failed connection opens itself on the first send or receive.
//
// Deadlines are per step, not per read: connecting is one step, a TLS
// handshake another, and each command (sendString, sendStringWithFormat,
// sendSecretString) begins a step that also covers every receive after it
// until the next command; the greeting is read in the step that begins once
// the connection (and an implicit TLS handshake) is up. A server that
// trickles bytes therefore cannot keep a step alive: only a step that moves
// bulk data (every further kProgressAllowance bytes received or sent) earns
// a fresh time-out, so a large message on a slow line still arrives.
//
// A raised stop request (TQStopRequest: SIGTERM, SIGINT) ends every wait at
// once: its eventfd is polled beside the socket, and every send and receive
// checks it first. The connection then fails with "Stopped.".
//
// User defaults: "TimeoutMilliseconds" (the poll pause, in microseconds) and
// "TimeoutRetries" (the number of pauses) multiply to the time-out of one
// step (10000 x 30000 us = 300 s); both are read when a step begins.
// "LingerTime" (seconds, 3) is read when a connection object is made.
// "TQLogTransactions" turns on the transaction log.
//
// Used by one thread at a time; nothing in it is locked.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/FileDescriptor.h"
#include "net/TQLineBuffer.h"
#include "net/TQTLSSession.h"

namespace tq {

class TQPortHandlerEnumerator;

class TQPortHandler {
 public:
  static constexpr size_t kChunkLength = 4096;  // receiveString, receiveData
  // Bytes a step must move to earn a fresh time-out (see the file comment).
  static constexpr size_t kProgressAllowance = 64 * 1024;

  // What closed or refused the connection, for advice to the user.
  enum class Failure {
    None,
    Lookup,       // the host name was not found
    Refused,      // nothing listens on the port
    Unreachable,  // no route, network down
    TimedOut,     // a step ran out of time
    Closed,       // the server closed or reset the connection
    Certificate,  // the server's certificate was not accepted
    TLS,          // another TLS failure
    TooLong,      // an over-long line
    Stopped,      // the stop request was raised
    Protocol,     // the caller found the server's replies out of step
    Other,
  };

  TQPortHandler();                                 // init
  TQPortHandler(int port, std::string_view host);  // initWithPort:host:
  ~TQPortHandler();
  TQPortHandler(const TQPortHandler&) = delete;
  TQPortHandler& operator=(const TQPortHandler&) = delete;

  int port() const { return _port; }
  // Setting the port or the host of a connected object closes it first.
  void setPort(int port);
  const std::string& host() const { return _hostname; }
  // Stored in lower case.
  void setHost(std::string_view host);
  // The host is an IPv4 or IPv6 address literal (connected without lookup).
  bool hostIsNumeric() const { return _hostIsNumeric; }

  // TLS settings for the next open or startTLS.
  void setTLSOptions(TQTLSOptions options) { _tlsOptions = std::move(options); }
  const TQTLSOptions& tlsOptions() const { return _tlsOptions; }
  // With implicit TLS, every open runs the handshake right after connecting.
  void setUsesImplicitTLS(bool implicit) { _implicitTLS = implicit; }
  bool usesImplicitTLS() const { return _implicitTLS; }

  bool openPort(int port, std::string_view host);  // openPort:host:
  // No host or a negative port fails without an error text.
  bool openPort();
  TQPortHandler& closePort();
  // Connected (not: authenticated).
  bool isLoggedIn() const { return _loggedIn; }

  // Runs the TLS handshake on the open plain connection (after the server
  // accepted STARTTLS/STLS). Refused when bytes are already buffered after
  // the server's answer (they would be plain text slipped in before the
  // encryption). Any failure closes the connection.
  bool startTLS();
  bool isEncrypted() const { return _tls != nullptr; }
  std::string tlsProtocolVersion() const;
  // SHA-256 of the server's certificate, lower-case hex; empty without TLS.
  std::string peerCertificateFingerprint() const;
  // The connected peer's address is a loopback address (127/8, ::1).
  bool isLoopback() const;
  // Our own end of the connection as an address literal for greetings:
  // "[192.0.2.1]" or "[IPv6:2001:db8::1]"; empty when not connected.
  std::string localAddressLiteral() const;
  // A password may go over this connection in plain text: it is encrypted,
  // or the peer is on loopback, or the host allows it (the user said so for
  // that host). When not, sets the error and returns false; the caller then
  // does not send the password.
  bool plaintextLoginAllowed(bool hostAllowsPlaintext);

  // Sending. The text is sent as it is (callers add "\r\n"). sendString and
  // sendStringWithFormat copy it to the transaction log with password
  // arguments masked; sendSecretString masks the whole text; sendData is not
  // logged.
  bool sendString(std::string_view text);
  bool sendStringWithFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool sendSecretString(std::string_view text);
  bool sendData(std::string_view bytes);

  // Waits for data and moves at most capacity bytes (already buffered bytes
  // first) into buffer, which must hold capacity + 1 bytes: a NUL is stored
  // after the received ones. The buffer is required.
  bool receiveBytes(char* buffer, size_t capacity, size_t* receivedLength);
  // At most kChunkLength bytes of one read; nothing on failure.
  std::optional<std::string> receiveString();
  std::optional<std::string> receiveData();

  // The next line, terminator included; nothing when none can be read.
  std::optional<std::string> nextString();
  // Whether input waits (buffered, or arriving within the time given)
  // without reading it or beginning a step; false at once after a stop
  // request or on a closed connection. For a dialogue that waits long for
  // the server to speak first (IMAP IDLE).
  bool waitForInput(std::chrono::milliseconds wait);
  // The same as a view into the receive buffer, valid until the next call
  // that receives on this connection. The fast path of every reader.
  std::optional<std::string_view> nextLine();
  // A line reader on this connection. All readers share the connection's
  // one buffer, so no bytes are lost between them. (Defined in
  // TQPortHandlerEnumerator.cpp.)
  TQPortHandlerEnumerator objectEnumerator();
  // Discards every byte received and not yet handed out.
  void flush() { _buffer.clear(); }

  size_t maximumLineLength() const { return _buffer.maximumLineLength(); }
  void setMaximumLineLength(size_t length) { _buffer.setMaximumLineLength(length); }

  const std::string& error() const { return _errorMessage; }
  void setError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The kind of the last failure (None after a successful open).
  Failure failure() const { return _failure; }
  // The SHA-256 (lower-case hex) of the certificate the last handshake
  // refused; empty when none was refused.
  const std::string& rejectedCertificateFingerprint() const { return _rejectedFingerprint; }
  // Its subject and issuer (one line each, RFC 2253); empty as above.
  const std::string& rejectedCertificateSubject() const { return _rejectedSubject; }
  const std::string& rejectedCertificateIssuer() const { return _rejectedIssuer; }

  // Begins a step now (see the file comment); commands do it themselves.
  void beginStep();
  // Closes the connection because its replies can no longer be trusted (a
  // protocol error the caller found): it stays failed with this text, as
  // after a time-out, so no later command is read against a stale reply.
  void failWithProtocolError(std::string text) { fail(std::move(text), Failure::Protocol); }

  // Seconds the socket lingers at close to deliver unsent data; 0 is off.
  int lingerTime() const;
  void setLingerTime(int seconds);

  // The total wait of one step: "TimeoutMilliseconds" x "TimeoutRetries" us.
  static std::chrono::microseconds configuredTimeout();

 private:
  using Clock = std::chrono::steady_clock;

  bool ensureOpen();
  bool connectTo(const struct sockaddr* address, socklen_t length, Clock::time_point deadline);
  bool handshake(Clock::time_point deadline);
  // Waits until the socket is readable/writable or the deadline passes.
  // False (with the error set and the connection failed) on time-out or a
  // poll failure.
  bool waitFor(short events, Clock::time_point deadline);
  bool sendBytes(std::string_view bytes);
  // What a TLS read or write step means for its loop: done, wait and try
  // again (after polling for what it wants), or failed (connection closed).
  enum class TLSStep { Done, Again, Failed };
  TLSStep afterTLSStep(TQTLSSession::IO io, const std::string& error, Clock::time_point deadline);
  // Reads what is there (waiting up to the time-out) into the buffer.
  bool fillBuffer();
  // Closes the connection after a failure: later implicit opens are refused.
  void fail(std::string text, Failure kind = Failure::Other);
  // Fails with "Stopped." when the stop request is raised.
  bool stopRequested();
  // Counts bytes moved in the current step; enough of them extend it.
  void noteProgress(size_t bytes);
  void closeSocket(bool graceful);

  // "host:port", as the transaction log names the server.
  std::string logName() const;
  int _port = 0;
  std::string _hostname;
  std::string _errorMessage;
  tq::FileDescriptor _socket;
  bool _loggedIn = false;
  bool _hostIsNumeric = false;
  bool _failed = false;  // closed by a failure; see the file comment
  Failure _failure = Failure::None;
  std::string _rejectedFingerprint;
  std::string _rejectedSubject, _rejectedIssuer;
  Clock::time_point _stepDeadline{};
  size_t _stepProgress = 0;
  int _lingerTime = 0;
  sockaddr_storage _peerAddress{};
  socklen_t _peerAddressLength = 0;
  TQTLSOptions _tlsOptions;
  bool _implicitTLS = false;
  std::unique_ptr<TQTLSSession> _tls;
  TQLineBuffer _buffer;
};

}  // namespace tq
