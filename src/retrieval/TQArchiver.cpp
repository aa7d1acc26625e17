#include "retrieval/TQArchiver.h"

#include "foundation/PlistSerialization.h"
#include "foundation/TQException.h"

namespace tq {

void TQArchiver::beginObject(const std::string& className, int version) {
  if (_inObject)
    TQException::raise(kInternalInconsistencyException, "[%s %s]: assertion failed: %s, %s:%d", "TQArchiver",
                       "beginObject:", "!_inObject", "TQArchiver.cpp", __LINE__);
  _inObject = true;
  _className = className;
  _values.clear();
  if (!_classVersions.count(className)) _classVersions[className] = PlistValue(std::to_string(version));
}

void TQArchiver::encodeCString(std::string_view bytes) {
  // A C string ends at its first NUL.
  _values.emplace_back(std::string(bytes.substr(0, bytes.find('\0'))));
}

void TQArchiver::encodeInt32(int32_t value) { _values.emplace_back(std::to_string(value)); }

void TQArchiver::encodeData(std::string_view bytes) { _values.push_back(PlistValue::data(std::string(bytes))); }

void TQArchiver::encodeBytes(std::string_view bytes) { encodeData(bytes); }

void TQArchiver::encodeString(std::string_view text) { _values.emplace_back(std::string(text)); }

void TQArchiver::encodeDictionary(const PlistValue::Dictionary& dictionary) { _values.emplace_back(dictionary); }

void TQArchiver::endObject() {
  if (!_inObject)
    TQException::raise(kInternalInconsistencyException, "[%s %s]: assertion failed: %s, %s:%d", "TQArchiver",
                       "endObject", "_inObject", "TQArchiver.cpp", __LINE__);
  PlistValue::Dictionary object;
  object[kArchiveClassKey] = PlistValue(_className);
  object[kArchiveValuesKey] = PlistValue(std::move(_values));
  _objects.emplace_back(std::move(object));
  _values = {};
  _inObject = false;
}

std::string TQArchiver::archive() const {
  PlistValue::Dictionary root;
  root[kArchiveFormatKey] = PlistValue(kArchiveFormatName);
  root[kArchiveFormatVersionKey] = PlistValue("1");
  root[kArchiveClassVersionsKey] = PlistValue(_classVersions);
  root[kArchiveRootObjectKey] = PlistValue(_objects);
  return "// Mirabox archive\n" + PlistSerialization::write(PlistValue(std::move(root))) + "\n";
}

}  // namespace tq
