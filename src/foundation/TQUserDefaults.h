// The shared user defaults of the system. On first use it takes the command
// line's arguments as the argument domain, inserts the volatile domain
// "TQRegistrationDomain" before the registration domain and fills it with the
// main bundle's expanded "Defaults" directives. Adds colour and font values.
#pragma once

#include <string>

#include "foundation/PlistValue.h"
#include "foundation/UserDefaults.h"

namespace tq {

struct TQColor {
  double red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const TQColor&) const = default;
  // "%.6f %.6f %.6f %.6f"
  std::string description() const;
  static TQColor fromString(const std::string& s);
};

struct TQFont {
  std::string name;
  double size = 0;
  bool operator==(const TQFont&) const = default;
  // "%@ %.1f"
  std::string description() const;
  static TQFont fromString(const std::string& s);
};

inline constexpr const char* kTQRegistrationDomain = "TQRegistrationDomain";

class TQUserDefaults : public UserDefaults {
 public:
  using UserDefaults::UserDefaults;

  static TQUserDefaults& standardUserDefaults();
  // Drops the shared object so that the next use builds it again (tests that
  // change $HOME or the arguments between cases).
  static void resetStandardUserDefaults();

  // Expands "$(HOME)" and its siblings in every string value, after merging
  // the "LinuxDefaults" sub-dictionary over the top level.
  static PlistValue::Dictionary expandDefaults(const PlistValue::Dictionary& defaults);
  // Merges a bundle's "Defaults" directives into "TQRegistrationDomain".
  void registerBundleDefaults(const PlistValue::Dictionary& defaults);

  std::optional<TQColor> colorForKey(const std::string& key) const;
  void setColor(const TQColor& color, const std::string& key);
  std::optional<TQFont> fontForKey(const std::string& key) const;
  void setFont(const TQFont& font, const std::string& key);
};

}  // namespace tq
