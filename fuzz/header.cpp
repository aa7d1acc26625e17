// Feeds arbitrary bytes to the header reader and every view of it: field
// look-up, decoded reading, folding for files and the wire, flags and dates.
// Whatever is read, the wire form ends every line with CR LF.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/NotificationQueue.h"
#include "message/Header.h"
#include "message/Message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = mirabox::Message::messageWithString(text);
  auto& h = *message->header();
  for (const char* key : {"Subject:", "From:", "To:", "Date:", "Content-Type:"}) {
    h.stringForKey(key);
    h.decodedStringForKey(key);
  }
  h.displayFrom();
  h.calendarDate();
  h.replyToSubject();
  h.isReadReceipt();
  h.isMIME();
  h.unfoldedFields();
  h.description();
  std::string wire = h.transmissionString();
  for (size_t i = 0; i < wire.size(); ++i)
    if (wire[i] == '\n' && (i == 0 || wire[i - 1] != '\r')) abort();
  h.setRead(true);
  h.setDeleted(true);
  h.setReadReceipt(false);
  tq::NotificationQueue::defaultQueue().flush();
  return 0;
}
