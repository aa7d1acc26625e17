// The writing operations on a mailbox file, each one whole or not at all:
// an append that is truncated back to the old size when any write fails,
// and a rewrite that builds the complete new file beside the old one (same
// directory, O_EXCL, the old file's mode, fsync) and puts it in place with
// one rename, so that a crash at any moment leaves the old file or the new
// one. Also the identity of a file (device, inode, size, modification
// time) by which a repository notices that someone else changed it.
// Values only; every descriptor opened here is closed before returning.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirabox {

class MboxFile {
 public:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t size = 0;
    int64_t mtimeSeconds = 0;
    long mtimeNanoseconds = 0;
    mode_t mode = 0;
    bool operator==(const Identity& o) const {
      return device == o.device && inode == o.inode && size == o.size && mtimeSeconds == o.mtimeSeconds &&
             mtimeNanoseconds == o.mtimeNanoseconds;
    }
    static Identity ofStat(const struct stat& st);
  };

  // One piece of a rewritten file: a range of the old file, or bytes.
  struct Piece {
    bool fromFile = true;
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string bytes;
    static Piece range(uint64_t offset, uint64_t length) { return Piece{true, offset, length, {}}; }
    static Piece literal(std::string bytes) { return Piece{false, 0, 0, std::move(bytes)}; }
  };

  // Nothing when the file cannot be examined (errno tells why).
  static std::optional<Identity> identityOfPath(const std::string& path);

  struct AppendResult {
    uint64_t oldSize = 0;         // where the appended bytes begin (after the added line feed)
    bool addedLineFeed = false;   // the file did not end with one, so one was written first
    Identity after;
  };
  // Told, before anything is written, the file's size, where the bytes will
  // begin and how many they are (a journal of the append); false (with the
  // reason) stops the append before it writes.
  using AppendJournal = std::function<bool(uint64_t sizeBefore, uint64_t start, uint64_t length, std::string* why)>;
  // Appends bytes (creating the file with mode 0600 when it is missing),
  // first a line feed when the file is not empty and does not end with one;
  // then fsync. On failure the file is cut back to its old size.
  static bool append(const std::string& path, std::string_view bytes, AppendResult* result, std::string* reason,
                     const AppendJournal& journal = nullptr);

  // Builds the new file from pieces of the current one and moves it over
  // path. When expected is given and the file is no longer that file, it
  // refuses before writing anything.
  // *failedPiece receives the index of the piece whose copy failed (or
  // pieces.size() when another step did).
  static bool rewrite(const std::string& path, const std::vector<Piece>& pieces, const Identity* expected,
                      Identity* after, std::string* reason, size_t* failedPiece = nullptr);
  // Writes bytes as the whole new content the same way (the table of
  // contents uses it); mode applies when the file does not exist yet.
  static bool replaceContents(const std::string& path, std::string_view bytes, mode_t mode, std::string* reason);

  // Removes what rewrites of files in the directory of path left behind
  // when their process was killed: ".NAME.PID.XXXXXXXX.tmp" files whose
  // process no longer runs.
  static void removeAbandonedTemporaries(const std::string& path);

  // Reads exactly length bytes at offset.
  static bool readRange(const std::string& path, uint64_t offset, uint64_t length, std::string& out,
                        std::string* reason);

  // Tests stop or fail a write between its steps through this hook, which
  // gets the step's name ("created", "piece" before each piece, "written",
  // "synced", "renamed"; "appended" in an append; "table" and "table
  // written" around a table of contents) and answers false to make that
  // step fail as if the disk had refused it.
  static void setFaultHook(std::function<bool(const char* step)> hook);
  static bool fault(const char* step);

 private:
  static bool writeNewFile(const std::string& path, const std::vector<Piece>& pieces, int sourceFd,
                           const struct stat* original, mode_t mode, Identity* after, std::string* reason,
                           size_t* failedPiece);
};

}  // namespace mirabox
