#pragma once
// Standard input as a sequence of line items, read by a blocking thread of its own (an Asio
// descriptor refuses regular files and /dev/null).
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorra_mcp {

inline constexpr std::size_t max_request_line = 65536;

struct LineItem {
  enum class Kind {
    Line,        // text without its line feed and without one carriage return before it
    Invalid,     // longer than the limit, or not UTF-8
    ReadFailed,  // the input could not be read; nothing follows
    End,         // end of input; nothing follows
  };
  Kind kind = Kind::End;
  std::string text;
};

// Splits bytes into line items. A line over the limit (counted before its line feed, a carriage
// return included) is reported as soon as the limit is passed, and the rest of it up to and
// including its line feed is skipped without being kept.
class LineFramer {
 public:
  explicit LineFramer(std::size_t max_length = max_request_line) : max_(max_length) {}
  void feed(std::string_view bytes, std::vector<LineItem>& out);
  // End of input: a last line without a line feed is still delivered.
  void finish(std::vector<LineItem>& out);

 private:
  void emit(std::string_view line, std::vector<LineItem>& out) const;
  std::size_t max_;
  std::string pending_;
  bool discarding_ = false;
};

// Reads a descriptor on a thread of its own and keeps a few items ready. on_ready is called on
// that thread after each new item; it is never called again once the reader is destroyed. The
// thread itself is left to end with the input or with the process (a blocking read cannot be
// interrupted portably).
class LineReader {
 public:
  LineReader(int fd, std::size_t max_length, std::function<void()> on_ready);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  std::optional<LineItem> try_next();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vantorra_mcp
