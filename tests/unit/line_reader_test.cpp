/*
 * Tests LineFramer, which splits fed byte chunks into LineItems, and LineReader, which delivers
 * such items from a file descriptor on its own thread. show() turns items into one compact string:
 * [text] for a line, ! for Invalid, ? for ReadFailed and $ for End. The framing rules under test
 * are these: LF ends a line and one CR before it is dropped, and a final unterminated line still
 * comes out at finish. A line over the limit or with malformed UTF-8 becomes a single Invalid
 * item, and framing resumes at the next line.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/line_reader.hpp"

namespace {

using vantorra_mcp::LineFramer;
using vantorra_mcp::LineItem;

std::string show(const std::vector<LineItem>& items) {
  std::string out;
  for (const auto& i : items) {
    switch (i.kind) {
      case LineItem::Kind::Line: out += "[" + i.text + "]"; break;
      case LineItem::Kind::Invalid: out += "!"; break;
      case LineItem::Kind::ReadFailed: out += "?"; break;
      case LineItem::Kind::End: out += "$"; break;
    }
  }
  return out;
}

// Frames the chunks with a limit of 8 bytes.
std::string frame(std::vector<std::string> chunks) {
  LineFramer framer(8);
  std::vector<LineItem> items;
  for (const auto& c : chunks) framer.feed(c, items);
  framer.finish(items);
  return show(items);
}

TEST(LineFramer, SplitsLimitsAndRecovers) {
  struct Case {
    std::vector<std::string> chunks;
    std::string items;
  };
  // The limit counts the bytes before LF, CR included: "1234567\r\n" has 8 and passes, while
  // "12345678\r\n" has 9 and is Invalid. Overlong text split across feeds still gives one "!". A
  // UTF-8 character split across feeds is joined, and an empty feed gives no line.
  const Case cases[] = {
      {{"a\nb\n"}, "[a][b]"},
      {{"a\r\nb\r\r\n"}, "[a][b\r]"},
      {{"\n\n"}, "[][]"},
      {{"last"}, "[last]"},
      {{"last\r"}, "[last]"},
      {{""}, ""},
      {{"ab", "cd\n", "e"}, "[abcd][e]"},
      {{"12345678\n"}, "[12345678]"},
      {{"1234567\r\n"}, "[1234567]"},
      {{"123456789\n", "ok\n"}, "![ok]"},
      {{"12345678\r\n"}, "!"},
      {{"1234", "56789", "0123", "\nok\n"}, "![ok]"},
      {{"123456789"}, "!"},
      {{"12345678", "9abc\nok"}, "![ok]"},
      {{"\xff\n", "ok\n"}, "![ok]"},
      {{"\xc3\xa9\n"}, "[\xc3\xa9]"},
      {{"\xc3", "\xa9\n"}, "[\xc3\xa9]"},
      {{"\xed\xa0\x80\n"}, "!"},  // a surrogate
      {{"\xc0\x80\n"}, "!"},      // overlong
      {{"\xf4\x90\x80\x80\n"}, "!"},
      {{"\xf0\x9f\x98\x80\n"}, "[\xf0\x9f\x98\x80]"},
      {{"\xe2\x82"}, "!"},  // cut at end of input
  };
  for (const auto& c : cases) {
    std::string label;
    // Chunks joined with "|" label a failing row.
    for (const auto& ch : c.chunks) label += ch + "|";
    EXPECT_EQ(frame(c.chunks), c.items) << label;
  }
}

TEST(LineFramer, RealLimitIsCountedBeforeTheLineFeed) {
  LineFramer framer;
  std::vector<LineItem> items;
  // With the default framer, 65536 bytes before the LF are accepted and 65537 make the line
  // Invalid.
  framer.feed(std::string(65536, ' ') + "\n", items);
  framer.feed(std::string(65537, ' ') + "\n", items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].kind, LineItem::Kind::Line);
  EXPECT_EQ(items[0].text.size(), 65536u);
  EXPECT_EQ(items[1].kind, LineItem::Kind::Invalid);
}

// The reader thread delivers every item in order and ends with End; read-ahead is bounded, so a
// consumer that is slow to take items loses nothing.
TEST(LineReader, DeliversFromAPipeInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::mutex m;
  std::condition_variable cv;
  int ready = 0;
  // The callback raises a counter under the mutex and wakes the waiting test thread.
  vantorra_mcp::LineReader reader(fds[0], 16, [&] {
    std::lock_guard lock(m);
    ++ready;
    cv.notify_all();
  });
  std::string input;
  for (int i = 0; i < 40; ++i) input += std::to_string(i) + "\n";
  // The 40-byte run of x is expected as Invalid, and "last" has no LF, so it appears only once the
  // write end is closed.
  input += std::string(40, 'x') + "\nlast";
  // All 155 bytes are written up front, then the write end is closed so the reader sees end of
  // file.
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);

  std::vector<LineItem> got;
  // try_next() does not wait. When nothing is ready the test sleeps on the condition up to 50 ms,
  // then clears the counter so the next wait needs a fresh signal; the timeout keeps a missed
  // signal from stalling the loop.
  while (got.empty() || got.back().kind != LineItem::Kind::End) {
    if (auto item = reader.try_next()) {
      got.push_back(std::move(*item));
      continue;
    }
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return ready > 0; });
    ready = 0;
  }
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += "[" + std::to_string(i) + "]";
  EXPECT_EQ(show(got), expected + "![last]$");
  ::close(fds[0]);
}

}  // namespace
