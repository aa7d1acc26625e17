// The message pane: the display chain's attributed text shown as a
// QTextDocument. Fonts, traits, underlines, alignment and colours carry over
// (colours only where they stay readable on the palette's base, so a dark
// palette keeps working); each attachment becomes a clickable item named
// after its file. Links in the text are made clickable for http, https and
// mailto only, and open in the desktop's browser or mail handler. The view
// never loads anything itself: every resource an HTML part names answers
// nothing, so no picture or style sheet is ever fetched.
#pragma once

#include <QTextBrowser>
#include <functional>
#include <memory>
#include <vector>

#include "filters/AttributedString.h"

namespace mirabox::ui {

class MessageView : public QTextBrowser {
 public:
  explicit MessageView(QWidget* parent = nullptr);

  // Replaces the document by the text.
  void showText(const AttributedString& text);
  void clearText();
  // The attachments of the shown text, in the order they appear.
  const std::vector<std::shared_ptr<TextAttachment>>& attachments() const { return _attachments; }
  // What a click on an attachment item does (the window opens it).
  void setAttachmentHandler(std::function<void(const std::shared_ptr<TextAttachment>&)> handler) {
    _attachmentHandler = std::move(handler);
  }
  // What a click on a mailto: link does (the window opens a composer for
  // it); without one the desktop's mail handler is asked.
  void setMailtoHandler(std::function<void(const QUrl&)> handler) { _mailtoHandler = std::move(handler); }
  // Whether a link of that scheme may be opened.
  static bool isOpenableLink(const QUrl& url);
  // The anchor activated: an attachment, an allowed link, or nothing.
  void activate(const QUrl& url);
  // Space paging.
  void pageDown(bool up);

  QVariant loadResource(int type, const QUrl& name) override;

 private:
  std::vector<std::shared_ptr<TextAttachment>> _attachments;
  std::function<void(const std::shared_ptr<TextAttachment>&)> _attachmentHandler;
  std::function<void(const QUrl&)> _mailtoHandler;
};

}  // namespace mirabox::ui
