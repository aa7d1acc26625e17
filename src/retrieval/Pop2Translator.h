// The translator for the Post Office Protocol version 2 (RFC 937): HELO
// with the user name and password (whose reply "#n" gives the message
// count), then per message READ n ("=length"), RETR (exactly that many
// bytes) and an acknowledgement, and QUIT. POP2 cannot list headers, and
// the server knows no names for its messages.
//
// A retrieval acknowledges every message with ACKS, so the server keeps
// it: the framework stores what was fetched in the destination only when
// the whole transaction is over. A message is named by its size and digest,
// so the seen-message record keeps a message fetched once from being stored
// again (POP2 has no listing: every message is read). Deletion is the
// framework's deletion
// transaction afterwards, for the numbers the retrieval handed out: each
// message is read again and removed with ACKD only when its bytes are the
// ones stored before (an MD5 digest of them is kept per number); any other
// message is kept with ACKS and its deletion fails.
//
// HELO carries the password in plain text, so it goes only over TLS, to a
// server on loopback, or to a host whose "AllowPlaintextLogin" allows it.
//
// One dialogue at a time; made by translatorForHost and shared like every
// translator.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "retrieval/ProtocolTranslator.h"

namespace mirabox {

class Pop2Translator : public ProtocolTranslator {
 public:
  // The longest message accepted from a READ reply.
  static constexpr uint64_t kMaximumMessageLength = 256ull * 1024 * 1024;
  // The most messages a mailbox is believed to hold (POP2 cannot list them).
  static constexpr int kMaximumMessages = 1000000;

  // "POP2", port 109 (the default "POP2"), no implicit TLS port.
  static TranslatorClass translatorClass();

  std::string protocol() const override { return "POP2"; }

  std::shared_ptr<Header> mailHeaderAtIndex(int number) override;
  std::optional<std::vector<std::shared_ptr<Header>>> retrieveHeadersFrom(
      const std::shared_ptr<HostObject>& host) override;
  bool deleteMessageAtIndex(int number) override;
  bool retrieveMessageAtIndex(int number) override;
  int numberOfMessages() override;
  bool logOut() override;
  bool userLogin() override;
  bool passwordLogin() override;
  bool negotiateSecurity() override;
  void willRetrieveMessages(const std::vector<int>& numbers) override;
  // A message is told apart by its size and the MD5 digest of its bytes,
  // known once it was read: "SIZE/DIGEST".
  std::string identityOfRetrievedMessage(int number) override;
  bool namesMessagesWhenRetrieved() const override { return true; }

  // A reply that does not begin with "-".
  static bool isAcceptable(std::string_view line) { return !line.empty() && line[0] != '-'; }

 private:
  enum class Read { Message, Refused, Failed };
  // READ and RETR of one message into *bytes.
  Read readMessage(int number, std::string* bytes);
  // Sends ACKS or ACKD and reads the reply.
  bool acknowledge(bool deleteIt);
  // The text of a reply without its first character and line end, made printable.
  static std::string replyText(std::string_view line);

  uint32_t _numberOfMessages = 0;
  // Digests of the messages of the last retrieval, and their sizes, by number.
  std::map<int, std::string> _retrievedDigests;
  std::map<int, uint64_t> _retrievedSizes;
};

}  // namespace mirabox
