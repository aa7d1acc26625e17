/*
 * Runs the client side of TLS over a socket that stays the caller's: nothing here polls it or
 * closes it. make() prepares context, session and the rules for judging the server without sending
 * a byte; handshake() is then repeated until it stops answering WantRead or WantWrite, and only
 * after Done do read() and write() carry data. Trust comes from one of two sources, a pinned
 * fingerprint or the CA store with a host check, and an empty pin in State selects the second.
 * OpenSSL's error queue and errno are shared by the whole thread, so calls clear them before
 * working.
 */
#include "net/TQTLSSession.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "foundation/TQString.h"

namespace tq {

namespace {

// The descriptor number itself is kept in the BIO's data pointer, so there is nothing to allocate
// or free, and descriptor 0 is as valid as any other.
int socketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

int bioWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t n = send(socketOf(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    // The retry flag is what turns a full socket buffer into WantWrite. Without it OpenSSL would
    // report the -1 as a fatal system error.
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return -1;
  }
}

int bioRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t n = recv(socketOf(bio), data, static_cast<size_t>(length), 0);
    // 0 is the end of the stream. It is passed on without a retry flag and with errno untouched,
    // which lets outcome() tell it from a real error.
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
    return -1;
  }
}

// OpenSSL flushes after its handshake messages and gives up when that fails, so the flush must
// report success although nothing is buffered here.
long bioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int bioCreate(BIO* bio) {
  // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

// A socket BIO that never raises SIGPIPE (OpenSSL's own writes with write(2)).
BIO_METHOD* socketMethod() {
  // Built once, on first use, and shared by every session; it is not freed.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "Mirabox socket");
    BIO_meth_set_write(m, bioWrite);
    BIO_meth_set_read(m, bioRead);
    BIO_meth_set_ctrl(m, bioControl);
    BIO_meth_set_create(m, bioCreate);
    return m;
  }();
  return method;
}

// The reason of the most recent OpenSSL error in this thread, or fallback.
std::string openSSLReason(const char* fallback) {
  // The code is taken before the queue is emptied; emptying it keeps this error from being blamed
  // on a later call.
  unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (!e) return fallback;
  const char* reason = ERR_reason_error_string(e);
  if (reason) return reason;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

bool isAddressLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Two digits a byte, high half first: 0x3f gives '3' (0x3f >> 4) and 'f' (0x3f & 15). Lower case
// matches normalizedFingerprint(), so the two can be compared as strings.
std::string hex(const unsigned char* bytes, unsigned length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

// Owns the OpenSSL objects, so each early return in make() releases what was built so far.
// SSL_free also frees the BIO attached to the session, but not the socket.
struct TQTLSSession::State {
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  std::string host;
  std::string pin;
  bool rejected = false;  // the certificate failed verification or the pin
  ~State() {
    if (ssl) SSL_free(ssl);
    if (context) SSL_CTX_free(context);
  }
};

TQTLSSession::~TQTLSSession() = default;

// Drops colons, blanks and tabs and lowers the case. Any other character, or a count other than 64
// digits (32 bytes), gives an empty string: "AB:cd" becomes "abcd", is too short and is refused.
std::string TQTLSSession::normalizedFingerprint(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ':' || c == ' ' || c == '\t') continue;
    if (!isxdigit(static_cast<unsigned char>(c))) return {};
    out += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  return out.size() == 64 ? out : std::string();
}

std::unique_ptr<TQTLSSession> TQTLSSession::make(int socket, const std::string& host, const TQTLSOptions& options,
                                                 std::string* error) {
  std::unique_ptr<TQTLSSession> session(new TQTLSSession());
  auto state = std::make_unique<State>();
  state->host = host;
  // A malformed pin must stop here: left empty, it would silently switch the session to CA
  // verification.
  if (!options.pinnedFingerprint.empty()) {
    state->pin = normalizedFingerprint(options.pinnedFingerprint);
    if (state->pin.empty()) {
      *error = "The pinned certificate fingerprint is not a SHA-256 fingerprint (64 hexadecimal digits).";
      return nullptr;
    }
  }
  ERR_clear_error();
  state->context = SSL_CTX_new(TLS_client_method());
  if (!state->context) {
    *error = "TLS is not available: " + openSSLReason("no context");
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(state->context, TLS1_2_VERSION);
  // A write may finish after part of the data, so callers must go by the written count; and a
  // repeated write may pass the same bytes from another address, which OpenSSL otherwise rejects.
  SSL_CTX_set_mode(state->context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Mail protocols end their own data; a missing close_notify is a closed connection.
  SSL_CTX_set_options(state->context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (state->pin.empty()) {
    // The CA file is loaded on top of the system's certificates and does not replace them.
    SSL_CTX_set_default_verify_paths(state->context);
    if (!options.caFile.empty() &&
        SSL_CTX_load_verify_locations(state->context, options.caFile.c_str(), nullptr) != 1) {
      *error = stringWithFormat("Unable to read the CA file %s: %s", options.caFile.c_str(),
                                openSSLReason("unreadable").c_str());
      return nullptr;
    }
    SSL_CTX_set_verify(state->context, SSL_VERIFY_PEER, nullptr);
  } else {
    // The pin decides alone; it is checked before a byte of the protocol is sent.
    SSL_CTX_set_verify(state->context, SSL_VERIFY_NONE, nullptr);
  }
  state->ssl = SSL_new(state->context);
  BIO* bio = state->ssl ? BIO_new(socketMethod()) : nullptr;
  if (!bio) {
    *error = "TLS is not available: " + openSSLReason("no session");
    return nullptr;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
  // The same BIO serves both directions; the session takes over its single reference, so it must
  // not be freed here.
  SSL_set_bio(state->ssl, bio, bio);
  // An address is compared with the certificate's IP entries and is not sent as server name, which
  // TLS allows only for DNS names. For a host name, "*.example.org" can match but "w*.example.org"
  // cannot.
  if (isAddressLiteral(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(state->ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(state->ssl, host.c_str());
    SSL_set_hostflags(state->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(state->ssl, host.c_str());
  }
  SSL_set_connect_state(state->ssl);
  session->_state = std::move(state);
  return session;
}

TQTLSSession::IO TQTLSSession::handshake(std::string* error) {
  ERR_clear_error();
  // SSL_get_error also looks at the error queue, and the messages below read errno; leftovers from
  // earlier work would be taken for this call's result.
  errno = 0;
  int r = SSL_do_handshake(_state->ssl);
  if (r == 1) return checkPeer(error) ? IO::Done : IO::Failed;
  int e = SSL_get_error(_state->ssl, r);
  if (e == SSL_ERROR_WANT_READ) return IO::WantRead;
  if (e == SSL_ERROR_WANT_WRITE) return IO::WantWrite;
  long verify = SSL_get_verify_result(_state->ssl);
  // The verification result names the actual cause, such as an expired certificate, where the
  // error queue has only a general one. With a pin it has no say.
  if (_state->pin.empty() && verify != X509_V_OK) {
    ERR_clear_error();
    _state->rejected = true;
    *error = stringWithFormat("The certificate of %s could not be verified: %s", _state->host.c_str(),
                              X509_verify_cert_error_string(verify));
  } else if (e == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0) {
    *error = stringWithFormat("The TLS handshake with %s failed: %s", _state->host.c_str(),
                              errno ? strerror(errno) : "the server closed the connection");
  } else {
    *error = stringWithFormat("The TLS handshake with %s failed: %s", _state->host.c_str(),
                              openSSLReason("unknown error").c_str());
  }
  return IO::Failed;
}

// Called once the handshake has completed, before handshake() reports Done.
bool TQTLSSession::checkPeer(std::string* error) {
  X509* certificate = SSL_get0_peer_certificate(_state->ssl);
  if (!certificate) {
    *error = stringWithFormat("The server %s sent no certificate.", _state->host.c_str());
    return false;
  }
  if (!_state->pin.empty()) {
    // A failed digest yields an empty string, which cannot equal the non-empty pin, so it counts
    // as a mismatch. On a match neither issuer, expiry nor host name matters.
    std::string actual = peerFingerprint();
    if (actual != _state->pin) {
      _state->rejected = true;
      *error = stringWithFormat("The certificate of %s does not match the pinned fingerprint (its SHA-256 is %s).",
                                _state->host.c_str(), actual.c_str());
      return false;
    }
    return true;
  }
  long verify = SSL_get_verify_result(_state->ssl);
  if (verify != X509_V_OK) {
    _state->rejected = true;
    *error = stringWithFormat("The certificate of %s could not be verified: %s", _state->host.c_str(),
                              X509_verify_cert_error_string(verify));
    return false;
  }
  return true;
}

// Decrypted bytes held by OpenSSL are invisible to poll: after reading 4096 bytes of a 16384-byte
// record, 12288 wait here while the socket may look idle. Ask this before waiting.
bool TQTLSSession::hasPendingBytes() const { return _state && _state->ssl && SSL_pending(_state->ssl) > 0; }

// What a failed SSL_read_ex or SSL_write_ex means. A bare end of the
// connection (no OpenSSL error, errno 0) ends a read as Closed; in a write
// it is a failure, since the bytes did not go out.
TQTLSSession::IO TQTLSSession::outcome(int result, bool reading, std::string* error) const {
  switch (SSL_get_error(_state->ssl, result)) {
    case SSL_ERROR_WANT_READ:
      return IO::WantRead;
    case SSL_ERROR_WANT_WRITE:
      return IO::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
      return IO::Closed;
    case SSL_ERROR_SYSCALL:
      if (ERR_peek_last_error() == 0) {
        // Relies on read() and write() having set errno to 0 just before the OpenSSL call.
        if (errno == 0 && reading) return IO::Closed;
        *error = errno ? strerror(errno) : "the server closed the connection";
        return IO::Failed;
      }
      [[fallthrough]];
    default:
      *error = "TLS error: " + openSSLReason("unknown error");
      return IO::Failed;
  }
}

// A read can also answer WantWrite, since TLS may have to send messages of its own; wait for what
// is returned, not for the direction of the call.
TQTLSSession::IO TQTLSSession::read(char* buffer, size_t capacity, size_t* received, std::string* error) {
  ERR_clear_error();
  errno = 0;
  *received = 0;
  int r = SSL_read_ex(_state->ssl, buffer, capacity, received);
  return r == 1 ? IO::Done : outcome(r, true, error);
}

// After WantRead or WantWrite the same bytes must be offered again, because OpenSSL may already
// have encrypted them into a pending record.
TQTLSSession::IO TQTLSSession::write(const char* bytes, size_t length, size_t* written, std::string* error) {
  ERR_clear_error();
  errno = 0;
  *written = 0;
  int r = SSL_write_ex(_state->ssl, bytes, length, written);
  return r == 1 ? IO::Done : outcome(r, false, error);
}

// Sends the closing alert without waiting for the server's. The result is ignored, and whatever
// error it leaves is cleared for the next user of the thread's queue.
void TQTLSSession::shutdown() {
  ERR_clear_error();
  SSL_shutdown(_state->ssl);
  ERR_clear_error();
}

std::string TQTLSSession::protocolVersion() const { return SSL_get_version(_state->ssl); }

bool TQTLSSession::certificateRejected() const { return _state->rejected; }

namespace {
// The server's certificate. A handshake that failed verification keeps the
// chain the server sent (its own certificate first) but not the peer
// certificate.
X509* serverCertificate(SSL* ssl) {
  // Both lookups return borrowed pointers that live as long as the session; callers must not free
  // them.
  X509* certificate = SSL_get0_peer_certificate(ssl);
  if (!certificate) {
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
    if (chain && sk_X509_num(chain) > 0) certificate = sk_X509_value(chain, 0);
  }
  return certificate;
}

std::string oneLineName(const X509_NAME* name) {
  if (!name) return {};
  BIO* out = BIO_new(BIO_s_mem());
  if (!out) return {};
  std::string text;
  // RFC 2253 order and escaping, UTF-8 kept as it is (no control characters).
  if (X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) >= 0) {
    char* data = nullptr;
    long length = BIO_get_mem_data(out, &data);
    // The data lies inside the memory BIO, so it is copied before BIO_free.
    if (data && length > 0) text.assign(data, static_cast<size_t>(length));
  }
  BIO_free(out);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}
}  // namespace

std::string TQTLSSession::peerSubject() const {
  X509* certificate = serverCertificate(_state->ssl);
  return certificate ? oneLineName(X509_get_subject_name(certificate)) : std::string();
}

std::string TQTLSSession::peerIssuer() const {
  X509* certificate = serverCertificate(_state->ssl);
  return certificate ? oneLineName(X509_get_issuer_name(certificate)) : std::string();
}

// Hashes the whole encoded certificate, so a renewed one has a new fingerprint even with the same
// key. It also works after a refused handshake if the server's chain was kept; without a
// certificate it is empty.
std::string TQTLSSession::peerFingerprint() const {
  X509* certificate = serverCertificate(_state->ssl);
  if (!certificate) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return {};
  return hex(digest, length);
}

}  // namespace tq
