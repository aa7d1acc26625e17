#include "foundation/PlistValue.h"

#include "foundation/TQException.h"

namespace tq {

namespace {
[[noreturn]] void mismatch(const char* wanted) {
  TQException::raise(kInternalInconsistencyException, "PlistValue: value is not %s", wanted);
}
}  // namespace

const std::string& PlistValue::string() const {
  if (auto* s = std::get_if<std::string>(&_value)) return *s;
  mismatch("a string");
}
const std::string& PlistValue::dataBytes() const {
  if (auto* d = std::get_if<Data>(&_value)) return d->bytes;
  mismatch("data");
}
const PlistValue::Array& PlistValue::array() const {
  if (auto* a = std::get_if<Array>(&_value)) return *a;
  mismatch("an array");
}
PlistValue::Array& PlistValue::array() {
  if (auto* a = std::get_if<Array>(&_value)) return *a;
  mismatch("an array");
}
const PlistValue::Dictionary& PlistValue::dictionary() const {
  if (auto* d = std::get_if<Dictionary>(&_value)) return *d;
  mismatch("a dictionary");
}
PlistValue::Dictionary& PlistValue::dictionary() {
  if (auto* d = std::get_if<Dictionary>(&_value)) return *d;
  mismatch("a dictionary");
}

const PlistValue* PlistValue::find(const std::string& key) const {
  auto* d = std::get_if<Dictionary>(&_value);
  if (!d) return nullptr;
  auto it = d->find(key);
  return it == d->end() ? nullptr : &it->second;
}

std::optional<std::string> PlistValue::stringForKey(const std::string& key) const {
  const PlistValue* v = find(key);
  if (!v || !v->isString()) return std::nullopt;
  return v->string();
}

}  // namespace tq
