// Writes objects as a Mirabox archive: the system's own archive format, an
// ASCII property list whose root records the format, the version of every
// archived class (once per class, as the decoder asks for it) and an array
// of objects, each its class name and its values in the order the class
// wrote them. Integers are written as decimal text, byte strings as strings,
// data as data, dictionaries as dictionaries; the decoder (TQUnarchiver)
// checks every value against the type it asks for.
//
//   // Mirabox archive
//   {
//       TQArchiveFormat = MiraboxArchive;
//       TQArchiveFormatVersion = 1;
//       TQClassVersions = { HostObject = 4; };
//       TQRootObject = ( { TQClass = HostObject; TQValues = ( ... ); } );
//   }
//
// The archiver owns what it has been given; archive() returns the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/PlistValue.h"

namespace tq {

inline constexpr const char* kArchiveFormatKey = "TQArchiveFormat";
inline constexpr const char* kArchiveFormatName = "MiraboxArchive";
inline constexpr const char* kArchiveFormatVersionKey = "TQArchiveFormatVersion";
inline constexpr const char* kArchiveClassVersionsKey = "TQClassVersions";
inline constexpr const char* kArchiveRootObjectKey = "TQRootObject";
inline constexpr const char* kArchiveClassKey = "TQClass";
inline constexpr const char* kArchiveValuesKey = "TQValues";

class TQArchiver {
 public:
  // Starts the next object of the root array. A class's version is recorded
  // by its first object.
  void beginObject(const std::string& className, int version);
  void encodeCString(std::string_view bytes);  // a NUL-terminated 8-bit string
  void encodeInt32(int32_t value);
  void encodeData(std::string_view bytes);
  // A fixed-size byte array (its size is the decoder's to know).
  void encodeBytes(std::string_view bytes);
  void encodeString(std::string_view text);
  void encodeDictionary(const PlistValue::Dictionary& dictionary);
  void endObject();

  // The archive's text; an empty root array when no object was written.
  std::string archive() const;

 private:
  PlistValue::Dictionary _classVersions;
  PlistValue::Array _objects;
  PlistValue::Array _values;
  std::string _className;
  bool _inObject = false;
};

}  // namespace tq
