// The desktop program's application object: it launches the core as
// mirabox-cli does (controller, launch wiring, fetch timer), keeps the
// mailbox browser and the windows, routes the menu actions that belong to
// no window (getting mail, quitting, the mailbox browser), opens mailboxes
// (bringing a repository up to date on a worker while the windows stay
// live), follows the fetch (the gauge, the unread counts, the new-mail
// notice) and quits through the controller's ordinary quit path.
//
// The message list windows of the mailboxes are MainWindows: the main one
// (with the sidebar) shows the mailbox chosen there; "Open in New Window"
// gives a mailbox a window of its own. A mailbox's lock is held while a
// window shows it and released when the last one lets it go.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/Controller.h"
#include "app/MailboxBrowser.h"
#include "app/MessageFinder.h"
#include "filters/TextAttachment.h"
#include "ui/WindowServices.h"

namespace mirabox {
class BerkleyMailbox;
class Composer;
}  // namespace mirabox

namespace mirabox::ui {

class MainWindow;
class MailboxBrowserWindow;
class ComposerWindow;
class AddressBookWindow;
class FindPanel;
class FoundMessagesWindow;
class HostInspectorWindow;
class PreferencesWindow;

class DesktopApplication : public QObject, public WindowServices {
 public:
  DesktopApplication();
  ~DesktopApplication() override;

  // Launches the core and shows the main window with Active. With
  // startTimers false (tests) the fetch timer is not started.
  void launch(bool startTimers = true);
  // The ordinary quit: true when the application may end (the event loop
  // is then asked to end too).
  bool quit() override;
  bool quitting() const override { return _quitting; }
  // The last step, after the event loop ended (also after signal 15).
  void shutdown();

  Controller& controller() { return *_controller; }
  MailboxBrowser& browser() override { return *_browser; }
  MainWindow* mainWindow() const { return _main; }
  std::vector<MainWindow*> windows() const override;
  QIcon icon() const override { return _icon; }

  // A menu action no window took.
  bool route(const std::string& selector) override;
  // Opens the mailbox in the window (null: a window of its own).
  void openMailbox(const std::shared_ptr<Mailbox>& mailbox, const std::string& browserPath,
                   MainWindow* target) override;
  // Called by the mailbox's viewer when the mailbox opened.
  void displayMailbox(const std::shared_ptr<BerkleyMailbox>& mailbox);
  void closeWindowsOf(const Mailbox* mailbox);
  void windowReleasesMailbox(MainWindow* window, const std::shared_ptr<Mailbox>& mailbox) override;
  void windowClosed(MainWindow* window) override;

  bool transferDrop(const std::string& browserPath, uintptr_t viewer) override;
  void createMailboxInteractively(QWidget* parent) override;
  void deleteSelectedMailbox() override;
  void showMailboxBrowser();
  void openAttachment(RepositoryViewer* viewer, const std::shared_ptr<TextAttachment>& attachment) override;

  // Composition windows. openComposer shows a window for the composer;
  // composeFrom answers the message window's compose:, replyMessage:,
  // replyAllMessage: and forwardMessage: (a reply quotes the message, or
  // the part of it selected in the pane).
  ComposerWindow* openComposer(const std::shared_ptr<Composer>& composer);
  // A mailto: link clicked in a message: a composer filled from it (never
  // sent by itself). False, with a warning logged, for a URL that does not
  // read as one.
  bool composeMailto(const std::string& url) override;
  bool composeFrom(MainWindow* window, const std::string& selector) override;
  std::vector<ComposerWindow*> composers() const;
  // composeWindowsAllCleanAndCanTerminateForcingSave: nothing unsaved, or
  // "Quit Anyway", or every composer closed after "Review Unsaved" (with
  // force, each edited one is saved as a draft first).
  bool composersAllowQuit(bool forcingSave);
  // Offers the messages being written when an earlier run ended without
  // saving them (a crash, kill -9).
  void offerRecoveredMessages();
  // The reports of crashes since the last launch: each is offered to be
  // shown and then sent (to "TQMailRecipient"); otherwise it is kept.
  void offerCrashReports(const std::vector<std::string>& reports);
  // The address book panel; its To and Cc go to frontComposer(): the
  // active composition window, else the newest one.
  void showAddressBook();
  std::shared_ptr<Composer> frontComposer() const;
  // The host inspector (Accounts) and the preferences window, made on
  // first use; a change of the host list rebuilds the mail sources and the
  // mailbox tree.
  void showHostInspector();
  void showPreferences(const std::string& title = "");
  HostInspectorWindow* hostInspector() const;
  PreferencesWindow* preferences() const;

  // The find panel (made on first use), in front; its "This mailbox" is
  // the message list window that was active last.
  void showFindPanel() override;
  FindPanel* findPanel() const;
  // A window of found messages (freed when closed).
  FoundMessagesWindow* showFoundMessages(const MessageFinder::Results& results);
  // A message list window became the active one.
  void windowActivated(MainWindow* window) override;

  // Counts and titles are refreshed once, at the end of the current pass.
  void countsMayHaveChanged() override;
  // Whether the mailbox's repository was read, so that counting it does not
  // wait on a file (main thread).
  bool isCountable(const Mailbox& mailbox) const override { return _countable.count(&mailbox) != 0; }
  // Reads the repositories of the mailboxes not yet read on a worker, then
  // shows their counts.
  void countInBackground();
  // The number of new messages the last fetch reported to the user.
  size_t lastNoticeCount() const { return _lastNotice; }

 private:
  void observe();
  void fetchStateChanged(bool fetching);
  void mailFetched(size_t count);
  std::string browserPathOf(const Mailbox* mailbox);
  void hostListChanged();

  std::unique_ptr<Controller> _controller;
  std::unique_ptr<MailboxBrowser> _browser;
  MainWindow* _main = nullptr;
  std::vector<QPointer<MainWindow>> _windows;
  QPointer<MailboxBrowserWindow> _browserWindow;
  std::vector<QPointer<ComposerWindow>> _composers;
  QPointer<AddressBookWindow> _addressBook;
  QPointer<FindPanel> _findPanel;
  QPointer<MainWindow> _lastActive;
  QPointer<HostInspectorWindow> _hostInspector;
  QPointer<PreferencesWindow> _preferences;
  MainWindow* _embedTarget = nullptr;
  std::string _embedPath;
  std::vector<std::thread> _workers;
  std::set<const Mailbox*> _countable;
  std::set<const Mailbox*> _counting;
  QIcon _icon;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  bool _quitting = false;
  bool _shutDown = false;
  bool _countsQueued = false;
  size_t _lastNotice = 0;
};

}  // namespace mirabox::ui
