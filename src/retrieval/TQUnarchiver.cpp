#include "retrieval/TQUnarchiver.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "foundation/PlistSerialization.h"
#include "foundation/TQException.h"
#include "retrieval/TQArchiver.h"

namespace tq {

namespace {

std::optional<long long> strictInteger(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return std::nullopt;
  errno = 0;
  long long v = strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return v;
}

}  // namespace

TQUnarchiver::TQUnarchiver(std::string_view text) {
  PlistError error;
  auto root = PlistSerialization::read(text, &error);
  if (!root)
    TQException::raise(kInternalInconsistencyException, "The file is not a Mirabox archive: %s",
                       error.message().c_str());
  if (!root->isDictionary() || root->stringForKey(kArchiveFormatKey) != std::string(kArchiveFormatName))
    TQException::raise(kInternalInconsistencyException, "The file is not a Mirabox archive: it does not say %s = %s",
                       kArchiveFormatKey, kArchiveFormatName);
  auto format = root->stringForKey(kArchiveFormatVersionKey);
  if (!format || strictInteger(*format) != 1)
    TQException::raise(kInternalInconsistencyException, "Unsupported Mirabox archive format version (%s)",
                       format ? format->c_str() : "none");
  const PlistValue* versions = root->find(kArchiveClassVersionsKey);
  const PlistValue* objects = root->find(kArchiveRootObjectKey);
  if (!versions || !versions->isDictionary() || !objects || !objects->isArray())
    TQException::raise(kInternalInconsistencyException, "The Mirabox archive lacks its %s or its %s",
                       kArchiveClassVersionsKey, kArchiveRootObjectKey);
  _classVersions = versions->dictionary();
  _objects = objects->array();
  for (size_t i = 0; i < _objects.size(); ++i) {
    const PlistValue& o = _objects[i];
    const PlistValue* values = o.find(kArchiveValuesKey);
    if (!o.stringForKey(kArchiveClassKey) || !values || !values->isArray())
      TQException::raise(kInternalInconsistencyException, "Object %zu of the Mirabox archive is malformed", i + 1);
  }
}

std::optional<int> TQUnarchiver::versionForClassName(const std::string& className) const {
  auto it = _classVersions.find(className);
  if (it == _classVersions.end() || !it->second.isString()) return std::nullopt;
  auto v = strictInteger(it->second.string());
  if (!v || *v < INT_MIN || *v > INT_MAX) return std::nullopt;
  return static_cast<int>(*v);
}

std::string TQUnarchiver::classNameOfObject(size_t index) const {
  return index < _objects.size() ? _objects[index].stringForKey(kArchiveClassKey).value_or("") : std::string();
}

void TQUnarchiver::beginObject(size_t index, const std::string& className) {
  if (index >= _objects.size())
    TQException::raise(kRangeException, "%s %s: index (%zu) beyond bounds (%zu)", "TQUnarchiver", "beginObject:", index,
                       _objects.size());
  if (classNameOfObject(index) != className)
    TQException::raise(kInternalInconsistencyException, "Object %zu of the archive is a %s, not a %s", index + 1,
                       classNameOfObject(index).c_str(), className.c_str());
  _objectIndex = index;
  _className = className;
  _values = &_objects[index].find(kArchiveValuesKey)->array();
  _valueIndex = 0;
}

void TQUnarchiver::raiseBadValue(const char* type) const {
  TQException::raise(kInternalInconsistencyException, "Value %zu of %s %zu in the archive is missing or not %s",
                     _valueIndex + 1, _className.c_str(), _objectIndex + 1, type);
}

const PlistValue& TQUnarchiver::nextValue(const char* type) {
  if (!_values)
    TQException::raise(kInternalInconsistencyException, "[%s %s]: assertion failed: %s, %s:%d", "TQUnarchiver",
                       "decode", "beginObject", "TQUnarchiver.cpp", __LINE__);
  if (_valueIndex >= _values->size()) raiseBadValue(type);
  return (*_values)[_valueIndex];
}

std::string TQUnarchiver::decodeCString() {
  const PlistValue& v = nextValue("a string");
  if (!v.isString() || v.string().find('\0') != std::string::npos) raiseBadValue("a string");
  ++_valueIndex;
  return v.string();
}

int32_t TQUnarchiver::decodeInt32() {
  const PlistValue& v = nextValue("a 32-bit integer");
  std::optional<long long> n = v.isString() ? strictInteger(v.string()) : std::nullopt;
  if (!n || *n < INT32_MIN || *n > INT32_MAX) raiseBadValue("a 32-bit integer");
  ++_valueIndex;
  return static_cast<int32_t>(*n);
}

std::string TQUnarchiver::decodeData() {
  const PlistValue& v = nextValue("data");
  if (!v.isData()) raiseBadValue("data");
  ++_valueIndex;
  return v.dataBytes();
}

std::string TQUnarchiver::decodeBytes(size_t count) {
  const PlistValue& v = nextValue("a byte array");
  if (!v.isData() || v.dataBytes().size() != count) raiseBadValue("a byte array of the expected size");
  ++_valueIndex;
  return v.dataBytes();
}

std::string TQUnarchiver::decodeString() {
  const PlistValue& v = nextValue("a string");
  if (!v.isString()) raiseBadValue("a string");
  ++_valueIndex;
  return v.string();
}

PlistValue::Dictionary TQUnarchiver::decodeDictionary() {
  const PlistValue& v = nextValue("a dictionary");
  if (!v.isDictionary()) raiseBadValue("a dictionary");
  ++_valueIndex;
  return v.dictionary();
}

void TQUnarchiver::endObject() {
  if (_values && _valueIndex != _values->size())
    TQException::raise(kInternalInconsistencyException, "%s %zu in the archive has %zu values, more than expected",
                       _className.c_str(), _objectIndex + 1, _values->size());
  _values = nullptr;
}

}  // namespace tq
