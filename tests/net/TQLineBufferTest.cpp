/*
 * Checks that a line buffer hands out whole lines, endings included, however the incoming bytes
 * are cut up. Bytes enter by append, or by prepareAppend and commitAppend around a direct copy,
 * and leave from the front by nextLine or take. What has not been taken stays buffered, so the
 * tests check both the lines and the count of bytes left.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/TQLineBuffer.h"

using tq::TQLineBuffer;

namespace {

// Feeds the chunks one by one and collects every line handed out.
std::vector<std::string> linesOf(const std::vector<std::string>& chunks, TQLineBuffer& buffer) {
  // Holds copies, because nextLine gives only a view, which owns no bytes and must not be relied
  // on once the buffer changes.
  std::vector<std::string> lines;
  for (const auto& chunk : chunks) {
    buffer.append(chunk);
    std::string_view line;
    while (buffer.nextLine(&line) == TQLineBuffer::Status::Line) lines.emplace_back(line);
  }
  return lines;
}

}  // namespace

TEST(TQLineBuffer, SplitsChunksIntoWholeLines) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    size_t leftOver;
  } cases[] = {
      {"three lines in one chunk", {"+OK 1\r\n+OK 2\r\n+OK 3\r\n"}, {"+OK 1\r\n", "+OK 2\r\n", "+OK 3\r\n"}, 0},
      {"a line and half of the next", {"+OK one\r\n+OK t", "wo\r\n"}, {"+OK one\r\n", "+OK two\r\n"}, 0},
      {"CR and LF in different chunks", {"abc\r", "\ndef\r\n"}, {"abc\r\n", "def\r\n"}, 0},
      {"bare line feeds", {"a\nb\n\n"}, {"a\n", "b\n", "\n"}, 0},
      {"a partial line stays buffered", {"+OK\r\npartial"}, {"+OK\r\n"}, 7},
      {"one byte at a time", {"h", "i", "\r", "\n", "x"}, {"hi\r\n"}, 1},
      {"NUL bytes are kept", {std::string("a\0b\r\n", 5)}, {std::string("a\0b\r\n", 5)}, 0},
      {"bytes of every value", {"\xff\xfe\x80\n"}, {"\xff\xfe\x80\n"}, 0},
  };
  for (const auto& c : cases) {
    TQLineBuffer buffer;
    EXPECT_EQ(linesOf(c.chunks, buffer), c.lines) << c.name;
    // Read after linesOf has drained the buffer: only an unfinished line may remain, such as the 7
    // bytes of "partial".
    EXPECT_EQ(buffer.bufferedLength(), c.leftOver) << c.name;
  }
}

TEST(TQLineBuffer, LongLineInThreeChunksComesOutWhole) {
  std::string line(10000, 'x');
  line += "\r\n";
  TQLineBuffer buffer;
  // The 10002 bytes arrive as 4096, 4096 and 1810, so the line feed comes only with the last
  // chunk.
  auto lines = linesOf({line.substr(0, 4096), line.substr(4096, 4096), line.substr(8192)}, buffer);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], line);
}

TEST(TQLineBuffer, RefusesLinesOverTheCapButNotAtIt) {
  TQLineBuffer buffer(8);
  std::string_view line;
  buffer.append("1234567\n");  // exactly 8 bytes with its line feed
  ASSERT_EQ(buffer.nextLine(&line), TQLineBuffer::Status::Line);
  EXPECT_EQ(line, "1234567\n");
  // One byte over the cap: 8 characters and the line feed make 9.
  buffer.append("12345678\n");
  EXPECT_EQ(buffer.nextLine(&line), TQLineBuffer::Status::TooLong);

  // Known to be too long before its line feed arrives.
  TQLineBuffer partial(8);
  partial.append("1234567");
  EXPECT_EQ(partial.nextLine(&line), TQLineBuffer::Status::NeedMore);
  // Eight bytes without a line feed already fill the cap, so the finished line would need at least
  // 9.
  partial.append("8");
  EXPECT_EQ(partial.nextLine(&line), TQLineBuffer::Status::TooLong);
}

TEST(TQLineBuffer, RawTakesShareTheBufferWithLines) {
  TQLineBuffer buffer;
  buffer.append("first\r\nsecond\r\nthird");
  std::string_view line;
  ASSERT_EQ(buffer.nextLine(&line), TQLineBuffer::Status::Line);
  char raw[4];
  // take removes bytes from the same front that nextLine reads, so the next line is only the rest
  // of "second".
  ASSERT_EQ(buffer.take(raw, 3), 3u);
  EXPECT_EQ(std::string(raw, 3), "sec");
  ASSERT_EQ(buffer.nextLine(&line), TQLineBuffer::Status::Line);
  EXPECT_EQ(line, "ond\r\n");
  buffer.clear();
  EXPECT_TRUE(buffer.isEmpty());
  EXPECT_EQ(buffer.nextLine(&line), TQLineBuffer::Status::NeedMore);
}

TEST(TQLineBuffer, ReceivingIntoPreparedSpaceKeepsPendingBytes) {
  TQLineBuffer buffer;
  std::string expected;
  std::vector<std::string> lines;
  // Many small receives: the pending partial line moves to the front as the buffer is reused.
  for (int i = 0; i < 2000; ++i) {
    // Only every third piece ends a line, so most receives leave a partial line pending. The last,
    // for 1999, ends in a blank and stays in the buffer as 10 bytes.
    std::string piece = "line " + std::to_string(i) + (i % 3 == 0 ? "\r\n" : " ");
    expected += piece;
    // The space is asked for first, then filled, and the bytes count as received only after
    // commitAppend.
    char* into = buffer.prepareAppend(piece.size());
    memcpy(into, piece.data(), piece.size());
    buffer.commitAppend(piece.size());
    std::string_view line;
    while (buffer.nextLine(&line) == TQLineBuffer::Status::Line) lines.emplace_back(line);
  }
  std::string joined;
  for (const auto& l : lines) joined += l;
  EXPECT_EQ(joined, expected.substr(0, joined.size()));
  // Together with the prefix check above, this shows that no byte was lost, repeated or moved: the
  // lines and the remainder add up to all that was sent.
  EXPECT_EQ(joined.size() + buffer.bufferedLength(), expected.size());
}
