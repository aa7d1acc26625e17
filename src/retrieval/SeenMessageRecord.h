// The durable record of the messages of one server account that are already
// stored, so that a fetch that keeps mail on the server retrieves each
// message once: a message is named by its identity (POP3: its UIDL; IMAP4:
// UIDVALIDITY and UID; IMAP2: arrival time and size; POP2: size and MD5 of
// its bytes), and a fetch skips every message whose identity is here. A
// fetch stores in parts; before a part is appended to the destination
// mailbox the record journals it (the identities, the destination file,
// its size before the append, where the part starts and how long it is),
// and once the append is fsynced the identities join the record and the
// journal is cleared. A fetch cut short (kill -9) leaves the journal; the
// next fetch resolves it first: an append that finished completes the
// record, one cut short is cut back, so nothing is stored twice and nothing
// is lost (the server deletes a message only after it is in the record).
//
// The file lives beside the account's other state, under the per-user
// resource directory ("SeenMessages/<protocol>_<user>@<host>_<port>", every
// part escaped so that no two accounts share a file and no name leaves the
// directory). It is a text file, mode 0600, always rewritten whole into a
// new file that is fsynced and renamed over the old one; it is read with
// O_NOFOLLOW and never written through a symbolic link (a link found there
// is reported and left alone). Lines: a first line naming the format, then
// "seen ID" per stored message, and while a part is on its way "pending
// PATH SIZE START LENGTH" and "part ID" lines; identities and the path are
// escaped (%XX for blanks, control and non-ASCII bytes and "%").
//
// A record is a value owned by its user (the account's mail source), used
// by one thread at a time. Failures come back as false with a reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace mirabox {

class HostObject;

class SeenMessageRecord {
 public:
  // A part of a fetch on its way to the destination.
  struct Pending {
    std::vector<std::string> identities;
    std::string destination;  // the mailbox file appended to
    uint64_t sizeBefore = 0;  // its size before the append: what a cut-back restores
    uint64_t start = 0;       // where the part's bytes begin (after a line feed the append may add)
    uint64_t length = 0;      // how many bytes the part is
  };

  // What resolving a journal found.
  enum class Resolution {
    None,            // there was no journal
    Completed,       // the append had finished: its identities are recorded now
    CutBack,         // the append was cut short: the destination is back at its old size
    NothingWritten,  // the destination never got the part
    Unclear,         // the destination changed in another way: left alone, the part's messages are fetched again
  };

  explicit SeenMessageRecord(std::string path);

  // The record file of an account (its port as the host has it now).
  static std::string pathForHost(const HostObject& host);
  // One name part made safe: letters, digits, ".", "-", "@" and "+" stay,
  // every other byte becomes %XX.
  static std::string escapedName(std::string_view text);

  const std::string& path() const { return _path; }

  // Reads the file; a missing one is an empty record. False (with *why)
  // when it cannot be read, is not a regular file, or is damaged.
  bool load(std::string* why);
  // Writes the record as it is now (creating its directory, mode 0700).
  bool save(std::string* why);

  bool contains(const std::string& identity) const { return _seen.count(identity) != 0; }
  size_t count() const { return _seen.size(); }
  // Keeps only the identities the server still lists; true when any was
  // forgotten (the record then wants saving).
  bool forgetAllBut(const std::vector<std::string>& listed);
  bool isDirty() const { return _dirty; }
  // Forgets these identities (messages deleted at the server).
  void forget(const std::vector<std::string>& identities);

  // The journal: written (and saved) before a part is appended, then
  // committed (its identities recorded, saved) once the append is on disk.
  bool beginPart(Pending pending, std::string* why);
  bool commitPart(std::string* why);
  // Records identities at once (a part that needed no append) and saves.
  bool recordIdentities(const std::vector<std::string>& identities, std::string* why);
  // Forgets the journal without recording anything (the append failed and
  // was cut back).
  bool dropPart(std::string* why);
  const std::optional<Pending>& pending() const { return _pending; }

  // Looks at the destination of a journal left by a fetch that did not end
  // and completes the record or cuts the destination back (see Resolution);
  // the record is saved. False (with *why) when the record cannot be saved
  // or the destination cannot be cut back.
  bool resolvePending(Resolution* resolution, std::string* why);

 private:
  std::string _path;
  std::unordered_set<std::string> _seen;
  std::optional<Pending> _pending;
  bool _dirty = false;
};

}  // namespace mirabox
