// Spelling for the composer: the words of a text that the dictionary does
// not know, and suggestions for one of them. The dictionary is Hunspell's
// for the "SpellingLanguage" setting (else the language of $LANG, else
// en_US) from /usr/share/hunspell, with the words the user added kept in
// "Spelling" in the per-user resource directory (one a line). Without
// Hunspell or a dictionary there is simply no spelling: every word passes.
//
// Words are runs of letters (any non-ASCII character counts as one) with
// inner apostrophes; runs holding digits, and tokens that are addresses or
// links (with "@" or "://"), are not checked, nor lines that begin with
// ">" (quotations). Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace mirabox {

class SpellChecker {
 public:
  struct Range {
    size_t location, length;  // bytes of the UTF-8 text
    bool operator==(const Range& o) const { return location == o.location && length == o.length; }
  };

  static SpellChecker& shared();
  // A checker over the given dictionary files (tests); unavailable when
  // they cannot be read.
  SpellChecker(const std::string& affixPath, const std::string& dictionaryPath, const std::string& personalPath);
  ~SpellChecker();

  bool isAvailable() const;
  bool isCorrect(const std::string& word) const;
  std::vector<Range> misspelledRanges(const std::string& utf8) const;
  std::vector<std::string> suggestions(const std::string& word) const;
  // Remembers the word for good (the personal list) and accepts it.
  void learnWord(const std::string& word);

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
  std::string _personalPath;
};

}  // namespace mirabox
