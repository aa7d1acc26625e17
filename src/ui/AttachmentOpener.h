// Opens a saved attachment with the desktop's application for its type.
// Anything that could run — an executable type, a script, a .desktop
// launcher, a file with an execute bit — is never handed to the desktop to
// open: the user is asked first and, on consent, only the folder holding
// the file is shown. Main thread.
#pragma once

#include <functional>
#include <string>

namespace mirabox::ui {

class AttachmentOpener {
 public:
  // Whether the file could run a program when opened.
  static bool couldRun(const std::string& path);
  // Asks (for what could run) and opens. The question goes through the
  // alert service; the opening through the opener (QDesktopServices by
  // default, replaced by tests).
  static void open(const std::string& path);
  static void setOpener(std::function<void(const std::string& url)> opener);
};

}  // namespace mirabox::ui
