// The header of one message: its physical lines in order, exactly as read
// or built (each stored line ends with "\n"; a folded field is its first line
// and the continuation lines after it), the message size, its index in a
// repository and the blind-copy list (never part of the lines). Flags live in
// the Status line (read "R", opened "O") and the X-Status line (deleted "D").
// While notifications are on, every change of the lines or the size enqueues
// TQHeaderUpdated (sender: the header) on the default notification queue.
//
// Headers are shared through std::shared_ptr (a message and its copies share
// one); the class-level constructors answer a new header the caller owns.
// Every string answered is a new value; field values keep the newline of
// their last line, as stored. decodedStringForKey answers the value as a
// person reads it (unfolded, encoded words decoded, UTF-8, one line).
//
// A subclass may load its lines late (a header cached in a table of
// contents): every operation that reads or changes the lines calls
// faultLines() first, and the flags, the field look-up, the date and the
// copy can be answered differently before the lines are there.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/PlistValue.h"

namespace mirabox {

inline constexpr const char* kHeaderUpdatedNotification = "TQHeaderUpdated";
inline constexpr size_t kNotFound = 0x7fffffff;

enum class ComparisonResult { Ascending = -1, Same = 0, Descending = 1 };

class Header {
 public:
  // The table of known keys, by index.
  enum Key {
    kFrom = 0, kTo, kSubject, kDate, kCc, kBcc, kOrganization, kPath, kNewsgroups, kExpires,
    kReplyTo, kReturnReceiptTo, kFollowupTo, kReferences, kInReplyTo, kDistribution, kMessageID, kLines,
    kSender, kNextAttachment, kNextReference, kMimeVersion, kContentType, kContentTransferEncoding,
    kContentDisposition, kContentID, kStatus, kXStatus, kXref, kMailFrom, kKeyCount
  };
  static const char* keyAtIndex(int index);

  Header();
  explicit Header(std::vector<std::string> lines);
  // Lines and size; the index and the blind copies are not copied.
  Header(const Header& other);
  Header& operator=(const Header& other);
  virtual ~Header();

  static std::shared_ptr<Header> header();
  static std::shared_ptr<Header> headerWithArray(std::vector<std::string> lines);
  // Split into lines (each with its "\n"; a last line without one is taken
  // unchanged) and added one by one; reading stops after the first empty
  // line ("\n" or "\r\n").
  static std::shared_ptr<Header> headerWithString(std::string_view text);
  // One "key: value" line per entry in the dictionary's order; an array
  // value is joined with ", ". Raises NSInvalidArgumentException for any
  // other kind of value.
  static std::shared_ptr<Header> headerWithDictionary(const tq::PlistValue::Dictionary& fields);
  virtual std::shared_ptr<Header> copy() const;

  // The key of a header line, its colon included; empty when a blank or NUL
  // comes before the first colon, when there is none, or when the colon ends
  // the line. The view points into line.
  static std::string_view keyForString(std::string_view line);
  // "From <login> <ctime>": the separator line for locally created mail.
  static std::string defaultMailFrom();
  // "<YYMMDDhhmm.AASSmmm<counter>@host>", new on every call (the class-level
  // messageID and contentID; the instance getters read the fields).
  static std::string generateMessageID();
  static std::string generateContentID();

  // Field access.
  std::optional<std::string> stringForKey(std::string_view key, size_t* index = nullptr) const;
  virtual std::optional<std::string> substringForKey(std::string_view key) const;
  // The value as a person reads it; nothing when the field is absent.
  std::optional<std::string> decodedStringForKey(std::string_view key) const;
  void removeKey(std::string_view key, size_t* index = nullptr);
  void replaceKeyWithString(std::string_view key, std::string line);
  // Raise NSRangeException "Index (%u) is beyond the header bounds (%u)".
  void replaceStringAtIndexWithString(size_t index, std::string line);
  void removeStringAtIndex(size_t index);
  // Empty lines ("", "\n", "\r\n") are ignored; a missing "\n" is added.
  void addOther(std::string line);
  void prependOther(std::string line);
  void addOtherAtIndex(std::string line, size_t index);
  const std::vector<std::string>& lines() const {
    faultLines();
    return _header;
  }
  std::vector<std::string> headerKeys() const;
  // Each field as one line: its first line and continuation lines joined by
  // a space, without the newline termination.
  std::vector<std::string> unfoldedFields() const;
  void unionWithHeader(const Header& other);

  std::string transmissionString() const;
  std::string description() const { return descriptionWithNewline(true); }
  std::string descriptionWithNewline(bool newline) const;

  uint64_t size() const { return _size; }
  void setSize(uint64_t size);
  size_t index() const { return _index; }
  void setIndex(size_t index) { _index = index; }
  bool notifiesObservers() const { return _notifiesObservers; }
  void setNotifiesObservers(bool flag) { _notifiesObservers = flag; }
  void enableNotificationPosting() { _notifiesObservers = true; }

  // Fields. Getters answer substringForKey of the key; setters write
  // "Key: value\n" in place of the field, append it (the separator goes
  // first), or remove the field for nothing.
  std::optional<std::string> subject() const { return substringForKey(keyAtIndex(kSubject)); }
  std::optional<std::string> from() const { return substringForKey(keyAtIndex(kFrom)); }
  std::optional<std::string> mailFrom() const { return substringForKey(keyAtIndex(kMailFrom)); }
  std::optional<std::string> to() const { return substringForKey(keyAtIndex(kTo)); }
  std::optional<std::string> date() const { return substringForKey(keyAtIndex(kDate)); }
  std::optional<std::string> cc() const { return substringForKey(keyAtIndex(kCc)); }
  std::optional<std::string> replyTo() const { return substringForKey(keyAtIndex(kReplyTo)); }
  std::optional<std::string> returnReceiptTo() const { return substringForKey(keyAtIndex(kReturnReceiptTo)); }
  std::optional<std::string> organization() const { return substringForKey(keyAtIndex(kOrganization)); }
  std::optional<std::string> path() const { return substringForKey(keyAtIndex(kPath)); }
  std::optional<std::string> newsgroups() const { return substringForKey(keyAtIndex(kNewsgroups)); }
  std::optional<std::string> followupTo() const { return substringForKey(keyAtIndex(kFollowupTo)); }
  std::optional<std::string> expires() const { return substringForKey(keyAtIndex(kExpires)); }
  std::optional<std::string> nextAttachment() const { return substringForKey(keyAtIndex(kNextAttachment)); }
  std::optional<std::string> nextReference() const { return substringForKey(keyAtIndex(kNextReference)); }
  std::optional<std::string> mimeVersion() const { return substringForKey(keyAtIndex(kMimeVersion)); }
  std::optional<std::string> contentType() const { return substringForKey(keyAtIndex(kContentType)); }
  std::optional<std::string> contentTransferEncoding() const {
    return substringForKey(keyAtIndex(kContentTransferEncoding));
  }
  std::optional<std::string> contentDisposition() const { return substringForKey(keyAtIndex(kContentDisposition)); }
  std::optional<std::string> contentID() const { return substringForKey(keyAtIndex(kContentID)); }
  std::optional<std::string> crossReferences() const { return substringForKey(keyAtIndex(kXref)); }
  std::optional<std::string> messageID() const { return substringForKey(keyAtIndex(kMessageID)); }
  std::optional<std::string> references() const { return substringForKey(keyAtIndex(kReferences)); }
  std::optional<std::string> inReplyTo() const { return substringForKey(keyAtIndex(kInReplyTo)); }
  std::optional<std::string> status() const { return substringForKey(keyAtIndex(kStatus)); }
  std::optional<std::string> xStatus() const { return substringForKey(keyAtIndex(kXStatus)); }

  void setSubject(std::optional<std::string> v) { setField(kSubject, std::move(v)); }
  void setFrom(std::optional<std::string> v) { setField(kFrom, std::move(v)); }
  void setMailFrom(std::optional<std::string> v) { setField(kMailFrom, std::move(v), true); }
  void setTo(std::optional<std::string> v) { setField(kTo, std::move(v)); }
  void setDate(std::optional<std::string> v) { setField(kDate, std::move(v)); }
  void setCC(std::optional<std::string> v) { setField(kCc, std::move(v)); }
  void setReplyTo(std::optional<std::string> v) { setField(kReplyTo, std::move(v)); }
  void setReturnReceiptTo(std::optional<std::string> v) { setField(kReturnReceiptTo, std::move(v)); }
  void setOrganization(std::optional<std::string> v) { setField(kOrganization, std::move(v)); }
  void setPath(std::optional<std::string> v) { setField(kPath, std::move(v)); }
  void setNewsgroups(std::optional<std::string> v) { setField(kNewsgroups, std::move(v)); }
  void setFollowupTo(std::optional<std::string> v) { setField(kFollowupTo, std::move(v)); }
  void setExpires(std::optional<std::string> v) { setField(kExpires, std::move(v)); }
  void setNextAttachment(std::optional<std::string> v) { setField(kNextAttachment, std::move(v)); }
  void setNextReference(std::optional<std::string> v) { setField(kNextReference, std::move(v)); }
  void setMimeVersion(std::optional<std::string> v) { setField(kMimeVersion, std::move(v)); }
  void setContentType(std::optional<std::string> v) { setField(kContentType, std::move(v)); }
  void setContentTransferEncoding(std::optional<std::string> v) { setField(kContentTransferEncoding, std::move(v)); }
  void setContentDisposition(std::optional<std::string> v) { setField(kContentDisposition, std::move(v)); }
  void setContentID(std::optional<std::string> v) { setField(kContentID, std::move(v)); }
  void setCrossReferences(std::optional<std::string> v) { setField(kXref, std::move(v)); }
  void setMessageID(std::optional<std::string> v) { setField(kMessageID, std::move(v)); }
  void setReferences(std::optional<std::string> v) { setField(kReferences, std::move(v)); }
  void setInReplyTo(std::optional<std::string> v) { setField(kInReplyTo, std::move(v)); }
  void setStatus(std::optional<std::string> v) { setField(kStatus, std::move(v)); }
  void setXStatus(std::optional<std::string> v) { setField(kXStatus, std::move(v)); }
  const std::string& bcc() const { return _bcc; }
  void setBCC(std::string bcc) { _bcc = std::move(bcc); }

  // Flags.
  virtual bool isRead() const;
  virtual void setRead(bool flag);
  bool isOpened() const;
  void setOpened(bool flag);
  virtual bool isDeleted() const;
  virtual void setDeleted(bool flag);
  virtual bool isReadReceipt() const;
  virtual void setReadReceipt(bool flag);

  // Derived information.
  virtual bool isNeXTmail() const;
  virtual bool isMIME() const;
  // The Date value in seconds since 1970; nothing without a parsable Date.
  virtual std::optional<int64_t> calendarDate() const;
  // The same, broken down in local time.
  std::optional<struct tm> unixDate() const;
  // "Mon 12" with the localised month name; "" without a date.
  std::string displayDate() const;
  // The sender as message lists show it (decoded), at most 79 characters.
  std::optional<std::string> displayFrom() const;
  bool isResponse() const;
  std::optional<std::string> subjectWithoutResponse() const;
  std::string replyToSubject() const;
  // Date text for a time: "%a, %d %b %Y %H:%M:%S %z" in local time.
  static std::string dateStringWithTime(int64_t seconds);

  // Sort comparisons (decoded values, case-insensitive; ties by date).
  ComparisonResult compareBySubject(const Header& other) const;
  ComparisonResult compareByFrom(const Header& other) const;
  ComparisonResult compareByTo(const Header& other) const;
  ComparisonResult compareByDisplayFrom(const Header& other) const;
  ComparisonResult compareBySize(const Header& other) const;
  ComparisonResult compareByDate(const Header& other) const;

  // Text operations on header strings.
  static std::string linewrappedStringUpToIndex(std::string_view s, size_t index, size_t* actualIndex,
                                                std::string* remainder);
  static std::string RFC822MultilineHeaderString(std::string_view line);
  static std::string RFC822CompliantHeaderString(std::string_view line);
  static std::string stringWithoutResponsePrefix(std::string_view s);
  // Removes every trailing "\r\n" or "\n".
  static std::string_view removingNewlineTermination(std::string_view s);
  // Header whitespace: space, tab, CR, LF and the UTF-8 line and paragraph
  // separators. A line that begins with it continues the field above.
  static bool beginsWithWhitespace(std::string_view s);
  static std::string_view withoutLeadingWhitespace(std::string_view s);

 protected:
  // Loads the lines when they are not there yet; nothing for a plain header.
  virtual void faultLines() const {}
  virtual void setField(int key, std::optional<std::string> value, bool front = false);
  void changed();

 private:
  bool lineBelongsToKey(size_t i, std::string_view key) const;
  std::optional<std::string> gather(std::string_view key, size_t* index, bool valueOnly) const;
  // Unfolded fields for transmission and description.
  std::string fieldsText(const char* lineEnd) const;

  std::vector<std::string> _header;
  uint64_t _size = 0;
  std::string _bcc;
  bool _notifiesObservers = false;
  size_t _index = 0;
};

}  // namespace mirabox
