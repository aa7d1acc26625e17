/*
 * Runs the desktop program's windows and connects them to the controller, the mailboxes and the
 * mail fetcher. Launching installs the viewer factory and the observers, wires the mail sources
 * and opens the main window; from then on, menu actions, notifications and mailbox viewers call
 * back into the one application object, which opens, raises or refreshes windows. Slow reading and
 * sending happen on threads kept in _workers, which hand their results back through the default
 * work queue; a weak pointer to _alive and the _shutDown flag let late results be dropped.
 * Quitting asks the composers first and then closes the windows, while shutdown joins the threads
 * before it deletes the windows they report to.
 */
#include "ui/DesktopApplication.h"

#include <QApplication>
#include <QInputDialog>
#include <QPainter>
#include <QPainterPath>
#include <QSessionManager>
#include <QTimer>

#include "app/ApplicationEntry.h"
#include "app/Composer.h"
#include "app/CompositionRequest.h"
#include "app/CrashReportMailer.h"
#include "app/MailWiring.h"
#include "filters/MIME.h"
#include "foundation/Bundle.h"
#include "foundation/ErrorHandler.h"
#include "foundation/NotificationCenter.h"
#include "foundation/TQCrashReporter.h"
#include "foundation/TQException.h"
#include "foundation/TQGauge.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "foundation/TQWorkQueue.h"
#include "retrieval/MailFetcher.h"
#include "store/BerkleyMailbox.h"
#include "ui/Actions.h"
#include "ui/AddressBookWindow.h"
#include "ui/AttachmentOpener.h"
#include "ui/ComposerWindow.h"
#include "ui/DesktopNotifier.h"
#include "ui/FindPanel.h"
#include "ui/FoundMessagesWindow.h"
#include "ui/HostInspectorWindow.h"
#include "ui/MailboxBrowserWindow.h"
#include "ui/MainWindow.h"
#include "ui/MessageView.h"
#include "ui/PreferencesWindow.h"

namespace mirabox::ui {

namespace {

// What the controller asks of the windows.
class DesktopWindowActions : public WindowActions {
 public:
  explicit DesktopWindowActions(DesktopApplication& app) : _app(app) {}
  // Once quit() has set _quitting, the answer is yes without looking at the composers again;
  // otherwise composersAllowQuit may put questions to the user and close windows, so this call can
  // take as long as the user does.
  bool composeWindowsAllCleanAndCanTerminate(bool force) override {
    // A quit already approved asks nothing again.
    return _app.quitting() || _app.composersAllowQuit(force);
  }
  void openMailboxes() override { _app.showMailboxBrowser(); }
  void displayAddressBook() override { _app.showAddressBook(); }
  void loadHostInspector() override { _app.showHostInspector(); }
  void displayPreferences() override { _app.showPreferences(); }

 private:
  DesktopApplication& _app;
};

// A mailbox's message list window as the mailbox sees it: displaying opens
// (or raises) a window, closing closes every window showing it.
class DesktopMailboxViewer : public MailboxViewer {
 public:
  // The viewer is made for a mailbox and refers back to it weakly, so it does not keep that
  // mailbox alive. When the mailbox is gone, display and close do nothing.
  DesktopMailboxViewer(DesktopApplication& app, std::weak_ptr<BerkleyMailbox> mailbox)
      : _app(app), _mailbox(std::move(mailbox)) {}
  void display() override {
    if (auto m = _mailbox.lock()) _app.displayMailbox(m);
  }
  // Windows with a sidebar stay open even when they show this mailbox; closeWindowsOf passes them
  // over.
  void close() override {
    if (auto m = _mailbox.lock()) _app.closeWindowsOf(m.get());
  }

 private:
  DesktopApplication& _app;
  std::weak_ptr<BerkleyMailbox> _mailbox;
};

// The program's own icon: an envelope on a rounded tile.
QIcon makeIcon() {
  QIcon icon;
  // Each size is drawn afresh from proportions of its side instead of scaling one picture, so the
  // edges stay sharp in small icons.
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    qreal s = size;
    QPainterPath tile;
    tile.addRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.2, s * 0.2);
    QLinearGradient g(0, 0, 0, s);
    g.setColorAt(0, QColor(0x3b, 0x82, 0xf6));
    g.setColorAt(1, QColor(0x1d, 0x4e, 0xd8));
    p.fillPath(tile, g);
    QRectF env(s * 0.2, s * 0.3, s * 0.6, s * 0.42);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(env, s * 0.04, s * 0.04);
    // The fold line is 4.5% of the side but at least one pixel wide: at 16 the product is 0.72 and
    // is raised to 1, at 128 it is 5.76.
    QPen fold(QColor(0x1d, 0x4e, 0xd8), std::max(1.0, s * 0.045));
    fold.setJoinStyle(Qt::RoundJoin);
    p.setPen(fold);
    p.setBrush(Qt::NoBrush);
    // The flap runs from the upper left corner to a point 58% down the envelope and back up to the
    // right. At size 100 the envelope starts at y 30 and is 42 high, so the point lies at 54.36.
    QPolygonF v{{env.left() + s * 0.02, env.top() + s * 0.02},
                {env.center().x(), env.top() + env.height() * 0.58},
                {env.right() - s * 0.02, env.top() + s * 0.02}};
    p.drawPolyline(v);
    // Painting has to end before the pixmap is copied into the icon, since the painter still holds
    // the pixmap as its device.
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

}  // namespace

// The window actions receive a reference to an object still being constructed. That holds as long
// as they just store it, as their constructor does, and do not call the application before this
// constructor has finished.
DesktopApplication::DesktopApplication()
    : _controller(std::make_unique<Controller>(std::make_shared<DesktopWindowActions>(*this))), _icon(makeIcon()) {
  QApplication::setWindowIcon(_icon);
  QApplication::setApplicationDisplayName(QStringLiteral("Mirabox"));
  QApplication::setDesktopFileName(QStringLiteral("mirabox"));
  // The session is ending (power off, log out): every composer must be saved,
  // otherwise the session is asked to wait.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
    // A false answer means that some composer was not settled, and cancelling is how Qt tells the
    // session manager to stop the logout.
    if (!_controller->powerOffAndSave()) manager.cancel();
  });
}

// The observers and the viewer factory both capture this object, so they must be withdrawn before
// it goes away. Shutdown comes first because closing windows and joining threads still need the
// members; after an earlier shutdown that call returns at once.
DesktopApplication::~DesktopApplication() {
  shutdown();
  tq::NotificationCenter::defaultCenter().removeObserver(this);
  BerkleyMailbox::setViewerFactory(nullptr);
}

// The order matters: the viewer factory and the browser must exist before a mailbox is opened, and
// the observers are registered before the wiring so that notifications posted during it are
// handled. Questions about recovered messages and crash reports come last, with the main window
// already on the screen.
void DesktopApplication::launch(bool startTimers) {
  _controller->applicationWillFinishLaunching();
  _controller->applicationDidFinishLaunching();
  Actions::loadMenuDirectives();
  MIME::setAttachmentOpener([](const std::string& path) { AttachmentOpener::open(path); });
  BerkleyMailbox::setViewerFactory([this](BerkleyMailbox& mailbox) -> std::shared_ptr<MailboxViewer> {
    // shared_from_this requires that the mailbox is already owned by a shared pointer. The static
    // cast is enough because the factory is handed a BerkleyMailbox.
    auto self = std::static_pointer_cast<BerkleyMailbox>(mailbox.shared_from_this());
    return std::make_shared<DesktopMailboxViewer>(*this, self);
  });
  _browser = std::make_unique<MailboxBrowser>(Mailbox::mailboxPath());
  // A changed tree may hold mailboxes that have not been read yet, so the sidebars are rebuilt and
  // counting is started for the new entries.
  _browser->setChangeHandler([this] {
    for (MainWindow* w : windows()) w->reloadMailboxes();
    countInBackground();
  });
  observe();
  try {
    MailWiring::wireMailSources(startTimers);
  } catch (const tq::TQException& e) {
    tq::ErrorHandler::mainHandler().presenter()->showAlert("Mirabox",
                                                           "The mail sources could not be set up: " + e.reason());
  }
  // Active's repository was made by the wiring: it counts at once.
  if (auto active = _browser->mailboxAtPath("Active")) _countable.insert(active.get());
  _main = new MainWindow(*this, true);
  _windows.emplace_back(_main);
  _main->show();
  if (auto active = _browser->mailboxAtPath("Active")) openMailbox(active, "Active", _main);
  countInBackground();
  offerRecoveredMessages();
  std::vector<std::string> reports = ApplicationEntry::newCrashReports();
  for (const auto& path : tq::TQCrashReporter::completeAbandonedReports()) reports.push_back(path);
  offerCrashReports(reports);
}

// Reads the mailboxes whose counts are not known yet. _countable holds those already read and
// _counting those a worker is busy with; a mailbox in either set is passed over, so repeated calls
// do not read the same one twice at a time. Other kinds than BerkleyMailbox are left out.
void DesktopApplication::countInBackground() {
  if (_shutDown || !_browser) return;
  std::vector<std::shared_ptr<Mailbox>> todo;
  for (const auto& m : _browser->mailboxes())
    if (!_countable.count(m.get()) && !_counting.count(m.get()) && dynamic_cast<BerkleyMailbox*>(m.get())) {
      todo.push_back(m);
      // Marked before the thread starts, so that another call arriving meanwhile does not queue
      // the mailbox again.
      _counting.insert(m.get());
    }
  if (todo.empty()) return;
  std::weak_ptr<bool> alive = _alive;
  _workers.emplace_back([this, alive, todo] {
    std::vector<std::shared_ptr<Mailbox>> read;
    for (const auto& m : todo) {
      // Checked between mailboxes, so a shutdown waiting in join has to wait for at most the
      // mailbox being read. The weak pointer is tested first because _shutDown is a member of the
      // object it stands for.
      if (alive.expired() || _shutDown) return;
      try {
        // The number is thrown away; the call is made so that the repository is read here and not
        // later by a window that asks for the count.
        if (auto repo = m->repository()) (void)repo->unreadCount();
        read.push_back(m);
      } catch (const std::exception& e) {
        TQ_LOG_ERROR("MailboxController", "Unable to read a mailbox for its count: %s", e.what());
      }
    }
    // The sets are changed in this queued function and not on the worker. Every mailbox of the
    // batch leaves _counting, but just the ones read without an exception enter _countable, so a
    // failed one is tried again by the next call.
    tq::TQWorkQueue::defaultQueue().performSelectorTarget("_mailboxesCounted:", "MailboxController",
                                                          [this, alive, todo, read] {
                                                            if (alive.expired() || _shutDown) return;
                                                            for (const auto& m : todo) _counting.erase(m.get());
                                                            for (const auto& m : read) _countable.insert(m.get());
                                                            countsMayHaveChanged();
                                                          });
  });
}

// Registering with this object as the observer lets the destructor withdraw all of these with one
// call. Fetch and gauge notifications are tied to their shared sender, while repository updates
// name no particular repository.
void DesktopApplication::observe() {
  auto& center = tq::NotificationCenter::defaultCenter();
  const void* fetcher = &MailFetcher::defaultFetcher();
  center.addObserver(this, kMailWillFetchNotification, fetcher,
                     [this](const tq::Notification&) { fetchStateChanged(true); });
  center.addObserver(this, kMailDidFetchNotification, fetcher,
                     [this](const tq::Notification&) { fetchStateChanged(false); });
  center.addObserver(this, kMailFetchedNotification, fetcher, [this](const tq::Notification& n) {
    // A notification without a count is treated as 0 new messages instead of being ignored.
    const auto* count = n.value<uint32_t>(kMessageCountKey);
    mailFetched(count ? *count : 0);
  });
  center.addObserver(this, kMessageRepositoryUpdatedNotification, nullptr,
                     [this](const tq::Notification&) { countsMayHaveChanged(); });
  for (const char* name : {tq::kGaugeUpdatedNotification, tq::kSynchronizeGaugeNotification})
    center.addObserver(this, name, &tq::TQGauge::sharedGauge(), [this](const tq::Notification&) {
      auto& gauge = tq::TQGauge::sharedGauge();
      for (MainWindow* w : windows()) w->setGauge(gauge.currentValue(), gauge.maximumValue());
    });
}

// Returns a fresh list without the entries that have become null. Callers may open or close
// windows while walking it, since _windows itself is not being iterated; the pointers are plain,
// however, so a list must not be kept across a return to the event loop.
std::vector<MainWindow*> DesktopApplication::windows() const {
  std::vector<MainWindow*> out;
  for (const auto& w : _windows)
    if (w) out.push_back(w);
  return out;
}

void DesktopApplication::fetchStateChanged(bool fetching) {
  for (MainWindow* w : windows()) w->setFetching(fetching);
  if (!fetching) countsMayHaveChanged();
}

void DesktopApplication::mailFetched(size_t count) {
  QApplication::beep();
  _lastNotice = count;
  DesktopNotifier::notify(count == 1 ? "1 new message" : std::to_string(count) + " new messages",
                          "In your Active mailbox");
  countsMayHaveChanged();
}

// Gathers many changes into one refresh. The first call queues a zero timer and later calls return
// until it fires, so five updates within one pass of the event loop redraw the counts once.
void DesktopApplication::countsMayHaveChanged() {
  if (_countsQueued) return;
  _countsQueued = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the refresh, so a change reported while the windows are refreshing queues
    // another round and is not lost.
    _countsQueued = false;
    for (MainWindow* w : windows()) w->refreshCounts();
  });
}

// The result tells whether the action is known here, not whether it succeeded: a fetch that does
// not start beeps and still returns true, and so does a quit the user refuses.
bool DesktopApplication::route(const std::string& s) {
  if (s == "retrieveMail:") {
    if (!MailFetcher::defaultFetcher().fetch()) QApplication::beep();
    return true;
  }
  if (s == "terminate:") return quit(), true;
  if (s == "openMailboxes:") return showMailboxBrowser(), true;
  if (s == "displayAddressBook:") return showAddressBook(), true;
  if (s == "loadHostInspector:") return showHostInspector(), true;
  if (s == "displayPreferences:") return showPreferences(), true;
  return false;
}

// Opens a mailbox in the given window, or in one of its own when target is null. The work is split
// in two: a worker brings the repository up to date, then finish opens the mailbox through the
// work queue. A mailbox in _countable skips the worker and runs finish directly.
void DesktopApplication::openMailbox(const std::shared_ptr<Mailbox>& mailbox, const std::string& browserPath,
                                     MainWindow* target) {
  QPointer<MainWindow> window(target);
  std::weak_ptr<bool> alive = _alive;
  auto finish = [this, alive, mailbox, browserPath, window, target] {
    if (alive.expired() || _shutDown) return;  // the program is ending
    // The plain pointer remembers whether a window was asked for, and the guarded one whether it
    // still exists. Without the pair, a closed window would look like a request for a separate
    // one.
    if (target && !window) return;             // the window went away meanwhile
    // displayMailbox reads these two fields, so they must be set before open(). A viewer displayed
    // during that call then lands in the target window and not in a new one.
    _embedTarget = target;
    _embedPath = browserPath;
    bool opened = false;
    try {
      opened = mailbox->open();
    } catch (const tq::TQException& e) {
      tq::ErrorHandler::mainHandler().presenter()->showAlert(
          "Mirabox", "The mailbox " + browserPath + " could not be opened: " + e.reason());
    }
    if (opened && !dynamic_cast<BerkleyMailbox*>(mailbox.get())) {
      // A mailbox without a desktop viewer of its own shows in the window directly.
      if (target) target->showMailbox(mailbox, browserPath);
    }
    // The target counts for this one open. Left set, it would draw later, unrelated displays into
    // the same window.
    _embedTarget = nullptr;
    mailbox->setStatus(2);
    _countable.insert(mailbox.get());
    countsMayHaveChanged();
  };
  // A repository already read opens at once; asking the mailbox itself could
  // wait for a worker that is reading it.
  if (_countable.count(mailbox.get())) return finish();
  // The repository is read (or its table of contents built) on a worker;
  // the repository's own lock keeps it apart from a fetch into it.
  mailbox->setStatus(1);
  countsMayHaveChanged();  // the entry shows that it is being opened
  // A failed update is logged and finish still runs, so the open is attempted and the entry leaves
  // its opening state. The captured shared pointer keeps the mailbox alive until then.
  _workers.emplace_back([mailbox, finish] {
    try {
      if (auto repo = mailbox->repository()) repo->update();
    } catch (const std::exception& e) {
      TQ_LOG_ERROR("MailboxController", "Unable to bring the mailbox up to date: %s", e.what());
    }
    tq::TQWorkQueue::defaultQueue().performSelectorTarget("_reallyOpenMailbox:", "MailboxController", finish);
  });
}

// Searches the tree depth first, a node before its children, and gives an empty string when the
// mailbox is not in it. The lambda is held in a std::function so that it can call itself.
std::string DesktopApplication::browserPathOf(const Mailbox* mailbox) {
  std::function<std::string(const std::vector<MailboxBrowser::Node>&)> find =
      [&](const std::vector<MailboxBrowser::Node>& nodes) -> std::string {
    for (const auto& n : nodes) {
      if (n.mailbox.get() == mailbox) return n.path;
      if (auto p = find(n.children); !p.empty()) return p;
    }
    return {};
  };
  return find(_browser->nodes());
}

// Reached through a mailbox's viewer. During openMailbox with a target, the mailbox goes into that
// window; otherwise a sidebar-less window already showing it is raised, and a new one is made when
// there is none.
void DesktopApplication::displayMailbox(const std::shared_ptr<BerkleyMailbox>& mailbox) {
  if (_embedTarget) {
    _embedTarget->showMailbox(mailbox, _embedPath);
    return;
  }
  std::string path = browserPathOf(mailbox.get());
  // A mailbox outside the tree has no path, so its title stands in as the label.
  if (path.empty()) path = mailbox->title();
  for (MainWindow* w : windows())
    if (!w->hasSidebar() && w->mailbox() == mailbox) {
      w->raise();
      w->activateWindow();
      return;
    }
  auto* window = new MainWindow(*this, false);
  _windows.emplace_back(window);
  window->showMailbox(mailbox, path);
  window->show();
}

void DesktopApplication::closeWindowsOf(const Mailbox* mailbox) {
  for (MainWindow* w : windows())
    if (w->mailbox().get() == mailbox && !w->hasSidebar()) w->close();
}

// Tells the mailbox's viewer that it is closing once the last window lets go. The releasing window
// is left out of the check because it may still name the mailbox as its own at this moment.
void DesktopApplication::windowReleasesMailbox(MainWindow* window, const std::shared_ptr<Mailbox>& mailbox) {
  for (MainWindow* w : windows())
    if (w != window && w->mailbox() == mailbox) return;  // still shown elsewhere
  auto* local = dynamic_cast<BerkleyMailbox*>(mailbox.get());
  if (!local || local->isIncomingDestination()) return;  // Active stays open while the program runs
  if (auto viewer = local->viewer())
    tq::NotificationCenter::defaultCenter().post(kMailboxViewerWillCloseNotification, viewer.get());
}

// Clears the pointers to a window that is going away, so that later null tests on them hold; the
// find panel, for one, falls back on _main.
void DesktopApplication::windowClosed(MainWindow* window) {
  if (window == _main) _main = nullptr;
  if (_embedTarget == window) _embedTarget = nullptr;
}

// The address names the viewer a drag started from. It is compared with the viewers of open
// windows and not dereferenced, so a drag that outlives its window matches nothing and returns
// false.
bool DesktopApplication::transferDrop(const std::string& browserPath, uintptr_t viewerAddress) {
  for (MainWindow* w : windows()) {
    // The null test keeps an address of 0 from matching a window without a viewer.
    if (reinterpret_cast<uintptr_t>(w->viewer()) != viewerAddress || !w->viewer()) continue;
    auto destination = _browser->mailboxAtPath(browserPath);
    if (!destination) return false;
    bool moved = _browser->transferMessages(*w->viewer(), destination);
    countsMayHaveChanged();
    return moved;
  }
  return false;
}

void DesktopApplication::createMailboxInteractively(QWidget* parent) {
  bool ok = false;
  QString name = QInputDialog::getText(parent, QStringLiteral("New Mailbox"),
                                       QStringLiteral("Name of the new mailbox (beside the selected one):"),
                                       QLineEdit::Normal, QString(), &ok);
  if (ok && !name.trimmed().isEmpty()) _browser->createMailbox(name.trimmed().toStdString());
}

// Beeps and changes nothing when no mailbox is selected or when the selected one receives fetched
// mail. The shared pointer taken at the start keeps the mailbox object alive through the deletion,
// so windows can still be compared with it afterwards.
void DesktopApplication::deleteSelectedMailbox() {
  auto mailbox = _browser->selectedMailbox();
  if (!mailbox) return QApplication::beep();
  auto* local = dynamic_cast<BerkleyMailbox*>(mailbox.get());
  if (local && local->isIncomingDestination()) return QApplication::beep();  // fetched mail goes to Active
  try {
    if (_browser->deleteSelectedMailbox()) {
      // Sidebar windows that showed the deleted mailbox are switched to Active, so they do not go
      // on displaying it.
      for (MainWindow* w : windows())
        if (w->mailbox() == mailbox && w->hasSidebar())
          if (auto active = _browser->mailboxAtPath("Active")) openMailbox(active, "Active", w);
    }
  } catch (const tq::TQException& e) {
    tq::ErrorHandler::mainHandler().presenter()->showAlert("Mirabox", e.reason());
  }
}

void DesktopApplication::showMailboxBrowser() {
  if (!_browserWindow) _browserWindow = new MailboxBrowserWindow(*this);
  _browserWindow->show();
  _browserWindow->raise();
  _browserWindow->activateWindow();
}

// The viewer may be null or have no message shown; the message entry is then left out, and a
// receiver has to cope with its absence.
void DesktopApplication::openAttachment(RepositoryViewer* viewer, const std::shared_ptr<TextAttachment>& attachment) {
  tq::UserInfo info;
  if (viewer && viewer->shownMessage()) info[kMessageKey] = viewer->shownMessage();
  info[kTextAttachmentCellKey] = attachment;
  info[kCellFrameKey] = std::string("{{0, 0}, {0, 0}}");
  // The MIME filter finds the saved file and hands it to the opener.
  tq::NotificationCenter::defaultCenter().post(kAttachmentDoubleClickedNotification, viewer, std::move(info));
}

// Returns false when a composer refuses, with _quitting still unset so that the user can try
// again. A repeated call after approval returns true without closing anything twice.
bool DesktopApplication::quit() {
  if (_quitting) return true;
  // Asked first (unsaved composers may refuse); the windows then save their
  // frames before the defaults are written.
  if (!_controller->windows().composeWindowsAllCleanAndCanTerminate(false)) return false;
  // Set after the approval and before applicationShouldTerminate, so that a further question from
  // the controller is answered yes at once.
  _quitting = true;
  for (ComposerWindow* c : composers()) {
    // Must come before close(), because closing an edited composer asks about a draft and could
    // keep the window open.
    c->composer()->discardChanges();  // nothing unsaved is left, or the user chose to quit anyway
    c->close();
  }
  if (_browserWindow) _browserWindow->close();
  for (MainWindow* w : windows()) w->close();
  _controller->applicationShouldTerminate();
  QCoreApplication::quit();
  return true;
}

// Releases everything once; the flag set first makes later calls return and tells workers and
// queued results to stop. Unlike quit, it asks nothing: it also serves endings where no answer can
// be waited for.
void DesktopApplication::shutdown() {
  if (_shutDown) return;
  _shutDown = true;
  _quitting = true;
  for (MainWindow* w : windows()) w->close();  // their frames are saved
  delete _findPanel;                           // stops a search that is running, before the mailboxes close
  _controller->applicationShouldTerminate();
  // Joined before the windows are deleted, and before clear(), since destroying a thread that is
  // still joinable would end the program.
  for (auto& t : _workers)
    if (t.joinable()) t.join();
  _workers.clear();
  for (MainWindow* w : windows()) delete w;
  _windows.clear();
  // Composers still open (signal 15) keep their recovery copies for the next start.
  for (ComposerWindow* c : composers()) {
    // No changes are discarded here, in contrast to quit. Unedited composers need no copy; the
    // copies written here are what offerRecoveredMessages looks for at the next launch.
    if (c->composer()->isEdited()) c->composer()->writeRecoveryCopy();
    delete c;
  }
  _composers.clear();
  if (_browserWindow) delete _browserWindow;
  if (_addressBook) delete _addressBook;
  if (_hostInspector) delete _hostInspector;
  if (_preferences) delete _preferences;
}

// False means that the address could not be turned into a request, with the reason in the log; no
// window is opened then.
bool DesktopApplication::composeMailto(const std::string& url) {
  std::string why;
  auto request = CompositionRequest::withMailtoURL(url, &why);
  if (!request) {
    TQ_LOG_WARNING("DesktopApplication", "%s", why.c_str());
    return false;
  }
  std::vector<std::string> unreadable;
  openComposer(request->composer(&unreadable));
  return true;
}

ComposerWindow* DesktopApplication::openComposer(const std::shared_ptr<Composer>& composer) {
  auto* window = new ComposerWindow(composer);
  window->setWindowIcon(_icon);
  // Closed composers leave null entries behind, which are swept out whenever a new one opens. New
  // entries go to the end, so the list stays in order of opening, which frontComposer and the quit
  // review rely on.
  std::erase_if(_composers, [](const QPointer<ComposerWindow>& c) { return !c; });
  _composers.emplace_back(window);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

std::vector<ComposerWindow*> DesktopApplication::composers() const {
  std::vector<ComposerWindow*> out;
  for (const auto& c : _composers)
    if (c) out.push_back(c.data());
  return out;
}

// Returns true even when nothing could be composed, since the action was handled, if only by a
// beep. A new message needs no viewer; replies and forwards depend on the composer finding a
// message through it.
bool DesktopApplication::composeFrom(MainWindow* window, const std::string& selector) {
  RepositoryViewer* viewer = window ? window->viewer() : nullptr;
  auto composer = Composer::create(viewer);
  if (selector == "compose:") {
    openComposer(composer);
    return true;
  }
  // The part of the message selected in the pane is what a reply quotes.
  std::string selection;
  if (window && window->messageView()) {
    QString selected = window->messageView()->textCursor().selectedText();
    // Qt marks paragraph and line breaks in selected text with special Unicode separators. They
    // become plain newlines so that the quoted text breaks into lines as it does in the pane.
    selected.replace(QChar::ParagraphSeparator, '\n').replace(QChar::LineSeparator, '\n');
    selection = selected.toStdString();
  }
  bool ok = false;
  if (selector == "replyMessage:" || selector == "replyAllMessage:")
    ok = composer->replyIncludingMessage(selector == "replyAllMessage:", selection);
  else if (selector == "forwardMessage:")
    ok = composer->forwardMessage();
  // An unknown selector ends here as well, because ok is still false. The composer never got a
  // window, so its changes are discarded before it is dropped.
  if (!ok) {
    composer->discardChanges();
    QApplication::beep();  // no single message is selected
    return true;
  }
  openComposer(composer);
  return true;
}

// Decides whether the program may end as far as the composers go. A message being delivered counts
// as unsaved even if it is not edited. With forcingSave the question is skipped and edited
// messages are saved before their windows are asked to close.
bool DesktopApplication::composersAllowQuit(bool forcingSave) {
  std::vector<QPointer<ComposerWindow>> open;
  // Guarded pointers are needed because a composer window deletes itself when closed, which can
  // happen while a question for another one is on the screen.
  for (ComposerWindow* c : composers()) open.emplace_back(c);
  bool unsaved = false;
  for (const auto& c : open)
    if (c->composer()->isEdited() || c->composer()->isDelivering()) unsaved = true;
  if (!unsaved) return true;
  if (!forcingSave) {
    int answer = tq::ErrorHandler::mainHandler().presenter()->runQuestion(
        tq::localized("Quit"), tq::localized("You have unsaved messages."), tq::localized("Review Unsaved"),
        tq::localized("Quit Anyway"), tq::localized("Cancel"));
    // The answers are -1 for Cancel, 0 for Quit Anyway and 1 for Review Unsaved, which goes on to
    // the loop below. Quit Anyway leaves the windows open and edited; quit() discards their
    // changes afterwards.
    if (answer == -1) return false;
    if (answer == 0) return true;
  }
  // Review: each composer, the newest first, is brought to the front and
  // asked to close; one the user keeps refuses the quit.
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    QPointer<ComposerWindow> window = *it;
    if (!window) continue;
    window->raise();
    window->activateWindow();
    if (forcingSave && window->composer()->isEdited()) window->composer()->saveMessage();
    // Windows already closed stay closed when a later one refuses. With A, B and C opened in that
    // order, C is asked first; if the user then keeps B, C is gone and A has not been asked.
    if (!window->closeAsking()) return false;
  }
  return true;
}

// Goes through the copies one at a time, each with its own question. A copy that cannot be read is
// logged and passed over, so it does not hold up the others.
void DesktopApplication::offerRecoveredMessages() {
  for (const std::string& path : Composer::recoverableCopies()) {
    std::string why;
    auto composer = Composer::createWithRecoveryCopy(path, &why);
    if (!composer) {
      TQ_LOG_WARNING("DesktopApplication", "%s", why.c_str());
      continue;
    }
    std::string subject = composer->subject().empty() ? tq::localized("untitled") : "\"" + composer->subject() + "\"";
    std::string question = tq::localized("Mirabox ended while a message was being written (%@). Open it again?");
    tq::replaceAll(question, "%@", subject);
    int answer = tq::ErrorHandler::mainHandler().presenter()->runQuestion(
        tq::localized("Recover Message"), question, tq::localized("Open"), tq::localized("Discard"), "");
    // Any answer other than the first button counts as Discard, including a dialog that reports no
    // choice.
    if (answer == 1)
      openComposer(composer);
    else
      composer->discardChanges();
  }
}

// Asks twice for each report: whether to show it, then, with its text on the screen, whether to
// send it. Any other answer keeps the report and moves on to the next.
void DesktopApplication::offerCrashReports(const std::vector<std::string>& reports) {
  auto* presenter = tq::ErrorHandler::mainHandler().presenter().get();
  for (const std::string& path : reports) {
    std::string text;
    if (!tq::TQCrashReporter::readReport(path, &text)) continue;
    std::string question = tq::localized("Mirabox ended unexpectedly (%@). Its report is kept in %@. Show it?");
    // Each part fills the first placeholder still left, so the subject line goes into the first
    // and the path into the second. Replacing all at once would put the same text in both.
    for (const std::string& part : {tq::TQCrashReporter::subjectLine(text), path})
      if (size_t at = question.find("%@"); at != std::string::npos) question.replace(at, 2, part);
    if (presenter->runQuestion(tq::localized("Crash Report"), question, tq::localized("Show Report"),
                               tq::localized("Keep"), "") != 1)
      continue;
    std::string recipient = CrashReportMailer::recipient();
    // Without a recipient there is nothing to offer, so the report is shown with a note in place
    // of the send question.
    if (recipient.empty()) {
      presenter->showAlert(tq::localized("Crash Report"), text + "\n" + CrashReportMailer::missingRecipientText());
      continue;
    }
    std::string send = tq::localized("Send to %@");
    tq::replaceAll(send, "%@", recipient);
    if (presenter->runQuestion(tq::localized("Crash Report"), text, send, tq::localized("Keep"), "") != 1) continue;
    // Sent on a worker: the windows stay live while the server is slow.
    std::weak_ptr<bool> alive = _alive;
    // The thread works on its own copy of the path and does not touch the application object. A
    // failure is shown through the work queue, and a success stays silent.
    _workers.emplace_back([path, alive] {
      std::string why;
      bool sent = CrashReportMailer::send(path, &why);
      tq::TQWorkQueue::defaultQueue().performSelectorTarget(
          "_crashReportSent:", "DesktopApplication", [alive, sent, why] {
            if (alive.expired() || sent) return;
            tq::ErrorHandler::mainHandler().presenter()->showAlert(tq::localized("Crash Report"), why);
          });
    });
  }
}

void DesktopApplication::showAddressBook() {
  if (!_addressBook) {
    // The front composer is looked up at each request and not fixed here, because composers come
    // and go while the address book stays open.
    _addressBook = new AddressBookWindow([this] { return frontComposer(); });
    _addressBook->setWindowIcon(_icon);
  }
  _addressBook->display();
}

void DesktopApplication::windowActivated(MainWindow* window) { _lastActive = window; }

FindPanel* DesktopApplication::findPanel() const { return _findPanel.data(); }

void DesktopApplication::showFindPanel() {
  if (!_findPanel) {
    // The panel gets functions, not values: the source is the window used last, or the main window
    // if that one is gone, at the moment the panel asks. Without a window or viewer there is no
    // source.
    _findPanel = new FindPanel(
        [this]() -> std::optional<MessageFinder::Source> {
          MainWindow* window = _lastActive ? _lastActive.data() : _main;
          if (!window || !window->viewer()) return std::nullopt;
          return MessageFinder::Source{window->listTitle(), window->viewer()->repository(), nullptr};
        },
        [this] { return MessageFinder::localMailboxes(*_browser); },
        [this](const MessageFinder::Results& results) { showFoundMessages(results); });
    _findPanel->setWindowIcon(_icon);
    // Closing the panel must leave the object in place so that it can be shown again; shutdown
    // deletes it.
    _findPanel->setAttribute(Qt::WA_DeleteOnClose, false);
  }
  _findPanel->display();
}

// Returns null when the search left no repository to show. The window joins _windows, so it is
// refreshed, closed and deleted along with the mailbox windows.
FoundMessagesWindow* DesktopApplication::showFoundMessages(const MessageFinder::Results& results) {
  if (!results.repository) return nullptr;
  auto* window = new FoundMessagesWindow(*this, results);
  _windows.emplace_back(window);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

// When no composer is the active window, as while the user is clicking in the address book, the
// one opened last is taken. Null means that none is open.
std::shared_ptr<Composer> DesktopApplication::frontComposer() const {
  auto open = composers();
  for (ComposerWindow* c : open)
    if (c->isActiveWindow()) return c->composer();
  return open.empty() ? nullptr : open.back()->composer();
}

HostInspectorWindow* DesktopApplication::hostInspector() const { return _hostInspector.data(); }
PreferencesWindow* DesktopApplication::preferences() const { return _preferences.data(); }

void DesktopApplication::showHostInspector() {
  if (!_hostInspector) {
    _hostInspector = new HostInspectorWindow;
    _hostInspector->setWindowIcon(_icon);
    _hostInspector->setListChangedHandler([this] { hostListChanged(); });
  } else {
    // An inspector kept from before may hold an outdated list, so it is reloaded before it is
    // shown again.
    _hostInspector->reload();
  }
  _hostInspector->show();
  _hostInspector->raise();
  _hostInspector->activateWindow();
}

void DesktopApplication::hostListChanged() {
  // The next fetch uses the new list (a running one keeps the hosts it
  // started with), and the tree shows the accounts as they are now.
  try {
    MailWiring::wireMailSources(false);
  } catch (const tq::TQException& e) {
    tq::ErrorHandler::mainHandler().logError(e.reason());
  }
  // Posted after a failed wiring too, so the tree is brought up to date in either case.
  tq::NotificationCenter::defaultCenter().post(kMailboxCreatedNotification, nullptr);
}

void DesktopApplication::showPreferences(const std::string& title) {
  if (!_preferences) {
    _preferences = new PreferencesWindow;
    _preferences->setWindowIcon(_icon);
    _preferences->setSavedHandler([this] {
      // The header choices and fonts show at once.
      for (MainWindow* w : windows()) w->redisplay();
    });
  }
  // An empty title leaves the window on the panel it already has.
  if (!title.empty()) _preferences->showPanel(title);
  _preferences->show();
  _preferences->raise();
  _preferences->activateWindow();
}

}  // namespace mirabox::ui
