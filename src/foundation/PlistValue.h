// A property-list value: a string, data (bytes), an array or a dictionary.
// Values are plain copyable C++ values; dictionaries keep their keys sorted so
// that what is written is stable from one run to the next.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tq {

class PlistValue {
 public:
  struct Data {
    std::string bytes;
    bool operator==(const Data&) const = default;
  };
  using Array = std::vector<PlistValue>;
  using Dictionary = std::map<std::string, PlistValue>;

  PlistValue() : _value(std::string()) {}
  PlistValue(std::string s) : _value(std::move(s)) {}
  PlistValue(const char* s) : _value(std::string(s)) {}
  PlistValue(Data d) : _value(std::move(d)) {}
  PlistValue(Array a) : _value(std::move(a)) {}
  PlistValue(Dictionary d) : _value(std::move(d)) {}

  static PlistValue data(std::string bytes) { return PlistValue(Data{std::move(bytes)}); }

  bool isString() const { return std::holds_alternative<std::string>(_value); }
  bool isData() const { return std::holds_alternative<Data>(_value); }
  bool isArray() const { return std::holds_alternative<Array>(_value); }
  bool isDictionary() const { return std::holds_alternative<Dictionary>(_value); }

  // Accessors raise NSInternalInconsistencyException on a kind mismatch.
  const std::string& string() const;
  const std::string& dataBytes() const;
  const Array& array() const;
  Array& array();
  const Dictionary& dictionary() const;
  Dictionary& dictionary();

  // Dictionary lookup; nullptr when this is not a dictionary or lacks the key.
  const PlistValue* find(const std::string& key) const;
  // The string under key, or nothing.
  std::optional<std::string> stringForKey(const std::string& key) const;

  bool operator==(const PlistValue& other) const { return _value == other._value; }

  // The ASCII property-list text of this value (defined in
  // PlistSerialization.cpp, beside the writer).
  std::string description() const;

 private:
  std::variant<std::string, Data, Array, Dictionary> _value;
};

}  // namespace tq
