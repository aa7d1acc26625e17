// The help texts of the driver's commands and the three forms they take: the
// overview ("help"), one command's page ("COMMAND --help") and the man page
// ("--man", which the build installs as mirabox-cli(1)).
#include "cli/CommandHelp.h"

#include <algorithm>

#include "cli/Command.h"
#include "foundation/TQString.h"

namespace mirabox::cli {

namespace {

using Entry = CommandHelp::Entry;

// In the order the overview lists them: reading mail, sending, accounts,
// settings, then the inspection tools.
const std::vector<Entry>& entries() {
  // Built once, on the first call, and const, so the pointers entry() hands out stay valid. A name
  // here must equal the registered one exactly, sub-command included. An entry whose command is
  // not registered is left out of the listings, and a registered command without an entry is
  // listed with its usage line instead of a summary.
  static const std::vector<Entry> list = {
      {"fetch",
       "fetch new mail from every enabled account into Active",
       {{"--account HOST[/USER]", "only this account (USER may be left out when it is the only one at HOST)"}},
       "fetch --account pop.example.org/joe"},
      {"list",
       "list the messages of a mailbox, one line each",
       {{"--all", "include the messages marked deleted"},
        {"--unread", "only the messages not read yet"},
        {"--tsv", "tab-separated lines, as when the output is not a terminal"},
        {"MAILBOX", "a path under the mailbox directory without .mbox (Active by default)"}},
       "list --unread Projects/Invoices"},
      {"search",
       "find messages by sender, subject, recipients or text, in one mailbox or all",
       {{"TEXT", "the text to find (ASCII letters match either case unless CaseSensitiveFind is NO)"},
        {"--regex PATTERN", "a regular expression instead of a text"},
        {"--in FIELD", "from, subject, to (To and Cc), body or any (the default: any header line or the body)"},
        {"--all-mailboxes", "search every local mailbox instead of one"},
        {"--case", "match case exactly"},
        {"--all", "include the messages marked deleted"},
        {"--tsv", "tab-separated lines, the mailbox first, as when the output is not a terminal"},
        {"MAILBOX", "the mailbox (Active by default)"}},
       "search --all-mailboxes --in from alice@example.org"},
      {"show",
       "show a message as text and mark it read",
       {{"--raw", "print the stored message exactly, from its From line to its last byte"},
        {"MAILBOX", "the mailbox (Active by default)"},
        {"N", "the message's number, as list prints it"}},
       "show 3"},
      {"attachments",
       "list the parts of a message: number, name, type and size",
       {{"MAILBOX", "the mailbox (Active by default)"}, {"N", "the message's number, as list prints it"}},
       "attachments 3"},
      {"save",
       "save parts of a message as files (every attachment when no PART is given)",
       {{"PART...", "part numbers as attachments lists them, ranges (2-3) or all"},
        {"--to DIR", "the folder to write into (the current one by default)"},
        {"--force", "replace files that exist"}},
       "save 3 2 --to ~/Downloads"},
      {"delete",
       "mark messages deleted (compact removes them)",
       {{"MAILBOX", "the mailbox (Active by default)"}, {"N...", "message numbers, ranges (3-7) or all"}},
       "delete 3-7 12"},
      {"undelete",
       "take the deleted mark off messages",
       {{"MAILBOX", "the mailbox (Active by default)"}, {"N...", "message numbers, ranges (3-7) or all"}},
       "undelete all"},
      {"compact",
       "remove the messages marked deleted from a mailbox",
       {{"MAILBOX", "the mailbox (Active by default)"}},
       "compact Active"},
      {"mailboxes",
       "print the mailbox tree, folders ending in /, then each IMAP4 account's folders",
       {{"--create NAME", "make a local mailbox (Projects/Invoices) or an IMAP4 folder (user@host/NAME)"},
        {"--delete NAME", "delete an empty local mailbox (not Active, Drafts or Outgoing) or an IMAP4 folder"}},
       "mailboxes --create Projects/Invoices"},
      {"move",
       "move messages to another local mailbox (marked deleted where they were; compact removes them)",
       {{"MAILBOX", "the mailbox they are in (Active by default)"},
        {"N...", "message numbers, ranges (3-7) or all"},
        {"DEST", "the mailbox they go to"}},
       "move 3-5 Projects/Invoices"},
      {"copy",
       "copy messages to another local mailbox",
       {{"MAILBOX", "the mailbox they are in (Active by default)"},
        {"N...", "message numbers, ranges (3-7) or all"},
        {"DEST", "the mailbox the copies go to"}},
       "copy Active 2 Projects/Invoices"},
      {"send",
       "send a message from FILE or standard input, or a text with --to",
       {{"FILE", "an RFC 822 message (else standard input)"},
        {"--to ADDR", "a recipient, the text read from standard input (repeatable)"},
        {"--cc ADDR", "a copy recipient (repeatable)"},
        {"--bcc ADDR", "a blind copy recipient, in the envelope only (repeatable)"},
        {"--subject TEXT", "the subject"},
        {"--attach FILE", "attach a file or folder (repeatable, in the order given)"},
        {"MailFrom", "the sender (set it with defaults write MailFrom); also the envelope sender of a FILE"},
        {"recipients", "each an address with a domain or one of your aliases"}},
       "send --to ann@example.org --subject Hello < note.txt"},
      {"compose",
       "write a new message in $VISUAL or $EDITOR and send it when saved",
       {{"--to ADDR", "a recipient (repeatable)"},
        {"--cc ADDR", "a copy recipient (repeatable)"},
        {"--bcc ADDR", "a blind copy recipient (repeatable)"},
        {"--subject TEXT", "the subject"},
        {"--attach FILE", "attach a file or folder (repeatable)"}},
       "compose --to ann@example.org --subject Minutes"},
      {"reply",
       "reply to a message in $VISUAL or $EDITOR, quoting it",
       {{"--all", "also to its other recipients (as Cc)"},
        {"MAILBOX", "the mailbox (Active by default)"},
        {"N", "the message's number, as list prints it"}},
       "reply --all 3"},
      {"forward",
       "forward a message with its attachments in $VISUAL or $EDITOR",
       {{"MAILBOX", "the mailbox (Active by default)"}, {"N", "the message's number, as list prints it"}},
       "forward 3"},
      {"aliases", "list your personal aliases (aliases list), or add or remove one", {}, "aliases"},
      {"aliases list", "list your personal aliases, one line each: NAME: ADDR, ADDR", {}, "aliases list"},
      {"aliases add",
       "make an alias, or add addresses to it (each an address with a domain or another alias)",
       {},
       "aliases add team ann@example.org bob@example.org"},
      {"aliases remove", "remove an alias", {}, "aliases remove team"},
      {"hosts list", "list the mail accounts with their settings and the port each uses", {}, "hosts list"},
      {"hosts add",
       "add a mail account; PROTOCOL is POP3, IMAP4, POP2 or IMAP2",
       {{"--port N", "the server's port (else the protocol's own)"},
        {"--security tls|starttls|none", "TLS from the first byte, after the greeting (the default), or none"},
        {"--apop", "log in with APOP (POP3)"},
        {"--delete-after-receipt", "delete the messages at the server once they are stored"},
        {"--retrieve-all", "also fetch the messages the server marks read"},
        {"--ca-file FILE", "a PEM file of certificates to trust for this server"},
        {"--fingerprint SHA256", "accept only the server certificate with this SHA-256 fingerprint"},
        {"--password-command CMD", "a program whose output is the password"},
        {"--allow-plaintext", "let the password go unencrypted to this server"}},
       "hosts add pop.example.org joe POP3 --security tls --port 995"},
      {"hosts edit",
       "change a mail account's settings (the options of hosts add, and their opposites)",
       {{"--protocol P", "POP3, IMAP4, POP2 or IMAP2"},
        {"--port N|default", "the server's port, or back to the protocol's own"},
        {"--security tls|starttls|none", "how the connection is encrypted"},
        {"--apop, --no-apop", "log in with APOP (POP3), or not"},
        {"--delete-after-receipt, --keep-at-server", "delete fetched messages at the server, or keep them"},
        {"--retrieve-all, --no-retrieve-all", "also fetch the messages the server marks read, or not"},
        {"--ca-file FILE, --no-ca-file", "a PEM file of certificates to trust, or none"},
        {"--fingerprint SHA256, --no-fingerprint", "the one server certificate to accept, or any trusted one"},
        {"--password-command CMD, --no-password-command", "a program whose output is the password, or none"},
        {"--allow-plaintext, --no-allow-plaintext", "let the password go unencrypted, or not"}},
       "hosts edit pop.example.org joe --port 995 --security tls"},
      {"hosts enable", "fetch from a mail account again", {}, "hosts enable pop.example.org joe"},
      {"hosts disable",
       "leave a mail account out of fetch and the folder listings",
       {},
       "hosts disable pop.example.org joe"},
      {"hosts remove",
       "remove a mail account and its password from the keyring",
       {},
       "hosts remove pop.example.org joe"},
      {"hosts password",
       "store an account's password in the desktop keyring",
       {{"HOST USER",
         "an account, or MailHost and SMTPUser for the SMTP login (whose password may also come from "
         "the SMTPPasswordCommand setting or be asked at the terminal)"}},
       "hosts password pop.example.org joe"},
      {"hosts test",
       "connect to an account's server, start TLS, log in and log out, as the host inspector's Test connection does",
       {{"--pin", "when the server's certificate is not trusted, pin it (its SHA-256 fingerprint) and test again"}},
       "hosts test pop.example.org joe"},
      {"defaults read",
       "print one setting (on a terminal with where it comes from), or every value you stored",
       {{"KEY", "the setting's name (without it: every stored value)"}},
       "defaults read SMTPSecurity"},
      {"defaults write",
       "store a setting (a value starting with ( or { is a property list)",
       {{"KEY", "a known setting's value is checked first; an unknown key is stored with a warning"}},
       "defaults write MessageSortingMethod Date"},
      {"defaults list", "list every known setting: value, where it comes from, what it means", {}, "defaults list"},
      {"defaults delete", "remove a stored setting", {}, "defaults delete MessageSortingMethod"},
      {"inspect date",
       "print a date as seconds since 1970 UTC (-1 when unreadable)",
       {},
       "inspect date 'Thu, 31 Dec 2026 11:00:00 +0100'"},
      {"inspect address",
       "print each address of a list: normalised, user@domain, Name <user@domain>",
       {},
       "inspect address 'Ann <ann@example.org>, bob@example.org'"},
      {"inspect header",
       "print the header fields of a message file, unfolded and decoded",
       {},
       "inspect header letter.eml"},
      {"inspect encode",
       "encode standard input as base64, quoted-printable or uuencode",
       {{"NAME", "the file name of a uuencoded part (stdin by default)"}},
       "inspect encode base64 < picture.png"},
      {"inspect decode",
       "decode base64, quoted-printable or uuencode from standard input",
       {},
       "inspect decode qp < part.txt"},
      {"inspect md5", "print the MD5 digest of TEXT in hexadecimal", {}, "inspect md5 hello"},
      {"inspect mime",
       "print each leaf part of a message file: type, charset, name, size, SHA-256",
       {},
       "inspect mime letter.eml"},
      {"inspect toc",
       "print a mailbox's table of contents",
       {{"--summary", "the first line only"},
        {"--check", "compare the stored table with the mailbox file, changing nothing"}},
       "inspect toc --summary Active"},
      {"inspect regex",
       "print the offsets of the first match of PATTERN in TEXT",
       {{"-i", "fold ASCII case"},
        {"--syntax CODE", "the syntax code (0, 1, 2 the default, or the flag bits)"},
        {"--start N", "start searching at byte N"},
        {"--backward", "search backward from the start"},
        {"--registers", "also print each group that took part"}},
       "inspect regex 'a\\|ab' ab"},
  };
  return list;
}

// Compares the whole name, unlike CommandRegistry::find(), which also accepts words after it:
// "hosts add" can match here, "hosts add pop.example.org" cannot. The pointer goes into the
// registry's vector, so it must not be kept across a later add(), which may move the elements.
const Command* registered(const std::string& name) {
  for (const auto& c : CommandRegistry::all())
    if (c.name == name) return &c;
  return nullptr;
}

// The usage stands in when there is no help entry, so a newly registered command is still listed
// with something. It may be empty, and table() then prints the name alone.
std::string summaryOf(const Command& c) {
  if (const Entry* e = CommandHelp::entry(c.name)) return e->summary;
  return c.usage;
}

// The registered commands in the help's order; those without a help entry
// at the end, by name.
std::vector<const Command*> orderedCommands() {
  // Two lists, because the two kinds are ordered differently: the first takes its order from the
  // help entries, the second is sorted. A command lands in exactly one of them, depending on
  // whether entry() knows its name.
  std::vector<const Command*> known, others;
  // Walks the entries rather than the registry, so their order carries over. An entry without a
  // registered command adds nothing, so the help does not offer a command that cannot run.
  for (const auto& e : entries())
    if (const Command* c = registered(e.name)) known.push_back(c);
  for (const auto& c : CommandRegistry::all())
    if (!CommandHelp::entry(c.name)) others.push_back(&c);
  // Registration order across source files depends on how the program is linked, so it cannot be
  // used for the listing. Sorting by name gives the same output whatever that order was.
  std::sort(others.begin(), others.end(), [](const Command* a, const Command* b) { return a->name < b->name; });
  known.insert(known.end(), others.begin(), others.end());
  return known;
}

// Without a space find() gives npos and substr() then takes the whole string, so "hosts add" gives
// "hosts" and "fetch" gives "fetch".
std::string firstWord(const std::string& name) { return name.substr(0, name.find(' ')); }

// A word is a group as soon as one registered name has it before a space. Nothing declares groups
// separately, so registering "hosts add" is what makes "hosts" one. The space is required: a
// single-word command such as "fetch" does not form a group by itself. A word can be a command and
// a group at once, as when both "aliases" and "aliases list" are registered.
bool isGroup(const std::string& word) {
  for (const auto& c : CommandRegistry::all())
    if (c.name.find(' ') != std::string::npos && firstWord(c.name) == word) return true;
  return false;
}

// Lays out two columns, the second starting two spaces after the longest first cell. With "fetch"
// (5) and "mailboxes" (9) the width is 9, so "fetch" is followed by 9 - 5 + 2 = 6 spaces and
// "mailboxes" by 2. Widths are counted in bytes, and long lines are not wrapped. No rows give an
// empty string.
std::string table(const std::vector<std::pair<std::string, std::string>>& rows) {
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.first.size());
  std::string text;
  for (const auto& r : rows) {
    std::string line = "  " + r.first;
    // The width is at least the size of each first cell, so the unsigned subtraction cannot wrap
    // round. A row with an empty second cell gets no padding, which would only be trailing spaces.
    if (!r.second.empty()) line += std::string(width - r.first.size() + 2, ' ') + r.second;
    text += line + "\n";
  }
  return text;
}

// A summary as the start of a sentence.
std::string sentence(std::string summary) {
  // Changes only an ASCII lower-case letter, whatever the locale: 'f' (102) becomes 102 - 97 + 65
  // = 70, 'F'. A summary that starts with a capital, a digit or a symbol stays as it is. The full
  // stop is added below, which is why the entries are written without one.
  if (!summary.empty() && summary[0] >= 'a' && summary[0] <= 'z')
    summary[0] = static_cast<char>(summary[0] - 'a' + 'A');
  return summary + ".";
}

// The separating space goes in only when there are arguments to show, so a command without any
// gets no trailing space.
std::string usageLine(const Command& c) { return "mirabox-cli " + c.name + (c.usage.empty() ? "" : " " + c.usage); }

// "-h" asks for help only when it is the sole argument; next to others it is left for the command
// to interpret. "--help" counts at any place before "--". So {"3", "--help"} is a request for
// help, while {"-h", "3"} and {"--", "--help"} are not.
bool wantsHelp(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "-h") return true;
  for (const auto& a : args) {
    // What follows "--" is plain operands, so a command can still be given the literal text
    // "--help", for instance to search for it.
    if (a == "--") break;
    if (a == "--help") return true;
  }
  return false;
}

// roff: a backslash is written \e, a hyphen \- (so it stays a hyphen-minus
// for copying), and a line may not start with a control character.
std::string roff(const std::string& text) {
  // Works character by character, so a backslash that is added here is not escaped a second time.
  // For example "--all" becomes "\-\-all" and "a\|ab" becomes "a\e|ab".
  std::string out;
  for (char ch : text) {
    if (ch == '\\')
      out += "\\e";
    else if (ch == '-')
      out += "\\-";
    else
      out += ch;
  }
  // Done after the loop, because the loop would turn the backslash of "\&" into "\e". The "\&"
  // prints nothing but keeps the dot or quote from being the first character, so ".mbox" is not
  // read as a request. Only the start of the text is checked, so the text passed in must be a
  // single line.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

}  // namespace

// Looks only at the help entries, not at the registry, so a result does not prove that the command
// can be run; callers that need that ask registered(). A bare group word such as "hosts" has no
// entry and gives nullptr.
const CommandHelp::Entry* CommandHelp::entry(const std::string& name) {
  for (const auto& e : entries())
    if (e.name == name) return &e;
  return nullptr;
}

// The rows come from orderedCommands(), as in manPage(), so both list the same commands in the
// same order. All names share one table, so the longest of them sets where every summary starts.
std::string CommandHelp::overview() {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const Command* c : orderedCommands()) rows.emplace_back(c->name, summaryOf(*c));
  return "usage: mirabox-cli [-Key value ...] COMMAND [ARGS]\n"
         "       mirabox-cli --version | --help | --man\n"
         "       mirabox-cli help COMMAND   (or: mirabox-cli COMMAND --help)\n"
         "\n"
         "commands:\n" +
         table(rows) +
         "\n"
         "Settings given as -Key value before the command hold for this run only.\n";
}

// Gives an empty string for a name that is not registered, even if it has a help entry. A
// registered command without an entry gets its usage line alone. answer() calls this only with
// registered names, so it does not print an empty page.
std::string CommandHelp::commandText(const std::string& name) {
  const Command* c = registered(name);
  if (!c) return "";
  std::string text = "usage: " + usageLine(*c) + "\n";
  const Entry* e = entry(name);
  if (!e) return text;
  text += "\n" + sentence(e->summary) + "\n";
  // Empty parts are left out with their headings: "aliases remove" has no options, so its page
  // goes from the summary straight to the example.
  if (!e->options.empty()) text += "\noptions:\n" + table(e->options);
  if (!e->example.empty()) text += "\nexample:\n  mirabox-cli " + e->example + "\n";
  return text;
}

std::string CommandHelp::groupText(const std::string& group) {
  if (!isGroup(group)) return "";
  std::vector<std::pair<std::string, std::string>> rows;
  // Leaves out a command named like the group itself, so the list for "aliases" holds "aliases
  // add" but not "aliases". Once isGroup() has passed there is at least one row, since it needs a
  // name that goes on after the word.
  for (const Command* c : orderedCommands())
    if (firstWord(c->name) == group && c->name != group) rows.emplace_back(c->name, summaryOf(*c));
  return "usage: mirabox-cli " + group + " SUB-COMMAND [ARGS]\n\nsub-commands:\n" + table(rows);
}

std::string CommandHelp::manPage() {
  // This text is roff already, with its font changes and hyphens escaped by hand. It must not go
  // through roff(), which would turn the backslash of "\fB" into "\e" and print the code instead
  // of changing the font. Text taken from commands and entries below does go through it.
  std::string text =
      ".TH MIRABOX-CLI 1 \"\" \"Mirabox\" \"User Commands\"\n"
      ".SH NAME\n"
      "mirabox-cli \\- read, fetch and send mail from the command line\n"
      ".SH SYNOPSIS\n"
      ".B mirabox-cli\n"
      "[\\fB\\-\\fIKey value\\fR ...] \\fICOMMAND\\fR [\\fIARGS\\fR]\n"
      ".br\n"
      ".B mirabox-cli\n"
      "\\fB\\-\\-version\\fR | \\fB\\-\\-help\\fR | \\fB\\-\\-man\\fR\n"
      ".br\n"
      ".B mirabox-cli help\n"
      "\\fICOMMAND\\fR\n"
      ".SH DESCRIPTION\n"
      "The command-line driver of the Mirabox mail client works on the same mailboxes, accounts and settings "
      "as the desktop program. Leading \\fB\\-\\fIKey value\\fR pairs are settings for this run only; they win "
      "over the stored ones. A MAILBOX is a path under the mailbox directory without \\fB.mbox\\fR, "
      "\\fBActive\\fR by default.\n"
      ".SH COMMANDS\n";
  for (const Command* c : orderedCommands()) {
    // .TP takes the next line as the tag of a hanging paragraph, so the name and its usage must
    // stay on one line; what follows becomes the indented body.
    text += ".TP\n\\fB" + roff(c->name) + "\\fR" + (c->usage.empty() ? "" : " " + roff(c->usage)) + "\n";
    const Entry* e = entry(c->name);
    // Without an entry the command keeps its heading line and has no body, so it still appears in
    // the page.
    if (!e) continue;
    // sentence() runs first so that it sees the plain first letter; roff() may put "\&" in front
    // of it.
    text += roff(sentence(e->summary)) + "\n";
    if (!e->options.empty()) {
      // .RS moves the options in, under their command, and the .RE below moves back out. They must
      // stay paired inside this condition, or each later command would be indented one step
      // further.
      text += ".RS\n";
      // An option and its meaning are separate input lines: .B makes its own line bold, which is
      // the tag, and the next line is the body. The meaning starts a line, so it depends on the
      // guard in roff() against a leading dot or quote.
      for (const auto& [option, meaning] : e->options) text += ".TP\n.B " + roff(option) + "\n" + roff(meaning) + "\n";
      text += ".RE\n";
    }
    // .IP starts a new indented paragraph, so the example stands apart from the summary or the
    // options but still belongs to the command.
    if (!e->example.empty()) text += ".IP\nExample: \\fBmirabox-cli " + roff(e->example) + "\\fR\n";
  }
  // The numbers here are written out and not taken from kExitOK, kExitFailure and kExitUsage, so a
  // change to those constants has to be made in this text too.
  text +=
      ".SH EXIT STATUS\n"
      "0 when the command did its work, 1 when it failed (the reason on standard error), "
      "2 for a command line that is not understood (with the usage).\n"
      ".SH SEE ALSO\n"
      "\\fBmirabox-cli help\\fR \\fICOMMAND\\fR\n";
  return text;
}

// Goes from the fixed forms to "help NAME", then to a registered command, and last to a group
// word. A value means the words are dealt with, which includes two errors answered with
// kExitUsage: an unknown name after "help" and an unknown sub-command of a group. No value means
// that nothing was printed and the caller goes on with the words.
std::optional<int> CommandHelp::answer(const std::vector<std::string>& words) {
  // Help that was asked for goes to standard output with kExitOK, so it can be piped; the error
  // branches below write to standard error instead.
  auto out = [](const std::string& text) {
    fputs(text.c_str(), stdout);
    return kExitOK;
  };
  // The single-word test matters: "help fetch" must pass by here to reach the branch for a named
  // command.
  if (words.size() == 1 && (words[0] == "help" || words[0] == "--help" || words[0] == "-h")) return out(overview());
  if (words.size() == 1 && words[0] == "--man") return out(manPage());
  if (words.size() >= 2 && words[0] == "help") {
    // The shell has split the name, so it is put together again with single spaces, the form in
    // which names are registered: {"help", "hosts", "add"} gives "hosts add". All the remaining
    // words count as the name, so "help fetch now" looks for "fetch now" and not for "fetch".
    std::string name = words[1];
    for (size_t i = 2; i < words.size(); ++i) name += " " + words[i];
    // The command is tried before the group, so a word that is both shows the command's own page.
    if (registered(name)) return out(commandText(name));
    if (words.size() == 2 && isGroup(name)) return out(groupText(name));
    printError("no such command: " + name);
    fputs("run \"mirabox-cli help\" for the list of commands\n", stderr);
    return kExitUsage;
  }
  // The group test below reads words[0], so an empty command line has to leave before it.
  if (words.empty()) return std::nullopt;
  size_t consumed = 0;
  // The longest matching name wins, and consumed tells where its arguments begin. With "defaults
  // read" registered, {"defaults", "read", "--help"} gives 2, leaving {"--help"}, and the page is
  // printed. Without a help option the result is empty and the command can run as usual.
  if (const Command* c = CommandRegistry::find(words, &consumed)) {
    std::vector<std::string> args(words.begin() + static_cast<long>(consumed), words.end());
    if (wantsHelp(args)) return out(commandText(c->name));
    return std::nullopt;
  }
  // Reached only when no registered name matches the start of the words, so a group word that is
  // also a command does not get here. The bare word, or the word with a single help option, is a
  // request for the list and succeeds.
  if (isGroup(words[0])) {
    if (words.size() == 1 || (words.size() == 2 && (words[1] == "--help" || words[1] == "-h")))
      return out(groupText(words[0]));
    // A lone group word has returned above, so words[1] exists here. The list of sub-commands goes
    // to standard error with the message, which keeps standard output empty for a script that
    // reads it.
    printError("unknown " + words[0] + " command: " + words[1]);
    fputs(groupText(words[0]).c_str(), stderr);
    return kExitUsage;
  }
  // The first word begins neither a command nor a group; reporting that is left to the caller.
  return std::nullopt;
}

}  // namespace mirabox::cli
