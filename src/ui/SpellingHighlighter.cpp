/*
 * Turns the checker's UTF-8 byte ranges into QString positions and uses them twice: to underline a
 * block when Qt highlights it, and to find the word at a document position. No ranges are stored,
 * so each lookup checks the block's text again.
 */
#include "ui/SpellingHighlighter.h"

#include <QTextBlock>
#include <QTextDocument>

#include "app/SpellChecker.h"

namespace mirabox::ui {

SpellingHighlighter::SpellingHighlighter(QTextDocument* document, SpellChecker& checker)
    : QSyntaxHighlighter(document), _checker(checker) {}

std::vector<std::pair<int, int>> SpellingHighlighter::misspelled(const QString& text) const {
  std::vector<std::pair<int, int>> out;
  if (!_checker.isAvailable()) return out;
  QByteArray utf8 = text.toUtf8();
  for (const auto& r : _checker.misspelledRanges(std::string(utf8.constData(), static_cast<size_t>(utf8.size())))) {
    // Decoding the bytes before the word and counting the result gives its start: in "é teh" the
    // word begins at byte 3 but at QString position 2.
    int start = static_cast<int>(QString::fromUtf8(utf8.constData(), static_cast<qsizetype>(r.location)).size());
    int length =
        static_cast<int>(QString::fromUtf8(utf8.constData() + r.location, static_cast<qsizetype>(r.length)).size());
    out.emplace_back(start, length);
  }
  return out;
}

void SpellingHighlighter::highlightBlock(const QString& text) {
  QTextCharFormat format;
  format.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
  format.setUnderlineColor(Qt::red);
  for (const auto& [start, length] : misspelled(text)) setFormat(start, length, format);
}

QTextCursor SpellingHighlighter::misspelledWordAt(int position) const {
  QTextBlock block = document()->findBlock(position);
  if (!block.isValid()) return {};
  int inBlock = position - block.position();
  for (const auto& [start, length] : misspelled(block.text())) {
    // Both ends count: a word at 4 with length 3 matches 4 to 7, so a position right behind the
    // word finds it too.
    if (inBlock < start || inBlock > start + length) continue;
    QTextCursor cursor(document());
    cursor.setPosition(block.position() + start);
    cursor.setPosition(block.position() + start + length, QTextCursor::KeepAnchor);
    return cursor;
  }
  return {};
}

}  // namespace mirabox::ui
