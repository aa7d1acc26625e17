// One TLS client session (OpenSSL 3) on a connected, non-blocking socket.
// It verifies what the connection needs verified: TLS 1.2 or later, the
// server's chain against the system's trust store (plus a per-host CA file
// when one is given) and its host name or IP address, with SNI for names.
// A pinned SHA-256 certificate fingerprint replaces the chain check: the
// server's certificate must then match it exactly, whoever signed it.
//
// The session writes through its own BIO that sends with MSG_NOSIGNAL, so a
// peer that went away never raises SIGPIPE. Each I/O step is non-blocking
// and says what it waits for; the owner (TQPortHandler) polls the socket
// with its deadline. The session does not own the socket.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tq {

struct TQTLSOptions {
  std::string caFile;             // PEM file of further trust anchors; empty for none
  std::string pinnedFingerprint;  // SHA-256 of the DER certificate in hex; empty for none
};

class TQTLSSession {
 public:
  enum class IO { Done, WantRead, WantWrite, Closed, Failed };

  // Null, with *error set, when the options cannot be used (unreadable CA
  // file, malformed fingerprint).
  static std::unique_ptr<TQTLSSession> make(int socket, const std::string& host, const TQTLSOptions& options,
                                            std::string* error);
  ~TQTLSSession();
  TQTLSSession(const TQTLSSession&) = delete;
  TQTLSSession& operator=(const TQTLSSession&) = delete;

  // One handshake step; repeat after polling while it wants to read or
  // write. Done means the handshake finished and the server passed every
  // check; Failed sets *error to why it did not.
  IO handshake(std::string* error);
  IO read(char* buffer, size_t capacity, size_t* received, std::string* error);
  IO write(const char* bytes, size_t length, size_t* written, std::string* error);
  // Decrypted bytes wait to be read (a poll of the socket would not show them).
  bool hasPendingBytes() const;
  // Sends close_notify without waiting for the answer.
  void shutdown();

  std::string protocolVersion() const;
  // SHA-256 of the server's certificate, lower-case hex without colons;
  // also after a handshake that refused the certificate.
  std::string peerFingerprint() const;
  // The subject and the issuer of the server's certificate, one line each
  // in the RFC 2253 form ("CN=imap.example.org,O=Example"); empty when there
  // is none. Also after a refused handshake.
  std::string peerSubject() const;
  std::string peerIssuer() const;
  // The handshake failed because the certificate was not trusted or did not
  // match the pinned fingerprint.
  bool certificateRejected() const;

  // A fingerprint in any common form (with or without colons or spaces, any
  // case) as 64 lower-case hex digits; empty when it is not one.
  static std::string normalizedFingerprint(std::string_view text);

 private:
  IO outcome(int result, bool reading, std::string* error) const;
  TQTLSSession() = default;
  bool checkPeer(std::string* error);

  struct State;
  std::unique_ptr<State> _state;
};

}  // namespace tq
