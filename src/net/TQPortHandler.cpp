/*
 * Runs one TCP connection to a server, in clear or through TLS, with non-blocking calls that wait
 * in poll. openPort() resolves, connects and optionally does the handshake; the send and receive
 * methods open the connection on first use through ensureOpen(). Received bytes go through
 * fillBuffer() into _buffer, from which lines or raw chunks are taken. _stepDeadline limits each
 * exchange and moves on as bytes flow, and a raised stop request ends a wait. I/O errors on an
 * open connection go through fail(), which closes it and sets _failed, so that it is not silently
 * reopened in the middle of a dialogue.
 */
#include "net/TQPortHandler.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "foundation/Bundle.h"
#include "foundation/TQException.h"
#include "foundation/TQStopRequest.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "net/TQTransactionLog.h"

namespace tq {

namespace {

constexpr size_t kReadLength = 64 * 1024;

long long integerSetting(const char* key, long long fallback) {
  auto value = TQUserDefaults::standardUserDefaults().stringForKey(key);
  return value ? integerPrefix(*value) : fallback;
}

// The values are strings because integerSetting() reads them with stringForKey; they repeat the
// fallbacks passed there, so change both together.
void registerConnectionDefaults() {
  TQUserDefaults::standardUserDefaults().registerDefaults({{"TimeoutMilliseconds", PlistValue("10000")},
                                                           {"TimeoutRetries", PlistValue("30000")},
                                                           {"LingerTime", PlistValue("3")}});
}

// An IPv6 literal may be written in brackets; the resolver wants it bare.
std::string bareHost(const std::string& host) {
  // "[::1]" becomes "::1"; the size test leaves "[]" alone, so brackets never turn into an empty
  // name.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool isNumericAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

TQPortHandler::TQPortHandler() : TQPortHandler(0, "") {}

TQPortHandler::TQPortHandler(int port, std::string_view host) {
  registerConnectionDefaults();
  _lingerTime = static_cast<int>(std::clamp<long long>(integerSetting("LingerTime", 3), -1, 3600));
  _port = port;
  setHost(host);
}

TQPortHandler::~TQPortHandler() { closeSocket(true); }

// The wait in microseconds is the product of the two settings: the defaults give 10000 × 30000 =
// 300,000,000, or 300 seconds. Clamping both factors to 1,000,000,000 holds the product to 10^18,
// which fits a 64-bit integer, before the cap is applied. A zero in either setting leaves no
// waiting time.
std::chrono::microseconds TQPortHandler::configuredTimeout() {
  long long pause = std::clamp<long long>(integerSetting("TimeoutMilliseconds", 10000), 0, 1000000000);
  long long retries = std::clamp<long long>(integerSetting("TimeoutRetries", 30000), 0, 1000000000);
  // Capped at a day, which also keeps the product far from overflowing.
  return std::chrono::microseconds(std::min(pause * retries, 86400LL * 1000000));
}

void TQPortHandler::setPort(int port) {
  if (_loggedIn) closePort();
  _failed = false;  // a new destination may be opened on first use again
  _port = port;
}

void TQPortHandler::setHost(std::string_view host) {
  if (_loggedIn) closePort();
  _failed = false;
  _hostname = lowercase(host);
  _hostIsNumeric = isNumericAddress(bareHost(_hostname));
}

// Sets the text only; the connection, _failure and _failed stay as they are, unlike in fail().
void TQPortHandler::setError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  _errorMessage = stringWithFormatV(format, args);
  va_end(args);
}

// Ends the connection for good until closePort(), setPort(), setHost() or openPort() clears
// _failed. Unread bytes are discarded, so views from nextLine() must not be used afterwards, and
// _tls is gone when this returns.
void TQPortHandler::fail(std::string text, Failure kind) {
  _errorMessage = std::move(text);
  _failure = kind;
  closeSocket(false);
  _buffer.clear();
  _failed = true;
}

void TQPortHandler::closeSocket(bool graceful) {
  // TLS goes first: its closing message needs the socket still open. A failed connection skips
  // that message.
  if (_tls) {
    if (graceful && _socket.valid()) _tls->shutdown();
    _tls.reset();
  }
  if (_socket.valid()) {
    if (!graceful) {
      // A failed connection is dropped at once; lingering would only delay us.
      struct linger off = {0, 0};
      setsockopt(_socket.get(), SOL_SOCKET, SO_LINGER, &off, sizeof off);
    }
    _socket.reset();
  }
  _loggedIn = false;
}

TQPortHandler& TQPortHandler::closePort() {
  closeSocket(true);
  _buffer.clear();
  _failed = false;
  return *this;
}

bool TQPortHandler::openPort(int port, std::string_view host) {
  setPort(port);
  setHost(host);
  return openPort();
}

void TQPortHandler::beginStep() {
  _stepDeadline = Clock::now() + configuredTimeout();
  _stepProgress = 0;
}

// A long transfer earns a new full deadline each time kProgressAllowance bytes have moved, in
// either direction. A peer that only trickles stays below that total and runs into the old
// deadline.
void TQPortHandler::noteProgress(size_t bytes) {
  _stepProgress += bytes;
  if (_stepProgress >= kProgressAllowance) beginStep();
}

bool TQPortHandler::stopRequested() {
  if (!TQStopRequest::isRaised()) return false;
  fail(localized("Stopped."), Failure::Stopped);
  return true;
}

namespace {
// Polls fd for events beside the stop request's descriptor until the
// deadline: 1 ready, 0 time-out, -1 poll failed (errno), -2 stop requested.
int pollWithStop(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (TQStopRequest::isRaised()) return -2;
    // Rounded up, since a remainder of 0.4 ms cut to 0 would make poll return at once and spin
    // until the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    struct pollfd fds[2] = {{fd, events, 0}, {TQStopRequest::descriptor(), POLLIN, 0}};
    int r = poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>(std::clamp<long long>(left, 0, 1 << 30)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    // Stop is tested before readiness, so it wins when both arrive together.
    if (TQStopRequest::isRaised()) return -2;
    if (r > 0 && fds[0].revents) return 1;  // ready, or an error/hang-up the next call reports
    if (std::chrono::steady_clock::now() >= deadline) return 0;
  }
}
}  // namespace

// Anything but true means fail() has already run: the caller must return without touching _tls or
// the buffered bytes.
bool TQPortHandler::waitFor(short events, Clock::time_point deadline) {
  switch (pollWithStop(_socket.get(), events, deadline)) {
    case 1:
      return true;
    case 0:
      fail(localized("Connection timed out."), Failure::TimedOut);
      return false;
    case -2:
      fail(localized("Stopped."), Failure::Stopped);
      return false;
    default:
      fail(strerror(errno));
      return false;
  }
}

// Tries one address and fills _socket only on success, so a failed try leaves it untouched. Errors
// are recorded directly instead of through fail(), because openPort() may still try the next
// address.
bool TQPortHandler::connectTo(const struct sockaddr* address, socklen_t length, Clock::time_point deadline) {
  tq::FileDescriptor fd(socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    _errorMessage = strerror(errno);
    return false;
  }
  int r;
  do {
    r = connect(fd.get(), address, length);
  } while (r < 0 && errno == EINTR);
  auto connectFailure = [this](int error) {
    _errorMessage = strerror(error);
    _failure = error == ECONNREFUSED                                                ? Failure::Refused
               : error == ENETUNREACH || error == EHOSTUNREACH || error == ENETDOWN ? Failure::Unreachable
               : error == ETIMEDOUT                                                 ? Failure::TimedOut
                                                                                    : Failure::Other;
  };
  if (r < 0 && errno != EINPROGRESS) {
    connectFailure(errno);
    return false;
  }
  if (r < 0) {
    int ready = pollWithStop(fd.get(), POLLOUT, deadline);
    if (ready <= 0) {
      if (ready == 0) {
        _errorMessage = localized("Connection timed out.");
        _failure = Failure::TimedOut;
      } else if (ready == -2) {
        _errorMessage = localized("Stopped.");
        _failure = Failure::Stopped;
      } else {
        connectFailure(errno);
      }
      return false;
    }
    // Writable only means the attempt has ended; SO_ERROR tells whether it succeeded or, for
    // example, was refused.
    int soError = 0;
    socklen_t soLength = sizeof soError;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &soLength) != 0) soError = errno;
    if (soError != 0) {
      connectFailure(soError);
      return false;
    }
  }
  _socket = std::move(fd);
  // Kept for isLoopback(), which judges the address really reached, not the host name.
  memcpy(&_peerAddress, address, std::min<size_t>(length, sizeof _peerAddress));
  _peerAddressLength = length;
  return true;
}

// Lookup and connect failures return with _failed still false, so the next use tries again; a
// failed TLS handshake goes through fail() and blocks that.
bool TQPortHandler::openPort() {
  if (_hostname.empty() || _port < 0) return false;
  if (_loggedIn || _socket.valid()) closePort();
  _failed = false;
  _failure = Failure::None;
  _rejectedFingerprint.clear();
  _rejectedSubject.clear();
  _rejectedIssuer.clear();
  if (TQStopRequest::isRaised()) {
    _errorMessage = localized("Stopped.");
    _failure = Failure::Stopped;
    return false;
  }
  if (_port > 65535) {
    setError("There is no port %d.", _port);
    return false;
  }
  auto deadline = Clock::now() + configuredTimeout();
  std::string host = bareHost(_hostname);
  std::string service = std::to_string(_port);
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (_hostIsNumeric ? AI_NUMERICHOST : 0);
  struct addrinfo* found = nullptr;
  // Names under the reserved "invalid" domain never resolve (RFC 6761):
  // answered here, without asking any name server.
  std::string_view name(host);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  // "mail.invalid" has 12 characters and its last 8 are ".invalid", so it matches; "notinvalid"
  // lacks the dot and does not.
  bool reservedInvalid = name == "invalid" || (name.size() > 8 && name.substr(name.size() - 8) == ".invalid");
  int rc = reservedInvalid ? EAI_NONAME : getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc == EAI_AGAIN && !reservedInvalid)
    rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);  // one more try
  if (rc != 0 || !found) {
    if (found) freeaddrinfo(found);
    _errorMessage = localized("Couldn't find host in lookup.");
    _failure = Failure::Lookup;
    return false;
  }
  size_t count = 0;
  for (auto* a = found; a; a = a->ai_next) ++count;
  bool connected = false;
  for (auto* a = found; a && !connected; a = a->ai_next, --count) {
    // Each address gets its share of the time left, so one that never
    // answers cannot use up the whole wait.
    auto now = Clock::now();
    // With 300 s left and three addresses, the first gets 100 s. If it is refused at once, the
    // second gets half of what is left, nearly 150 s, and the last gets all the rest.
    auto until = count > 1 ? now + (deadline - now) / static_cast<long>(count) : deadline;
    connected = connectTo(a->ai_addr, a->ai_addrlen, until);
  }
  freeaddrinfo(found);
  if (!connected) return false;
  int one = 1;
  setsockopt(_socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setLingerTime(_lingerTime);
  // _loggedIn means connected, not authenticated. It is set before the handshake, whose failure
  // clears it again through fail().
  _loggedIn = true;
  if (_implicitTLS && !handshake(Clock::now() + configuredTimeout())) return false;
  beginStep();  // the greeting's
  return true;
}

// One deadline covers all rounds and progress does not move it, so slow answers cannot stretch the
// handshake.
bool TQPortHandler::handshake(Clock::time_point deadline) {
  std::string error;
  _tls = TQTLSSession::make(_socket.get(), bareHost(_hostname), _tlsOptions, &error);
  if (!_tls) {
    fail(error, Failure::TLS);
    return false;
  }
  for (;;) {
    switch (_tls->handshake(&error)) {
      case TQTLSSession::IO::Done:
        return true;
      case TQTLSSession::IO::WantRead:
        if (!waitFor(POLLIN, deadline)) return false;
        break;
      case TQTLSSession::IO::WantWrite:
        if (!waitFor(POLLOUT, deadline)) return false;
        break;
      case TQTLSSession::IO::Closed:
      case TQTLSSession::IO::Failed:
        // Copy the certificate's details now: fail() destroys _tls. The failure kind below is
        // still read in time, because arguments are evaluated before the call.
        if (_tls->certificateRejected()) {
          _rejectedFingerprint = _tls->peerFingerprint();
          _rejectedSubject = _tls->peerSubject();
          _rejectedIssuer = _tls->peerIssuer();
        }
        fail(error.empty() ? std::string("The TLS handshake failed.") : error,
             _tls->certificateRejected() ? Failure::Certificate : Failure::TLS);
        return false;
    }
  }
}

bool TQPortHandler::startTLS() {
  if (!_loggedIn) {
    _errorMessage = "The connection is not open.";
    return false;
  }
  if (_tls) {
    _errorMessage = "The connection is already encrypted.";
    return false;
  }
  // Bytes already buffered came in clear and would later be read as if they had arrived encrypted,
  // so the connection is given up.
  if (!_buffer.isEmpty()) {
    fail("The server sent data before the TLS handshake.", Failure::TLS);
    return false;
  }
  if (!handshake(Clock::now() + configuredTimeout())) return false;
  beginStep();
  return true;
}

std::string TQPortHandler::tlsProtocolVersion() const { return _tls ? _tls->protocolVersion() : std::string(); }

std::string TQPortHandler::peerCertificateFingerprint() const { return _tls ? _tls->peerFingerprint() : std::string(); }

bool TQPortHandler::isLoopback() const {
  if (!_loggedIn || _peerAddressLength == 0) return false;
  if (_peerAddress.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&_peerAddress);
    // The whole 127 block counts: after ntohl the top byte is the first number of the address.
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (_peerAddress.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&_peerAddress);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    // An IPv4 peer on an IPv6 socket appears as a mapped address, whose bytes 12 to 15 hold the
    // IPv4 part.
    return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

std::string TQPortHandler::localAddressLiteral() const {
  if (!_loggedIn || !_socket.valid()) return std::string();
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (getsockname(_socket.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::string();
  char text[INET6_ADDRSTRLEN] = {0};
  if (local.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&local)->sin_addr, text, sizeof text);
    return std::string("[") + text + "]";
  }
  if (local.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&local);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], text, sizeof text);
      return std::string("[") + text + "]";
    }
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return std::string("[IPv6:") + text + "]";
  }
  return std::string();
}

// Ask this once the connection is open, since isLoopback() is false before. A refusal sets the
// error text and leaves the connection open.
bool TQPortHandler::plaintextLoginAllowed(bool hostAllowsPlaintext) {
  if (isEncrypted() || isLoopback() || hostAllowsPlaintext) return true;
  setError("Refusing to send the password unencrypted to %s: use TLS for this host, or allow plain-text login for it.",
           _hostname.c_str());
  return false;
}

bool TQPortHandler::ensureOpen() {
  if (_loggedIn) return true;
  if (_failed) return false;  // the error that closed it stays the answer
  return openPort();
}

// Turns a TLS result into what the loops need: Done to go on, Again to repeat the same call after
// the wait, Failed when fail() has already closed the connection.
TQPortHandler::TLSStep TQPortHandler::afterTLSStep(TQTLSSession::IO io, const std::string& error,
                                                   Clock::time_point deadline) {
  switch (io) {
    case TQTLSSession::IO::Done:
      return TLSStep::Done;
    case TQTLSSession::IO::WantRead:
      return waitFor(POLLIN, deadline) ? TLSStep::Again : TLSStep::Failed;
    case TQTLSSession::IO::WantWrite:
      return waitFor(POLLOUT, deadline) ? TLSStep::Again : TLSStep::Failed;
    case TQTLSSession::IO::Closed:
      fail(localized("The server closed the connection."), Failure::Closed);
      return TLSStep::Failed;
    case TQTLSSession::IO::Failed:
      break;
  }
  fail(error);
  return TLSStep::Failed;
}

// Sends all bytes or fails; a partial write only advances done. The deadline is read from
// _stepDeadline for each wait, because noteProgress() may have moved it.
bool TQPortHandler::sendBytes(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (stopRequested()) return false;
    size_t written = 0;
    if (_tls) {
      std::string error;
      TLSStep step =
          afterTLSStep(_tls->write(bytes.data() + done, bytes.size() - done, &written, &error), error, _stepDeadline);
      if (step == TLSStep::Failed) return false;
      if (step == TLSStep::Again) continue;
    } else {
      // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of a SIGPIPE that would by
      // default end the process.
      ssize_t n = send(_socket.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          if (!waitFor(POLLOUT, _stepDeadline)) return false;
          continue;
        }
        // Part of a command may have gone: the dialogue cannot go on.
        fail(strerror(errno), errno == EPIPE || errno == ECONNRESET ? Failure::Closed : Failure::Other);
        return false;
      }
      written = static_cast<size_t>(n);
    }
    done += written;
    noteProgress(written);
  }
  return true;
}

std::string TQPortHandler::logName() const { return _hostname + ":" + std::to_string(_port); }

bool TQPortHandler::sendString(std::string_view text) {
  if (!ensureOpen()) return false;
  // Comes after ensureOpen(), because resolving and connecting have a deadline of their own and
  // should not use up this one.
  beginStep();
  TQTransactionLog::sharedLog().logSent(logName(), text);
  return sendBytes(text);
}

bool TQPortHandler::sendStringWithFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = stringWithFormatV(format, args);
  va_end(args);
  return sendString(text);
}

bool TQPortHandler::sendSecretString(std::string_view text) {
  if (!ensureOpen()) return false;
  beginStep();
  TQTransactionLog::sharedLog().logSent(logName(), text, true);
  return sendBytes(text);
}

bool TQPortHandler::sendData(std::string_view bytes) {
  // No beginStep() here: the data continues the current step, and noteProgress() extends the
  // deadline as it flows. It is not logged either.
  if (!ensureOpen()) return false;
  return sendBytes(bytes);
}

bool TQPortHandler::waitForInput(std::chrono::milliseconds wait) {
  if (!_socket.valid() || TQStopRequest::isRaised()) return false;
  // Bytes already buffered or held by TLS would not wake poll, so they are checked first.
  if (_buffer.bufferedLength() > 0 || (_tls && _tls->hasPendingBytes())) return true;
  // A time-out here is just false; unlike waitFor(), it leaves the connection open.
  return pollWithStop(_socket.get(), POLLIN, std::chrono::steady_clock::now() + wait) == 1;
}

bool TQPortHandler::fillBuffer() {
  for (;;) {
    if (stopRequested()) return false;
    const auto deadline = _stepDeadline;
    // Nothing is committed until bytes have arrived, so a repeat gets the same space. This call
    // may move the buffer and so ends earlier nextLine() views.
    char* into = _buffer.prepareAppend(kReadLength);
    size_t received = 0;
    if (_tls) {
      std::string error;
      TLSStep step = afterTLSStep(_tls->read(into, kReadLength, &received, &error), error, deadline);
      if (step == TLSStep::Failed) return false;
      if (step == TLSStep::Again) continue;
    } else {
      ssize_t n = recv(_socket.get(), into, kReadLength, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          if (!waitFor(POLLIN, deadline)) return false;
          continue;
        }
        fail(strerror(errno), errno == ECONNRESET ? Failure::Closed : Failure::Other);
        return false;
      }
      if (n == 0) {
        fail(localized("The server closed the connection."), Failure::Closed);
        return false;
      }
      received = static_cast<size_t>(n);
    }
    if (received == 0) continue;
    noteProgress(received);
    TQTransactionLog::sharedLog().logReceived(logName(), std::string_view(into, received));
    _buffer.commitAppend(received);
    return true;
  }
}

// buffer needs capacity + 1 bytes, as the closing NUL is written after up to capacity bytes. A
// failed call leaves an empty string and a length of 0; bytes already buffered are returned
// without touching the socket.
bool TQPortHandler::receiveBytes(char* buffer, size_t capacity, size_t* receivedLength) {
  if (!buffer)
    TQException::raise(kInternalInconsistencyException, "[%s %s]: required argument not supplied: %s, %s:%d",
                       "TQPortHandler", "receiveBytes:length:receivedLength:", "buffer", "TQPortHandler.cpp", __LINE__);
  buffer[0] = '\0';
  if (receivedLength) *receivedLength = 0;
  if (_buffer.isEmpty()) {
    if (!ensureOpen() || !fillBuffer()) return false;
  }
  size_t n = _buffer.take(buffer, capacity);
  buffer[n] = '\0';
  if (receivedLength) *receivedLength = n;
  return true;
}

// Returns what one read yields, up to kChunkLength bytes, not a whole message.
std::optional<std::string> TQPortHandler::receiveString() {
  char chunk[kChunkLength + 1];
  size_t n = 0;
  if (!receiveBytes(chunk, kChunkLength, &n)) return std::nullopt;
  return std::string(chunk, n);
}

std::optional<std::string> TQPortHandler::receiveData() { return receiveString(); }

// Loops until a full line is buffered. A line of 200,000 bytes takes at least four fills of up to
// 65,536 bytes. The view lies in _buffer; a later call that receives or fails ends it, so use
// nextString() to keep a line.
std::optional<std::string_view> TQPortHandler::nextLine() {
  for (;;) {
    std::string_view line;
    switch (_buffer.nextLine(&line)) {
      case TQLineBuffer::Status::Line:
        return line;
      case TQLineBuffer::Status::TooLong:
        fail(localized("The server sent a line that is too long.") +
                 stringWithFormat(" The limit is %zu bytes.", _buffer.maximumLineLength()),
             Failure::TooLong);
        return std::nullopt;
      case TQLineBuffer::Status::NeedMore:
        if (!ensureOpen() || !fillBuffer()) return std::nullopt;
        break;
    }
  }
}

std::optional<std::string> TQPortHandler::nextString() {
  auto line = nextLine();
  if (!line) return std::nullopt;
  return std::string(*line);
}

// An open socket is asked for the value in force; a closed one gives the stored setting, with -1
// shown as 0.
int TQPortHandler::lingerTime() const {
  if (!_socket.valid()) return _lingerTime > 0 ? _lingerTime : 0;
  struct linger l {};
  socklen_t length = sizeof l;
  if (getsockopt(_socket.get(), SOL_SOCKET, SO_LINGER, &l, &length) != 0) return 0;
  return l.l_onoff ? l.l_linger : 0;
}

// Stored even without a socket, for the next openPort(). 3 gives {1, 3}, so closing may wait up to
// three seconds for unsent data; 0 and -1 give {0, 0}, which turns that off.
void TQPortHandler::setLingerTime(int seconds) {
  _lingerTime = seconds;
  if (!_socket.valid()) return;
  struct linger l = {seconds > 0 ? 1 : 0, std::max(seconds, 0)};
  setsockopt(_socket.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

}  // namespace tq
