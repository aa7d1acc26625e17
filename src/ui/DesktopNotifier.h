// The new-mail notice: a desktop notification over D-Bus
// (org.freedesktop.Notifications). Where there is no session bus or no
// notification service, nothing is shown and nothing fails.
#pragma once

#include <string>

namespace mirabox::ui {

class DesktopNotifier {
 public:
  // Whether a notification service answers on the session bus.
  static bool available();
  // Sends the notice without waiting for the service; false when none.
  static bool notify(const std::string& summary, const std::string& body);
};

}  // namespace mirabox::ui
