// A composition window over one Composer: To, Cc, Bcc and Subject fields
// (the address fields complete from the aliases, the address book and the
// people mailed before), the text, the attached files (dropped on the
// window or added with "Attach..."), and the Send button, the mail type and
// the read-receipt switch in the tool bar. The title follows the subject
// and shows whether the message is edited. Sending runs on a worker: the
// window stays live, its controls are disabled until the server has
// answered, and a failed delivery leaves it open with its text (a draft of
// it is kept too). Closing an edited window asks whether to save a draft.
// Words the spelling dictionary does not know are underlined as they are
// typed; a right-click on one offers suggestions and "Learn Spelling".
// The frame is saved under "Composer".
//
// The window owns its composer (shared with nothing but the delivery's
// result hand-off) and deletes itself when closed.
#pragma once

#include <QMainWindow>
#include <memory>
#include <string>

#include "app/Composer.h"

class QCheckBox;
class QComboBox;
class QCompleter;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QStringListModel;
class QToolButton;
class QMenu;

namespace mirabox::ui {

class ComposerWindow : public QMainWindow {
 public:
  explicit ComposerWindow(std::shared_ptr<Composer> composer, QWidget* parent = nullptr);
  ~ComposerWindow() override;

  const std::shared_ptr<Composer>& composer() const { return _composer; }
  // Fills the widgets from the composer (after it changed them itself).
  void reloadFromComposer();
  // What the Send button does.
  void deliver();
  // Adds files as attachments (a drop, the file dialog, a request from
  // another program); reports the ones that cannot be read.
  void attachFiles(const QStringList& paths);
  // Closes after asking, as the window's close button does; false when
  // the window stays.
  bool closeAsking();

  // For tests and the screenshot.
  QLineEdit* toField() const { return _to; }
  QLineEdit* ccField() const { return _cc; }
  QLineEdit* bccField() const { return _bcc; }
  QLineEdit* subjectField() const { return _subject; }
  QPlainTextEdit* textEdit() const { return _text; }
  QListWidget* attachmentList() const { return _attachments; }
  QToolButton* sendButton() const { return _send; }
  QComboBox* mailTypeBox() const { return _mailType; }
  QCheckBox* readReceiptBox() const { return _receipt; }
  QCompleter* completerOf(QLineEdit* field) const;
  // Spelling: the suggestions for the misspelled word at a position of the
  // text (empty when the word there is known), and putting one in its place.
  QStringList spellingSuggestionsAt(int position) const;
  bool replaceMisspelledWordAt(int position, const QString& replacement);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* addressField(const char* name);
  void fieldsEdited();
  void updateTitle();
  void updateDeliveryState();
  void reloadAttachments();
  void chooseFiles();
  void saveDraft();
  void offerCompletions(QLineEdit* field);
  void saveFrame();
  void showTextMenu(const QPoint& at);
  void restoreFrame();

  std::shared_ptr<Composer> _composer;
  QLineEdit *_to = nullptr, *_cc = nullptr, *_bcc = nullptr, *_subject = nullptr;
  QPlainTextEdit* _text = nullptr;
  QListWidget* _attachments = nullptr;
  QToolButton* _send = nullptr;
  QComboBox* _mailType = nullptr;
  QCheckBox* _receipt = nullptr;
  QLabel* _status = nullptr;
  class SpellingHighlighter* _spelling = nullptr;
  bool _loading = false;
  bool _closing = false;
};

}  // namespace mirabox::ui
