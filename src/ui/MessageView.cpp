/*
 * Turns an attributed text into a QTextDocument and answers clicks on its anchors. showText()
 * walks the text run by run, cuts each run at newlines and attachment characters, and writes the
 * pieces through one cursor. An attachment goes into _attachments and its anchor carries only its
 * position there, which activate() turns back into the attachment. The list and the document must
 * therefore be emptied and filled together. Other anchors keep their own address, and their scheme
 * is checked at the click, not when they are written.
 */
#include "ui/MessageView.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "filters/FileWrapper.h"
#include "foundation/TQString.h"

namespace mirabox::ui {

namespace {

// Links as people write them in mail; the scheme decides whether they open.
const QRegularExpression& linkPattern() {
  static const QRegularExpression re(
      QStringLiteral(R"((?:https?://|mailto:)[^\s<>"'\x{FFFC}]+[^\s<>"'.,;:!?)\]\x{FFFC}])"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

// Falls from the preferred filename to the filename, then to the last part of the path, then to a
// fixed word, so that even an unnamed attachment has text to click.
QString attachmentName(const TextAttachment& a) {
  if (const auto& w = a.fileWrapper()) {
    std::string name = w->preferredFilename().empty() ? w->filename() : w->preferredFilename();
    if (name.empty() && !w->path().empty()) name = tq::lastPathComponent(w->path());
    if (!name.empty()) return QString::fromStdString(name);
  }
  return QStringLiteral("attachment");
}

// A colour from the text that would vanish on the palette's base (black on
// a dark background, white on a light one) is left to the palette.
bool readable(const QColor& c, const QColor& base) {
  // Luminance runs from 0 to 1. On a white base (1.0) pure red gives 0.299, a distance of 0.701,
  // and is kept; yellow gives 0.886, a distance of 0.114, and is dropped.
  auto luminance = [](const QColor& x) { return 0.299 * x.redF() + 0.587 * x.greenF() + 0.114 * x.blueF(); };
  return std::abs(luminance(c) - luminance(base)) > 0.35;
}

}  // namespace

MessageView::MessageView(QWidget* parent) : QTextBrowser(parent) {
  setReadOnly(true);
  // Otherwise QTextBrowser would try to load a clicked target as its new document; now it just
  // emits anchorClicked, which activate() handles.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setUndoRedoEnabled(false);
  // setReadOnly() sets the interaction flags itself, so this call has to follow it.
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse |
                          Qt::LinksAccessibleByKeyboard);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { activate(url); });
}

// QTextDocument looks among its own added resources before it asks here, so the file icon from
// showText() still appears.
QVariant MessageView::loadResource(int, const QUrl&) { return {}; }

bool MessageView::isOpenableLink(const QUrl& url) {
  QString scheme = url.scheme().toLower();
  return url.isValid() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"));
}

void MessageView::activate(const QUrl& url) {
  // The path is the index showText() wrote: x-mirabox-attachment:2 is the third attachment. A path
  // that is no number or lies past the end does nothing, and the return keeps this scheme from
  // reaching the desktop.
  if (url.scheme() == QLatin1String("x-mirabox-attachment")) {
    bool ok = false;
    size_t n = url.path().toULongLong(&ok);
    if (ok && n < _attachments.size() && _attachmentHandler) _attachmentHandler(_attachments[n]);
    return;
  }
  if (!isOpenableLink(url)) return;
  if (url.scheme().toLower() == QLatin1String("mailto") && _mailtoHandler)
    _mailtoHandler(url);
  else
    QDesktopServices::openUrl(url);
}

void MessageView::clearText() {
  _attachments.clear();
  document()->clear();
}

void MessageView::showText(const AttributedString& text) {
  _attachments.clear();
  QTextDocument* doc = document();
  // Clearing also drops the document's added resources, so the icon has to be added after it, on
  // each call.
  doc->clear();
  QTextCursor cursor(doc);
  int iconSize = QFontMetrics(font()).height();
  doc->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("x-mirabox-icon:file")),
                   style()->standardIcon(QStyle::SP_FileIcon).pixmap(iconSize, iconSize));
  QColor base = palette().color(QPalette::Base);
  const std::u16string& chars = text.characters();
  bool firstParagraph = true;
  text.enumerateRuns(text.fullRange(), [&](TextRange range, const TextAttributes& a) {
    QTextCharFormat format;
    Font font = a.effectiveFont();
    QFont qf(QString::fromStdString(font.familyName()));
    if (font.isFixedPitch()) {
      qf.setStyleHint(QFont::Monospace);
      qf.setFamilies(
          {QString::fromStdString(font.familyName()), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    }
    // Qt wants a point size above zero, hence the fallback to 12.
    qf.setPointSizeF(font.pointSize() > 0 ? font.pointSize() : 12.0);
    qf.setBold(font.isBold());
    qf.setItalic(font.isItalic());
    format.setFont(qf);
    if (a.underlineStyle && *a.underlineStyle) format.setFontUnderline(true);
    if (a.foregroundColor) {
      QColor c = QColor::fromRgbF(static_cast<float>(a.foregroundColor->redComponent()),
                                  static_cast<float>(a.foregroundColor->greenComponent()),
                                  static_cast<float>(a.foregroundColor->blueComponent()),
                                  static_cast<float>(a.foregroundColor->alphaComponent()));
      if (readable(c, base)) format.setForeground(c);
    }
    if (a.superscript)
      format.setVerticalAlignment(*a.superscript > 0 ? QTextCharFormat::AlignSuperScript
                                                     : QTextCharFormat::AlignSubScript);
    // Ranges count UTF-16 units, as QString does, so location and length apply without conversion.
    QString run = QString::fromUtf16(chars.data() + range.location, static_cast<qsizetype>(range.length));
    // Paragraph alignment, set as each paragraph starts.
    auto applyAlignment = [&] {
      QTextBlockFormat block = cursor.blockFormat();
      switch (a.effectiveParagraphStyle().alignment()) {
        case TextAlignment::Right:
          block.setAlignment(Qt::AlignRight);
          break;
        case TextAlignment::Center:
          block.setAlignment(Qt::AlignHCenter);
          break;
        case TextAlignment::Justified:
          block.setAlignment(Qt::AlignJustify);
          break;
        default:
          // Left is set explicitly because insertBlock() carries the previous block's format over;
          // without this a left paragraph after a centred one would stay centred.
          block.setAlignment(Qt::AlignLeft);
          break;
      }
      cursor.setBlockFormat(block);
    };
    // The empty document already holds one block that no newline creates, so its alignment is set
    // from the first run.
    if (firstParagraph) {
      applyAlignment();
      firstParagraph = false;
    }
    qsizetype start = 0;
    auto insertPlain = [&](const QString& piece) {
      // A link the display filters found is one anchor.
      if (a.link) {
        // The target is taken as it is, whatever its scheme; activate() decides at the click
        // whether it opens.
        QTextCharFormat link = format;
        link.setAnchor(true);
        link.setAnchorHref(QString::fromStdString(*a.link));
        link.setForeground(palette().color(QPalette::Link));
        link.setFontUnderline(true);
        cursor.insertText(piece, link);
        return;
      }
      // Links inside the plain text, then the text between them.
      qsizetype at = 0;
      auto it = linkPattern().globalMatch(piece);
      while (it.hasNext()) {
        auto m = it.next();
        if (m.capturedStart() > at) cursor.insertText(piece.mid(at, m.capturedStart() - at), format);
        QTextCharFormat link = format;
        link.setAnchor(true);
        link.setAnchorHref(m.captured());
        link.setForeground(palette().color(QPalette::Link));
        link.setFontUnderline(true);
        cursor.insertText(m.captured(), link);
        at = m.capturedEnd();
      }
      if (at < piece.size()) cursor.insertText(piece.mid(at), format);
    };
    // start marks the first character not yet written. For a, newline, b the newline at 1 writes
    // "a" and moves start to 2; the tail "b" is written after the loop.
    for (qsizetype i = 0; i < run.size(); ++i) {
      QChar c = run.at(i);
      // U+FFFC in a run without an attachment stays ordinary text.
      if (c == QChar(0xFFFC) && a.attachment) {
        if (i > start) insertPlain(run.mid(start, i - start));
        QTextCharFormat item = format;
        item.setAnchor(true);
        // The size before push_back() is the index this attachment is about to get, 0 for the
        // first. Adding it to the list earlier would shift the links by one.
        item.setAnchorHref(QStringLiteral("x-mirabox-attachment:%1").arg(_attachments.size()));
        item.setForeground(palette().color(QPalette::Link));
        item.setBackground(palette().color(QPalette::AlternateBase));
        // The item: the platform's file icon (a resource of the document
        // itself, never fetched) and the file's name, both one link.
        QTextImageFormat icon;
        icon.setName(QStringLiteral("x-mirabox-icon:file"));
        // The image has its own format and takes nothing from item, so the anchor is repeated;
        // otherwise a click on the icon would do nothing.
        icon.setAnchor(true);
        icon.setAnchorHref(item.anchorHref());
        icon.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        cursor.insertText(QStringLiteral(" "), item);
        cursor.insertImage(icon);
        cursor.insertText(QStringLiteral(" ") + attachmentName(*a.attachment) + QStringLiteral(" "), item);
        _attachments.push_back(a.attachment);
        start = i + 1;
      } else if (c == QLatin1Char('\n')) {
        if (i > start) insertPlain(run.mid(start, i - start));
        cursor.insertBlock();
        applyAlignment();
        start = i + 1;
      }
    }
    if (start < run.size()) insertPlain(run.mid(start));
  });
  // The caret and the scroll position may stem from the previous text, so both go back to the top.
  moveCursor(QTextCursor::Start);
  verticalScrollBar()->setValue(0);
}

void MessageView::pageDown(bool up) {
  QScrollBar* bar = verticalScrollBar();
  // QScrollBar clamps the value to its range, so paging past either end stops there.
  bar->setValue(bar->value() + (up ? -bar->pageStep() : bar->pageStep()));
}

}  // namespace mirabox::ui
