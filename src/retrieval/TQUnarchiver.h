// Reads a Mirabox archive written by TQArchiver: the versions recorded for
// each class and the root array's objects, value by value in the order they
// were written. Every fault (text that is not an archive, a missing value,
// a value of the wrong type, an integer out of range) raises
// NSInternalInconsistencyException with a reason that names the object and
// the value; nothing is guessed. Results are values owned by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/PlistValue.h"

namespace tq {

class TQUnarchiver {
 public:
  // Raises when the text is not a Mirabox archive.
  explicit TQUnarchiver(std::string_view text);

  // The version recorded for a class; nothing when the archive holds none.
  std::optional<int> versionForClassName(const std::string& className) const;
  size_t objectCount() const { return _objects.size(); }
  // The class name of object index.
  std::string classNameOfObject(size_t index) const;

  // Decodes object index, which must be of the named class.
  void beginObject(size_t index, const std::string& className);
  std::string decodeCString();
  int32_t decodeInt32();
  std::string decodeData();
  // A fixed-size byte array of exactly count bytes.
  std::string decodeBytes(size_t count);
  std::string decodeString();
  PlistValue::Dictionary decodeDictionary();
  // Raises when values are left over.
  void endObject();

 private:
  const PlistValue& nextValue(const char* type);
  [[noreturn]] void raiseBadValue(const char* type) const;

  PlistValue::Dictionary _classVersions;
  PlistValue::Array _objects;
  const PlistValue::Array* _values = nullptr;
  std::string _className;
  size_t _objectIndex = 0;
  size_t _valueIndex = 0;
};

}  // namespace tq
