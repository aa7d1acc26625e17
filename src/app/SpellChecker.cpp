/*
 * Finds unknown words by cutting a text into lines, lines into tokens and tokens into words, and
 * asking Hunspell about each word. shared() builds one checker for the language that language()
 * picks, and the constructor adds the personal words to the loaded dictionary. learnWord() updates
 * both that dictionary and the personal file, so a word counts at once and again after a restart.
 * A null Hunspell pointer means there is no spelling, and the queries then report no mistakes and
 * no suggestions.
 */
#include "app/SpellChecker.h"

#include <cctype>
#include <cstdlib>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"

#ifdef MIRABOX_HAVE_HUNSPELL
#include <hunspell/hunspell.hxx>
#endif

namespace mirabox {

struct SpellChecker::Impl {
#ifdef MIRABOX_HAVE_HUNSPELL
  std::unique_ptr<Hunspell> hunspell;
#endif
};

namespace {

// Every byte of a multi-byte UTF-8 character is 0x80 or above, so such a character is never cut in
// two. The unsigned parameter keeps isalpha within its valid range.
bool isWordByte(unsigned char c) { return std::isalpha(c) || c >= 0x80 || c == '\''; }

// The language to check: the setting, else $LANG's "ll_CC", else en_US.
std::string language() {
  if (auto l = tq::TQUserDefaults::standardUserDefaults().stringForKey("SpellingLanguage"); l && !l->empty()) return *l;
  const char* lang = getenv("LANG");
  std::string l = lang ? lang : "";
  // "de_DE.UTF-8" becomes "de_DE", and "C.UTF-8" becomes "C", which the next test turns away.
  l = l.substr(0, l.find_first_of(".@"));
  if (l.size() >= 2 && l != "C" && l != "POSIX") return l;
  return "en_US";
}

}  // namespace

SpellChecker& SpellChecker::shared() {
  // Built on first use and never deleted, so it stays usable until the process ends.
  static SpellChecker* checker = [] {
    std::string lang = language();
    std::string dir = "/usr/share/hunspell/";
    std::string personal = tq::appendPathComponent(tq::FileManager::resourceDirectory(), "Spelling");
    // Falls back when the wanted dictionary is not installed; if en_US is missing too, the
    // constructor leaves the checker unavailable.
    if (!tq::FileManager::fileExists(dir + lang + ".dic")) lang = "en_US";
    return new SpellChecker(dir + lang + ".aff", dir + lang + ".dic", personal);
  }();
  return *checker;
}

SpellChecker::SpellChecker(const std::string& affixPath, const std::string& dictionaryPath,
                           const std::string& personalPath)
    : _impl(std::make_unique<Impl>()), _personalPath(personalPath) {
#ifdef MIRABOX_HAVE_HUNSPELL
  if (!tq::FileManager::fileExists(affixPath) || !tq::FileManager::fileExists(dictionaryPath)) return;
  _impl->hunspell = std::make_unique<Hunspell>(affixPath.c_str(), dictionaryPath.c_str());
  std::string words;
  if (!personalPath.empty() && tq::FileManager::readOwnFile(personalPath, words))
    for (const auto& w : tq::split(words, '\n'))
      if (!w.empty()) _impl->hunspell->add(w);
#else
  (void)affixPath;
  (void)dictionaryPath;
#endif
}

// Defined here because unique_ptr needs the complete Impl to delete it.
SpellChecker::~SpellChecker() = default;

bool SpellChecker::isAvailable() const {
#ifdef MIRABOX_HAVE_HUNSPELL
  return _impl->hunspell != nullptr;
#else
  return false;
#endif
}

bool SpellChecker::isCorrect(const std::string& word) const {
#ifdef MIRABOX_HAVE_HUNSPELL
  if (!_impl->hunspell) return true;
  return _impl->hunspell->spell(word);
#else
  (void)word;
  return true;
#endif
}

std::vector<SpellChecker::Range> SpellChecker::misspelledRanges(const std::string& text) const {
  std::vector<Range> out;
  if (!isAvailable()) return out;
  size_t lineStart = 0;
  while (lineStart <= text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    std::string_view line(text.data() + lineStart, lineEnd - lineStart);
    size_t first = line.find_first_not_of(" \t");
    // Blanks before the ">" are allowed, so an indented quotation is skipped too.
    bool quoted = first != std::string_view::npos && line[first] == '>';
    for (size_t i = 0; !quoted && i < line.size();) {
      // A token: up to white space; addresses and links are skipped whole.
      size_t tokenEnd = line.find_first_of(" \t", i);
      if (tokenEnd == std::string_view::npos) tokenEnd = line.size();
      std::string_view token = line.substr(i, tokenEnd - i);
      if (token.find('@') == std::string_view::npos && token.find("://") == std::string_view::npos) {
        for (size_t j = 0; j < token.size();) {
          // An apostrophe may continue a word but not start one, so an opening quote is passed
          // over.
          if (!isWordByte(static_cast<unsigned char>(token[j])) || token[j] == '\'') {
            ++j;
            continue;
          }
          size_t k = j;
          bool digits = false;
          // Digits extend the run instead of ending it, so "mp3s" is one run and is skipped whole
          // rather than checked in pieces.
          while (k < token.size() && (isWordByte(static_cast<unsigned char>(token[k])) ||
                                      std::isdigit(static_cast<unsigned char>(token[k])))) {
            digits |= std::isdigit(static_cast<unsigned char>(token[k])) != 0;
            ++k;
          }
          size_t end = k;
          while (end > j && token[end - 1] == '\'') --end;  // a closing quote is no part of the word
          std::string word(token.substr(j, end - j));
          // The offsets add up to a byte position in the whole text: in "ok\n teh" the line starts
          // at 3, the token at 1 and the word at 0, giving location 4 and length 3.
          if (!digits && !word.empty() && !isCorrect(word)) out.push_back({lineStart + i + j, end - j});
          // Continues after the whole run, including closing quotes cut from the word.
          j = k;
        }
      }
      i = tokenEnd + 1;
    }
    lineStart = lineEnd + 1;
  }
  return out;
}

std::vector<std::string> SpellChecker::suggestions(const std::string& word) const {
#ifdef MIRABOX_HAVE_HUNSPELL
  if (!_impl->hunspell) return {};
  auto list = _impl->hunspell->suggest(word);
  if (list.size() > 12) list.resize(12);
  return list;
#else
  (void)word;
  return {};
#endif
}

void SpellChecker::learnWord(const std::string& word) {
  // The personal file holds one word a line, so a line end inside a word would split it into two
  // entries.
  if (word.empty() || word.find('\n') != std::string::npos) return;
#ifdef MIRABOX_HAVE_HUNSPELL
  if (_impl->hunspell) _impl->hunspell->add(word);
#endif
  if (_personalPath.empty()) return;
  std::string words;
  tq::FileManager::readOwnFile(_personalPath, words);
  words += word + "\n";
  // The folder may not exist yet when the first word is learned.
  tq::FileManager::createDirectoryWithPath(tq::deletingLastPathComponent(_personalPath));
  tq::FileManager::writeFileAtomically(_personalPath, words, 0600);
}

}  // namespace mirabox
