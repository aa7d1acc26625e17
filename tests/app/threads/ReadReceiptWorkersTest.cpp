// Read receipts go out on worker threads while the main thread goes on:
// many at once all arrive, each built from its own copy of the header, and
// waiting for them ends when the last is done.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "filters/ReadReceipt.h"
#include "foundation/TQUserDefaults.h"
#include "support/TestHome.h"

namespace mirabox {
namespace {

TEST(ReadReceiptWorkers, ManyReceiptsAtOnceAllArrive) {
  test::TestHome::installFreshHome();
  auto& d = tq::TQUserDefaults::standardUserDefaults();
  d.setObject(tq::PlistValue("Always"), "SendReadReceipt");
  d.setObject(tq::PlistValue("reader@localhost"), "MailFrom");
  std::mutex lock;
  std::set<std::string> subjects;
  std::atomic<int> failures{0};
  ReadReceipt::setSender([&](const Message& receipt, std::string* error) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string body = *receipt.body()->stringValue();
    std::lock_guard<std::mutex> guard(lock);
    const size_t from = body.find("regarding \"");
    subjects.insert(body.substr(from, body.find('"', from + 11) - from));
    if (subjects.size() % 7 == 0) {
      *error = "refused";
      ++failures;
      return false;
    }
    return true;
  });
  constexpr int kReceipts = 24;
  for (int i = 0; i < kReceipts; ++i) {
    auto header = Header::headerWithString("From: w@localhost\nSubject: message " + std::to_string(100 + i) + "\n\n");
    ReadReceipt::sendReadReceipt(header);
    header->setSubject(std::string("changed after the request"));  // the worker has its own copy
  }
  ASSERT_TRUE(ReadReceipt::waitForPendingReceipts(std::chrono::seconds(30)));
  EXPECT_EQ(subjects.size(), static_cast<size_t>(kReceipts));
  EXPECT_EQ(failures.load(), kReceipts / 7);
  ReadReceipt::setSender(nullptr);
}

}  // namespace
}  // namespace mirabox
