// What a mailbox needs of its message list window: to be shown and to be
// closed. The desktop program supplies the windows through
// BerkleyMailbox::setViewerFactory; without one a mailbox opens without a
// window. A viewer posts kMailboxViewerWillCloseNotification (sender: the
// viewer) when its window is about to close, and the mailbox releases its
// lock then. Viewers are owned by their mailbox (shared).
#pragma once

namespace mirabox {

inline constexpr const char* kMailboxViewerWillCloseNotification = "NSWindowWillCloseNotification";

class MailboxViewer {
 public:
  virtual ~MailboxViewer() = default;
  virtual void display() = 0;
  virtual void close() = 0;
};

}  // namespace mirabox
