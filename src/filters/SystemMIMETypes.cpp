/*
 * Finds the MIME type of a file extension in a map filled from two text files. Both readers insert
 * with emplace, which keeps an entry already there, so reading order is precedence: the glob list
 * before the plain list, and earlier lines before later ones. One lookup keeps its map for the
 * life of the process, the other builds a new one on each call. Keys are stored in lower case and
 * looked up as given.
 */
#include "filters/SystemMIMETypes.h"

#include <map>
#include <mutex>
#include <sstream>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"

namespace mirabox {
namespace {

using Table = std::map<std::string, std::string>;

// "weight:type:*.ext[:flags]" lines; the first (highest-weighted: the file
// is sorted by weight) entry of an extension wins.
void readGlobs2(const std::string& path, Table& table) {
  std::string text;
  if (!tq::FileManager::readFile(path, text)) return;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto first = line.find(':');
    auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    // "50:text/plain:*.txt" has its colons at 2 and 13, which gives "text/plain" and "*.txt".
    std::string type = line.substr(first + 1, second - first - 1);
    std::string glob = line.substr(second + 1);
    if (auto flags = glob.find(':'); flags != std::string::npos) glob.resize(flags);
    if (glob.size() < 3 || glob.compare(0, 2, "*.") != 0) continue;
    std::string ext = glob.substr(2);
    // "*.tar.gz" is kept under "tar.gz"; a pattern with further wildcards has no fixed extension
    // to look up.
    if (ext.find_first_of("*?[]") != std::string::npos) continue;
    table.emplace(tq::lowercase(ext), type);
  }
}

// "type ext ext ..." lines.
void readMimeTypes(const std::string& path, Table& table) {
  std::string text;
  if (!tq::FileManager::readFile(path, text)) return;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string type, ext;
    if (!(words >> type)) continue;
    while (words >> ext) table.emplace(tq::lowercase(ext), type);
  }
}

Table readTable(const std::string& globs2, const std::string& mimeTypes) {
  Table table;
  readGlobs2(globs2, table);
  readMimeTypes(mimeTypes, table);
  return table;
}

}  // namespace

std::optional<std::string> SystemMIMETypes::typeForExtension(const std::string& extension) {
  static std::once_flag once;
  static const Table* table = nullptr;
  // Threads arriving during the first call wait for the map. Afterwards it is only read, so the
  // lookup needs no lock, and it is never deleted, so late callers still find it.
  std::call_once(once, [] { table = new Table(readTable("/usr/share/mime/globs2", "/etc/mime.types")); });
  auto it = table->find(extension);
  if (it == table->end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> SystemMIMETypes::typeForExtensionInFiles(const std::string& extension,
                                                                    const std::string& globs2,
                                                                    const std::string& mimeTypes) {
  Table table = readTable(globs2, mimeTypes);
  auto it = table.find(extension);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace mirabox
