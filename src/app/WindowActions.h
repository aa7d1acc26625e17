// What the controller asks of the window system. The desktop program
// implements it with real windows; the command-line driver uses
// HeadlessWindowActions, which has no composers and no windows to open.
#pragma once

namespace mirabox {

class WindowActions {
 public:
  virtual ~WindowActions() = default;
  // composeWindowsAllCleanAndCanTerminateForcingSave:
  virtual bool composeWindowsAllCleanAndCanTerminate(bool forcingSave) = 0;
  virtual void openMailboxes() {}
  virtual void displayPreferences() {}
  virtual void displayAddressBook() {}
  virtual void composeNewMessage() {}
  virtual void loadHostInspector() {}
  virtual void loadInfoPanel() {}
  virtual void sendSuggestion() {}
};

class HeadlessWindowActions : public WindowActions {
 public:
  bool composeWindowsAllCleanAndCanTerminate(bool) override { return true; }
};

}  // namespace mirabox
