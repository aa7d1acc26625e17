// What every body can do with its content: uudecode it, uuencode its file,
// write it out.
#include "message/Body.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/FileDescriptor.h"
#include "foundation/FileManager.h"
#include "foundation/TQException.h"
#include "message/TQUUCoder.h"

namespace mirabox {

Body::~Body() = default;

// A body without text is handed on as empty text. The name answered is the one
// uudecodeStringWithDestinationPath returns.
std::string Body::uudecodeWithDestinationPath(const std::string& destinationPath) {
  auto text = stringValue();
  return uudecodeStringWithDestinationPath(text ? *text : std::string(), destinationPath);
}

// The content is replaced last: when encoding raises or the written file cannot be read back, this
// body keeps what it had. The encoded file is left at destinationPath.
void Body::uuencodeWithDestinationPath(const std::string& destinationPath, const std::string& filename) {
  auto source = path();
  if (!source)
    tq::TQException::raise(tq::kInvalidArgumentException, "%s %s: body has no file", "Body",
                           "uuencodeWithDestinationPath");
  TQUUCoder::defaultCoder().uuencodeWithPathFilenameDestinationPath(*source, filename, destinationPath);
  std::string contents, reason;
  if (!tq::FileManager::readFile(destinationPath, contents, &reason))
    tq::TQException::raise(tq::kInternalInconsistencyException, "%s %s: %s", "Body", "uuencodeWithDestinationPath",
                           reason.c_str());
  setDataValue(std::move(contents));
}

bool Body::writeToFile(const std::string& path, bool atomically) {
  auto data = dataValue();
  if (!data) return false;
  if (atomically) return tq::FileManager::writeFileAtomically(path, *data, 0600);
  tq::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return false;
  bool ok = tq::FileManager::writeAll(fd.get(), *data);
  // close() stands first so that the descriptor is closed after a failed write too; an error
  // reported only at close makes the result false as well.
  return fd.close() && ok;
}

}  // namespace mirabox
