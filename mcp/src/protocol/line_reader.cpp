/*
 * Reads a descriptor on a background thread, cuts the bytes into lines and passes them to the
 * consumer through a bounded queue. read_loop feeds each read into a LineFramer, which yields Line
 * items for valid UTF-8 and Invalid items for bad or overlong lines, and then adds End or
 * ReadFailed. deliver queues each item, blocking while eight are waiting, and calls on_ready.
 * try_next pops an item and frees room. The destructor marks the shared state closed, so the
 * thread stops at its next delivery; that state lives on through the thread's own shared_ptr.
 */
#include "protocol/line_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "vantorra_sdk/json/utf8.hpp"

namespace vantorra_mcp {

void LineFramer::emit(std::string_view line, std::vector<LineItem>& out) const {
  // Drops one trailing carriage return, so CRLF and LF lines come out the same.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!vantorra_sdk::utf8::valid(line)) {
    out.push_back({LineItem::Kind::Invalid, {}});
    return;
  }
  out.push_back({LineItem::Kind::Line, std::string(line)});
}

void LineFramer::feed(std::string_view bytes, std::vector<LineItem>& out) {
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    // After an overlong line, everything up to its newline is dropped; its Invalid item has
    // already gone out.
    if (discarding_) {
      if (nl == std::string_view::npos) return;
      discarding_ = false;
      bytes.remove_prefix(nl + 1);
      continue;
    }
    if (nl == std::string_view::npos) {
      // With a maximum of 10, 6 bytes pending and 5 more without a newline give 11 > 10: one
      // Invalid now, then discarding.
      if (pending_.size() + bytes.size() > max_) {
        out.push_back({LineItem::Kind::Invalid, {}});
        pending_.clear();
        discarding_ = true;
        return;
      }
      pending_.append(bytes);
      return;
    }
    // The length excludes the newline, so a line of exactly the maximum length passes.
    if (pending_.size() + nl > max_) {
      out.push_back({LineItem::Kind::Invalid, {}});
    } else if (pending_.empty()) {
      // Nothing is pending, so the line is emitted straight from the input without copying into
      // pending_.
      emit(bytes.substr(0, nl), out);
    } else {
      pending_.append(bytes.substr(0, nl));
      emit(pending_, out);
    }
    pending_.clear();
    bytes.remove_prefix(nl + 1);
  }
}

void LineFramer::finish(std::vector<LineItem>& out) {
  // A last line without a newline still counts, unless it was being discarded.
  if (!discarding_ && !pending_.empty()) emit(pending_, out);
  pending_.clear();
  discarding_ = false;
}

// ---------------------------------------------------------------------------------------------

struct LineReader::Shared {
  std::mutex mutex;
  std::condition_variable room;
  std::deque<LineItem> items;
  std::function<void()> on_ready;
  bool closed = false;
};

namespace {

// Enough read-ahead to keep the loop busy, little enough to bound memory.
constexpr std::size_t queue_capacity = 8;

// Waits for room and queues one item; false once the reader has been closed.
bool deliver(LineReader::Shared& s, LineItem item) {
  std::unique_lock lock(s.mutex);
  // Blocks the reader thread while the queue is full; closing wakes it.
  s.room.wait(lock, [&] { return s.closed || s.items.size() < queue_capacity; });
  if (s.closed) return false;
  s.items.push_back(std::move(item));
  // Called under the lock so that no call can follow the reader's destruction.
  if (s.on_ready) s.on_ready();
  return true;
}

void read_loop(int fd, std::size_t max_length, std::shared_ptr<LineReader::Shared> shared) {
  LineFramer framer(max_length);
  std::vector<LineItem> items;
  std::string buffer(65536, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    items.clear();
    if (n < 0) {
      items.push_back({LineItem::Kind::ReadFailed, {}});
    } else if (n == 0) {
      framer.finish(items);
      items.push_back({LineItem::Kind::End, {}});
    } else {
      framer.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), items);
    }
    for (auto& item : items) {
      const bool last = item.kind == LineItem::Kind::End || item.kind == LineItem::Kind::ReadFailed;
      // Stops after End or ReadFailed, or once the reader is closed; items still undelivered are
      // dropped.
      if (!deliver(*shared, std::move(item)) || last) return;
    }
  }
}

}  // namespace

LineReader::LineReader(int fd, std::size_t max_length, std::function<void()> on_ready)
    : shared_(std::make_shared<Shared>()) {
  shared_->on_ready = std::move(on_ready);
  // The detached thread holds its own shared_ptr, so Shared outlives the LineReader.
  std::thread(read_loop, fd, max_length, shared_).detach();
}

LineReader::~LineReader() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    // Cleared under the same lock deliver holds for its call, so no on_ready call can begin after
    // this.
    shared_->on_ready = nullptr;
    shared_->items.clear();
  }
  shared_->room.notify_all();
}

std::optional<LineItem> LineReader::try_next() {
  std::optional<LineItem> out;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->items.empty()) return out;
    out = std::move(shared_->items.front());
    shared_->items.pop_front();
  }
  // Wakes a reader thread blocked on a full queue.
  shared_->room.notify_one();
  return out;
}

}  // namespace vantorra_mcp
