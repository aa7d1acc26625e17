// Underlines, as the text is typed, the words of a composition window's
// text that the spelling dictionary does not know (a red wavy line). The
// checker is not owned; without a dictionary nothing is underlined.
#pragma once

#include <QSyntaxHighlighter>
#include <QTextCursor>
#include <string>
#include <vector>

namespace mirabox {
class SpellChecker;
}

namespace mirabox::ui {

class SpellingHighlighter : public QSyntaxHighlighter {
 public:
  SpellingHighlighter(QTextDocument* document, SpellChecker& checker);

  // The misspelled word at a position of the document: its cursor
  // (selecting it) when there is one there, else a null cursor.
  QTextCursor misspelledWordAt(int position) const;
  SpellChecker& checker() const { return _checker; }

 protected:
  void highlightBlock(const QString& text) override;

 private:
  // The misspelled words of a block's text, as (start, length) in QString units.
  std::vector<std::pair<int, int>> misspelled(const QString& text) const;

  SpellChecker& _checker;
};

}  // namespace mirabox::ui
