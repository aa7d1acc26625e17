// What the desktop program's windows (the message list windows and the
// mailbox browser window) ask of the application that made them: the
// mailbox browser, the icon, the other message list windows, opening
// mailboxes, composing, the find panel, the unread counts and quitting.
// The application implements it; the windows know only this, so they need
// not include the application, which includes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QIcon;
class QWidget;

namespace mirabox {
class Mailbox;
class MailboxBrowser;
class RepositoryViewer;
class TextAttachment;
}  // namespace mirabox

namespace mirabox::ui {

class MainWindow;

class WindowServices {
 public:
  virtual ~WindowServices();

  virtual MailboxBrowser& browser() = 0;
  // The application's icon, which every window shows.
  virtual QIcon icon() const = 0;
  // The message list windows that are open, in the order they were made.
  virtual std::vector<MainWindow*> windows() const = 0;

  // A menu action no window took.
  virtual bool route(const std::string& selector) = 0;
  // Opens the mailbox in the window (null: a window of its own).
  virtual void openMailbox(const std::shared_ptr<Mailbox>& mailbox, const std::string& browserPath,
                           MainWindow* target) = 0;
  // The window no longer shows the mailbox; it is closed when no window
  // shows it any more (the mailbox new mail goes to stays open).
  virtual void windowReleasesMailbox(MainWindow* window, const std::shared_ptr<Mailbox>& mailbox) = 0;
  virtual void windowClosed(MainWindow* window) = 0;
  // A message list window became the active one.
  virtual void windowActivated(MainWindow* window) = 0;

  // Moves the messages selected in the window of the viewer (its address,
  // as a drag carries it) into the mailbox at the path.
  virtual bool transferDrop(const std::string& browserPath, uintptr_t viewer) = 0;
  virtual void createMailboxInteractively(QWidget* parent) = 0;
  virtual void deleteSelectedMailbox() = 0;
  virtual void openAttachment(RepositoryViewer* viewer, const std::shared_ptr<TextAttachment>& attachment) = 0;

  // The window's compose:, replyMessage:, replyAllMessage: and forwardMessage:.
  virtual bool composeFrom(MainWindow* window, const std::string& selector) = 0;
  // A mailto: link clicked in a message.
  virtual bool composeMailto(const std::string& url) = 0;
  virtual void showFindPanel() = 0;

  // Counts and titles are refreshed once, at the end of the current pass.
  virtual void countsMayHaveChanged() = 0;
  // Whether the mailbox can be counted without waiting on a file.
  virtual bool isCountable(const Mailbox& mailbox) const = 0;

  // The ordinary quit: true when the application may end.
  virtual bool quit() = 0;
  virtual bool quitting() const = 0;
};

}  // namespace mirabox::ui
