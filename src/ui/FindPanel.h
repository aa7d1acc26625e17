// The find panel: a small window over a MessageFinder with the find text
// (the program's shared one), where to look (any part, sender, recipients,
// subject, message text), the case and regular-expression switches, this
// mailbox or all mailboxes, "Find All" and "Stop", a progress bar and the
// result line. The search runs on the finder's worker; the panel follows it
// with a timer and stays live. What was found opens as a found-messages
// window through the handler. One panel for the program.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "app/MessageFinder.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;

namespace mirabox::ui {

class FindPanel : public QDialog {
 public:
  // current answers the repository (and its name) of the message list in
  // front, or null; mailboxes answers every local mailbox.
  using CurrentSource = std::function<std::optional<MessageFinder::Source>()>;
  using AllSources = std::function<std::vector<MessageFinder::Source>()>;
  using ResultsHandler = std::function<void(const MessageFinder::Results&)>;

  FindPanel(CurrentSource current, AllSources all, ResultsHandler results, QWidget* parent = nullptr);
  ~FindPanel() override;

  // orderFrontFindPanel: the shared find text, the status emptied, the
  // text selected, the panel in front.
  void display();
  // findAll: starts the search; beeps when it cannot.
  void findAll();
  void stop();

  MessageFinder& finder() { return *_finder; }
  // For tests and the screenshot.
  QLineEdit* findField() const { return _text; }
  QComboBox* fieldChoice() const { return _field; }
  QCheckBox* ignoreCaseSwitch() const { return _ignoreCase; }
  QCheckBox* regularExpressionSwitch() const { return _regex; }
  QRadioButton* allMailboxesChoice() const { return _all; }
  QPushButton* findButton() const { return _find; }
  QPushButton* stopButton() const { return _stop; }
  QProgressBar* progressBar() const { return _progress; }
  QLabel* statusLine() const { return _status; }

 private:
  void finished(const MessageFinder::Results& results);
  void follow();
  void setRunning(bool running);

  std::unique_ptr<MessageFinder> _finder;
  CurrentSource _current;
  AllSources _allSources;
  ResultsHandler _results;
  QLineEdit* _text = nullptr;
  QComboBox* _field = nullptr;
  QCheckBox* _ignoreCase = nullptr;
  QCheckBox* _regex = nullptr;
  QRadioButton* _this = nullptr;
  QRadioButton* _all = nullptr;
  QPushButton* _find = nullptr;
  QPushButton* _stop = nullptr;
  QProgressBar* _progress = nullptr;
  QLabel* _status = nullptr;
  QTimer* _timer = nullptr;
};

}  // namespace mirabox::ui
