// The table of settings "defaults" knows, and its checks (see KnownSettings.h).
#include "cli/KnownSettings.h"

#include <algorithm>

#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "sending/TQSMTPMailer.h"

namespace mirabox::cli {

namespace {
using Kind = KnownSettings::Kind;

// Levenshtein distance, ignoring ASCII case.
size_t distance(const std::string& a, const std::string& b) {
  // Keeps one row of the edit table instead of all of it: after round i, row[j] is the cost of
  // turning the first i characters of x into the first j of y.
  std::string x = tq::lowercase(a), y = tq::lowercase(b);
  std::vector<size_t> row(y.size() + 1);
  // From an empty text, the first j characters of y take j insertions.
  for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      // Saved before it is overwritten: the next column needs the previous round's value as its
      // diagonal.
      size_t above = row[j];
      // The cheapest of dropping a character of x, inserting one of y, and keeping or replacing
      // one. Swapped neighbours cost two: "hots" to "host" is 2.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

// Accepts an optional minus sign and digits, with blanks trimmed around them; "-" alone, "+5" and
// "1.5" are refused.
bool isWholeNumber(const std::string& s) {
  std::string_view t = tq::trimmed(s);
  if (!t.empty() && t[0] == '-') t.remove_prefix(1);
  // At most 18 digits always fit a 64-bit integer, whose largest value has 19, so std::stoll
  // cannot overflow on a text accepted here.
  return !t.empty() && t.size() <= 18 && t.find_first_not_of("0123456789") == std::string_view::npos;
}

bool isDecimal(const std::string& s) {
  std::string t(tq::trimmed(s));
  if (t.empty()) return false;
  size_t used = 0;
  try {
    (void)std::stod(t, &used);
  } catch (const std::exception&) {
    // std::stod throws when no number can be read and when the value is out of range for a double;
    // both count as not a number.
    return false;
  }
  // The whole text must have been used: "0.5x" converts to 0.5 but uses 3 of its 4 characters, so
  // it is refused.
  return used == t.size();
}
}  // namespace

const std::vector<KnownSettings::Setting>& KnownSettings::all() {
  // Built on the first call and kept until the program ends, so the pointers that find returns
  // into it stay valid. The order of entries matters to nearest, which settles ties by it.
  static const std::vector<Setting> table = {
      {"MailFrom", Kind::Text, {}, "the From address of the mail you send (\"Ann Example <ann@example.org>\")"},
      {"MailReplyTo", Kind::Text, {}, "the Reply-To address of the mail you send"},
      {"MailHost", Kind::Text, {}, "the outgoing mail (SMTP) server"},
      {"SMTPPort", Kind::Port, {}, "the SMTP server's port"},
      {"SMTPSecurity", Kind::Choice, {"starttls", "tls", "none"}, "how the SMTP connection is encrypted"},
      {"SMTPUser", Kind::Text, {}, "the login name at the SMTP server (empty: no login)"},
      {"SMTPPasswordCommand", Kind::Text, {}, "a program whose output is the SMTP password"},
      {"SMTPCAFile", Kind::Text, {}, "a PEM file of certificates to trust for the SMTP server"},
      {"SMTPCertificateFingerprint", Kind::Text, {}, "the SHA-256 fingerprint the SMTP server's certificate must have"},
      {"SMTPAllowPlaintextAuth", Kind::YesNo, {}, "let the SMTP password go unencrypted"},
      {"ArchiveOutboundMail", Kind::YesNo, {}, "keep a copy of sent mail in Outgoing"},
      {"OutboundMailType", Kind::Choice, {"MIME", "NeXTmail"}, "the mail type of new messages"},
      {"ExpandAliases", Kind::YesNo, {}, "write expanded aliases into the header of sent mail"},
      {"RequestReadReceipt", Kind::YesNo, {}, "new messages ask for a read receipt"},
      {"SendReadReceipt", Kind::Choice, {"Always", "Never", "Ask"}, "how requests for a read receipt are answered"},
      {"MIMEPreferredUnicodeEncoding", Kind::Text, {}, "the character set for text beyond ISO 8859-1"},
      {"MIMEBase64EncodingThreshold", Kind::Number, {}, "the ratio that decides between base64 and quoted-printable"},
      {"QuotePrefix", Kind::Text, {}, "the prefix of quoted lines"},
      {"QuoteHeader", Kind::Text, {}, "the line above a quotation"},
      {"QuoteCursorPositionAtEnd", Kind::YesNo, {}, "put the insertion point after the quotation"},
      {"MessageSortingMethod",
       Kind::Choice,
       {"Number", "Date", "From", "Subject", "DisplayFrom", "Size"},
       "the sort order of message lists"},
      {"DisplayDeletedMessages", Kind::YesNo, {}, "list the messages marked deleted"},
      {"MailboxesDirectory", Kind::Text, {}, "the folder of the local mailboxes"},
      {"MailDirectory", Kind::Text, {}, "the folder of the system's spool files"},
      {"SpoolUsername", Kind::Text, {}, "the name of your spool file"},
      {"AdditionalBerkleyMailSources", Kind::List, {}, "more spool files to fetch from, as a list (\"(a, b)\")"},
      {"RetrieveOnStartup", Kind::YesNo, {}, "fetch mail once when the desktop program starts"},
      {"TimedMailRetrieval", Kind::Integer, {}, "minutes between automatic fetches (0: off)"},
      {"TimeScale", Kind::Integer, {}, "the divisor of the fetch interval"},
      {"ContinueAfterFailedAPOP", Kind::YesNo, {}, "fall back to a plain login when APOP fails"},
      {"MailboxLockTimeout", Kind::Number, {}, "seconds to wait for a mailbox another program holds"},
      {"TimeoutMilliseconds", Kind::Integer, {}, "milliseconds to wait for a server's answer"},
      {"TimeoutRetries", Kind::Integer, {}, "how often a server's answer is waited for before giving up"},
      {"TQLogTransactions", Kind::YesNo, {}, "write every server dialogue to the transaction log"},
      {"WarnOnError", Kind::YesNo, {}, "show logged errors as alerts in the desktop program"},
      {"SpellingLanguage", Kind::Text, {}, "the spelling dictionary's language (else that of $LANG)"},
      {"IMAP4Home", Kind::Text, {}, "the root folder path of IMAP4 folders"},
      {"DisplayMailboxesOnStartup", Kind::YesNo, {}, "open the mailbox browser when the desktop program starts"},
      {"DisplayProgressGauge", Kind::YesNo, {}, "show a progress gauge in message list windows"},
      {"HideOnAutolaunch", Kind::YesNo, {}, "hide the desktop program when it was started automatically"},
      {"CaseSensitiveFind", Kind::YesNo, {}, "the find panel's ignore-case switch"},
      {"HeaderFont", Kind::Text, {}, "the font of displayed header lines"},
      {"FixedWidthFont", Kind::Text, {}, "the font of plain text"},
      {"RichTextFont", Kind::Text, {}, "the font of rich text"},
  };
  return table;
}

// Matches the exact spelling, case included, and returns null for an unknown key; nearest is the
// lookup that tolerates differences.
const KnownSettings::Setting* KnownSettings::find(const std::string& key) {
  for (const auto& s : all())
    if (s.key == key) return &s;
  return nullptr;
}

std::optional<std::string> KnownSettings::nearest(const std::string& key) {
  const Setting* best = nullptr;
  size_t bestDistance = 0;
  for (const auto& s : all()) {
    size_t d = distance(key, s.key);
    // The strict comparison keeps the earlier entry when two are equally near.
    if (!best || d < bestDistance) {
      best = &s;
      bestDistance = d;
    }
  }
  // A few edits, fewer for short keys; a different case alone is always near.
  size_t allowed = std::max<size_t>(1, std::min<size_t>(4, key.size() / 3));
  // The limit is a third of the key's length, held between 1 and 4. "MailHots" has 8 characters,
  // so 2 edits are allowed, and "MailHost" at distance 2 is offered; a nearest entry 3 edits away
  // would not be.
  if (!best || bestDistance > allowed) return std::nullopt;
  return best->key;
}

// An empty result means the value is acceptable; otherwise the result is the message for the user.
// Nothing is stored or changed here.
std::optional<std::string> KnownSettings::refusal(const Setting& setting, const tq::PlistValue& value) {
  // Lists are settled first because the remaining kinds need a string, which the check after this
  // block ensures before value.string() is called.
  if (setting.kind == Kind::List) {
    if (value.isArray()) return std::nullopt;
    return setting.key + " takes a list, written \"(first, second)\"";
  }
  if (!value.isString()) return setting.key + " takes a single value, not a property list";
  const std::string& v = value.string();
  switch (setting.kind) {
    case Kind::YesNo: {
      std::string l = tq::lowercase(v);
      // Case is ignored here, so "Yes" passes, but "true" and "1" do not.
      if (l == "yes" || l == "no") return std::nullopt;
      return setting.key + " takes YES or NO, not \"" + v + "\"";
    }
    case Kind::Integer:
      if (isWholeNumber(v)) return std::nullopt;
      return setting.key + " takes a whole number, not \"" + v + "\"";
    case Kind::Port:
      // The digit check must come first: std::stoll throws on text that is not a number or does
      // not fit. "-25" passes that check and then fails the lower bound.
      if (isWholeNumber(v) && std::stoll(v) >= 1 && std::stoll(v) <= 65535) return std::nullopt;
      return setting.key + " takes a port number from 1 to 65535, not \"" + v + "\"";
    case Kind::Number:
      if (isDecimal(v)) return std::nullopt;
      return setting.key + " takes a number, not \"" + v + "\"";
    case Kind::Choice: {
      // Choices are compared exactly, so "tls" is accepted for SMTPSecurity and "TLS" is refused.
      for (const auto& c : setting.choices)
        if (c == v) return std::nullopt;
      std::string list;
      for (const auto& c : setting.choices) list += (list.empty() ? "" : ", ") + c;
      return setting.key + " takes one of " + list + ", not \"" + v + "\"";
    }
    // Text ends up here: any string will do, the empty one included.
    default:
      return std::nullopt;
  }
}

// The mailer is destroyed on return; the call is made only for the values its construction
// registers.
void KnownSettings::registerBuiltIns() {
  // The mailer and its connection register their built-in values when
  // first made; making one opens nothing.
  TQSMTPMailer mailer;
}

std::optional<std::string> KnownSettings::sourceOf(const std::string& key) {
  auto& defaults = tq::TQUserDefaults::standardUserDefaults();
  // Domains are tried in search order and the first that holds the key decides, so a key present
  // in several is reported once, under the domain that comes first.
  for (const auto& name : defaults.searchList()) {
    auto domain = defaults.volatileDomainForName(name);
    // A name is looked up among the stored domains only when no volatile domain has it.
    if (!domain) domain = defaults.persistentDomainForName(name);
    if (!domain || !domain->count(key)) continue;
    if (name == tq::UserDefaults::kArgumentDomain) return std::string("command line");
    if (name == defaults.applicationName()) return std::string("stored");
    if (name == tq::UserDefaults::kGlobalDomain) return std::string("global");
    // Any domain other than the three tested above counts as built in, whatever its name.
    return std::string("built in");
  }
  return std::nullopt;
}

// Returns what the user set, trimmed, as opposed to a value the program supplies: " a " stored for
// a key comes back as "a".
std::optional<std::string> KnownSettings::userValue(const std::string& key) {
  auto source = sourceOf(key);
  auto value = tq::TQUserDefaults::standardUserDefaults().stringForKey(key);
  // A blank value counts as not set. The tests for a missing source and a missing value stand
  // before the uses of each, since reading an empty optional is undefined.
  if (!source || *source == "built in" || !value || tq::trimmed(*value).empty()) return std::nullopt;
  return std::string(tq::trimmed(*value));
}

}  // namespace mirabox::cli
