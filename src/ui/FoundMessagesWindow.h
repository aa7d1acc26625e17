// The window of found messages: a message list window (without the
// mailbox sidebar) over the finder's results, titled "Results from find of
// "TEXT"", whose first column names the mailbox and number each message
// has there. Reading, deleting and undeleting act on the messages in their
// mailboxes; compacting is the mailboxes' own business and is off here.
// The window keeps the searched repositories while it is open, frees
// itself when closed and does not save its frame.
#pragma once

#include "app/MessageFinder.h"
#include "ui/MainWindow.h"

namespace mirabox::ui {

class FoundMessagesWindow : public MainWindow {
 public:
  FoundMessagesWindow(WindowServices& app, MessageFinder::Results results);
  const MessageFinder::Results& results() const { return _results; }

 private:
  MessageFinder::Results _results;
};

}  // namespace mirabox::ui
