#pragma once
// Small waiting primitives for coroutines on a multi-threaded io_context: a latest-value cell, a
// queue of one slot, a one-shot reply slot, a cancellation token, and the pieces a coroutine
// uses to wait on several of them at once (a wake-up flag, subscriptions, random-order polling).
//
// Every primitive is thread-safe. A waiter subscribes its wake-up flag to the sources it cares
// about, polls them, and sleeps on the flag only when none was ready; a source that changes
// raises the flag of every subscriber. Polling consumes; sleeping never does, so nothing is lost
// when a sleep ends for another reason.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace vantorra_sdk::async {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
// An absolute instant of the monotonic clock, or none for "no limit".
using Deadline = std::optional<Clock::time_point>;

// Why a sleep ended.
enum class Wake {
  Notified,  // a watched source changed (or may have)
  Deadline,  // the deadline passed
  Aborted,   // the awaiting operation was cancelled through Asio
};

// A level-triggered flag that one coroutine at a time sleeps on; any thread may raise it.
class Wakeup : public std::enable_shared_from_this<Wakeup> {
 public:
  static std::shared_ptr<Wakeup> make() { return std::shared_ptr<Wakeup>(new Wakeup()); }
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  void notify();
  // Ends with Notified (lowering the flag) once it is raised, with Deadline once the deadline
  // has passed, or with Aborted when the awaiting coroutine is cancelled. A raised flag wins over
  // a deadline that has already passed.
  asio::awaitable<Wake> wait(Deadline deadline);

  struct Op;

 private:
  Wakeup() = default;
  friend struct Op;
  static void complete(const std::shared_ptr<Op>& op, Wake why);

  std::mutex mutex_;
  bool raised_ = false;
  std::shared_ptr<Op> op_;
};

// The list of wake-up flags that a source raises when it changes.
class Notifier {
 public:
  class Subscription {
   public:
    Subscription() = default;
    Subscription(std::shared_ptr<Notifier> notifier, std::shared_ptr<Wakeup> wakeup)
        : notifier_(std::move(notifier)), wakeup_(std::move(wakeup)) {}
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
      if (this != &other) {
        reset();
        notifier_ = std::move(other.notifier_);
        wakeup_ = std::move(other.wakeup_);
      }
      return *this;
    }
    ~Subscription() { reset(); }
    void reset();

   private:
    std::shared_ptr<Notifier> notifier_;
    std::shared_ptr<Wakeup> wakeup_;
  };

  static Subscription subscribe(std::shared_ptr<Notifier> notifier, std::shared_ptr<Wakeup> wakeup);
  void notify_all();

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Wakeup>> wakeups_;
};

// One sleeping place for a coroutine that waits on several sources.
class Select {
 public:
  Select() : wakeup_(Wakeup::make()) {}
  void watch(std::shared_ptr<Notifier> source) {
    subscriptions_.push_back(Notifier::subscribe(std::move(source), wakeup_));
  }
  asio::awaitable<Wake> sleep(Deadline deadline) { return wakeup_->wait(deadline); }

 private:
  std::shared_ptr<Wakeup> wakeup_;
  std::vector<Notifier::Subscription> subscriptions_;
};

// A new strand on the io_context behind `executor` (not nested in a strand `executor` may be), so a
// task spawned on it runs beside the caller's rather than after it.
asio::any_io_executor new_strand(const asio::any_io_executor& executor);

// The generator behind every random choice of the library and the server, one per thread.
std::minstd_rand& random_engine();

// Calls the polls in a fresh random order and returns the first value one of them yields; the
// polls after it are not called. Each poll returns std::optional<R>.
template <class R, class... Polls>
std::optional<R> poll_random(Polls&&... polls) {
  constexpr std::size_t n = sizeof...(Polls);
  std::array<std::size_t, n> order;
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::shuffle(order.begin(), order.end(), random_engine());
  std::optional<R> result;
  for (std::size_t chosen : order) {
    std::size_t k = 0;
    ((k++ == chosen ? (void)(result = polls()) : (void)0), ...);
    if (result) break;
  }
  return result;
}

// The result of waiting on a single source: its value, or why the wait ended without one.
template <class T>
struct Waited {
  std::optional<T> value;
  Wake reason = Wake::Notified;
};

// Waits until `poll` yields a value, the deadline passes (a value that is ready by then is still
// taken), or the awaiting coroutine is cancelled.
template <class T, class Poll>
asio::awaitable<Waited<T>> wait_for(std::shared_ptr<Notifier> source, Poll poll, Deadline deadline) {
  Select select;
  select.watch(std::move(source));
  for (;;) {
    std::optional<T> value = poll();
    if (value) co_return Waited<T>{std::move(value), Wake::Notified};
    Wake why = co_await select.sleep(deadline);
    if (why == Wake::Notified) continue;
    value = poll();
    co_return Waited<T>{std::move(value), value ? Wake::Notified : why};
  }
}

// ---------------------------------------------------------------------------------------------
// Cancellation token: clones share one flag; cancelling any clone cancels all, once and for good.

class CancellationToken {
 public:
  CancellationToken() : shared_(std::make_shared<Shared>()) {}
  void cancel() const;
  bool is_cancelled() const { return shared_->cancelled.load(std::memory_order_acquire); }
  std::shared_ptr<Notifier> notifier() const { return {shared_, &shared_->notifier}; }
  // True once cancelled; false when the deadline passes first or the wait is aborted.
  asio::awaitable<bool> cancelled(Deadline deadline = std::nullopt) const;
  bool same_as(const CancellationToken& other) const { return shared_ == other.shared_; }

 private:
  struct Shared {
    std::atomic<bool> cancelled{false};
    Notifier notifier;
  };
  std::shared_ptr<Shared> shared_;
};

// ---------------------------------------------------------------------------------------------
// Latest-value cell: one writer, one reader. The reader may look without marking the value seen
// and may wait for a value it has not seen or for the writer to go.

namespace detail {
template <class T>
struct WatchShared {
  explicit WatchShared(T initial) : value(std::move(initial)) {}
  mutable std::shared_mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool writer_alive = true;
  bool reader_alive = true;
  Notifier notifier;
};
}  // namespace detail

template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchShared<T>> shared) : shared_(std::move(shared)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~WatchSender() { close(); }

  // Replaces the value and wakes the reader. Returns false, storing nothing, when the reader is
  // gone.
  bool send(T value) {
    {
      std::unique_lock lock(shared_->mutex);
      if (!shared_->reader_alive) return false;
      std::swap(shared_->value, value);
      ++shared_->version;
    }
    shared_->notifier.notify_all();
    return true;  // the old value is released here, outside the lock
  }
  bool reader_alive() const {
    std::shared_lock lock(shared_->mutex);
    return shared_->reader_alive;
  }
  // Gives up the writing end; the reader is woken and sees the writer gone.
  void close() {
    if (!shared_) return;
    {
      std::unique_lock lock(shared_->mutex);
      shared_->writer_alive = false;
    }
    shared_->notifier.notify_all();
    shared_.reset();
  }

 private:
  std::shared_ptr<detail::WatchShared<T>> shared_;
};

enum class WatchChange { Changed, Closed };

template <class T>
class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<detail::WatchShared<T>> shared)
      : shared_(std::move(shared)), seen_(shared_->version) {}
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
      seen_ = other.seen_;
    }
    return *this;
  }
  ~WatchReceiver() { close(); }

  // Calls f with the current value under the read lock; the value is not marked seen.
  template <class F>
  decltype(auto) look(F&& f) const {
    std::shared_lock lock(shared_->mutex);
    return std::forward<F>(f)(static_cast<const T&>(shared_->value));
  }
  bool has_changed() const {
    std::shared_lock lock(shared_->mutex);
    return shared_->version != seen_;
  }
  bool writer_alive() const {
    std::shared_lock lock(shared_->mutex);
    return shared_->writer_alive;
  }
  // Changed (marking the current value seen) when a value arrived that this reader has not seen;
  // Closed when the writer is gone and every value has been seen; nothing otherwise.
  std::optional<WatchChange> poll_change() {
    std::shared_lock lock(shared_->mutex);
    if (shared_->version != seen_) {
      seen_ = shared_->version;
      return WatchChange::Changed;
    }
    if (!shared_->writer_alive) return WatchChange::Closed;
    return std::nullopt;
  }
  std::shared_ptr<Notifier> notifier() const { return {shared_, &shared_->notifier}; }
  // Waits for the next poll_change result, up to the deadline.
  asio::awaitable<Waited<WatchChange>> changed(Deadline deadline) {
    auto poll = [this] { return poll_change(); };
    return wait_for<WatchChange>(notifier(), poll, deadline);
  }

 private:
  void close() {
    if (!shared_) return;
    std::unique_lock lock(shared_->mutex);
    shared_->reader_alive = false;
    lock.unlock();
    shared_.reset();
  }

  std::shared_ptr<detail::WatchShared<T>> shared_;
  std::uint64_t seen_;
};

// A cell holding `initial`, which its reader counts as seen.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto shared = std::make_shared<detail::WatchShared<T>>(std::move(initial));
  return {WatchSender<T>(shared), WatchReceiver<T>(shared)};
}

// ---------------------------------------------------------------------------------------------
// A queue with room for one item and a one-shot slot share their state and their receiving end:
// one value slot, and whether each end is still there.

namespace detail {
template <class T>
struct Slot {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  Notifier notifier;
};

// The sending end's ownership: going away tells the receiver.
template <class T>
class SlotSender {
 public:
  explicit SlotSender(std::shared_ptr<Slot<T>> shared) : shared_(std::move(shared)) {}
  SlotSender(SlotSender&&) noexcept = default;
  SlotSender& operator=(SlotSender&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~SlotSender() { close(); }

 protected:
  void close() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->sender_alive = false;
    }
    shared_->notifier.notify_all();
    shared_.reset();
  }

  std::shared_ptr<Slot<T>> shared_;
};
}  // namespace detail

// What a poll of a receiving end found: the value, or that the sender is gone and the slot empty.
template <class T>
struct SlotPoll {
  std::optional<T> value;
  bool closed = false;
  bool ready() const { return value.has_value() || closed; }
};
template <class T>
using QueuePoll = SlotPoll<T>;
template <class T>
using OneShotPoll = SlotPoll<T>;

namespace detail {
template <class T>
class SlotReceiver {
 public:
  explicit SlotReceiver(std::shared_ptr<Slot<T>> shared) : shared_(std::move(shared)) {}
  SlotReceiver(SlotReceiver&&) noexcept = default;
  SlotReceiver& operator=(SlotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~SlotReceiver() { close(); }

  // Takes the value when there is one; a value sent before the sender went is still delivered.
  SlotPoll<T> poll() {
    SlotPoll<T> out;
    if (!shared_) {
      out.closed = true;
      return out;
    }
    std::lock_guard lock(shared_->mutex);
    if (shared_->value) {
      out.value = std::move(shared_->value);
      shared_->value.reset();
    } else if (!shared_->sender_alive) {
      out.closed = true;
    }
    return out;
  }
  std::shared_ptr<Notifier> notifier() const { return {shared_, &shared_->notifier}; }
  // Gives up the receiving end: later sends fail, and a waiting value is dropped (outside the lock).
  void close() {
    if (!shared_) return;
    std::optional<T> dropped;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      dropped = std::move(shared_->value);
      shared_->value.reset();
    }
    shared_.reset();
  }

 protected:
  std::shared_ptr<Slot<T>> shared_;
};
}  // namespace detail

// Queue with room for one item. Sending never waits: a full or closed queue refuses at once.

enum class TrySend { Sent, Full, Closed };

template <class T>
class QueueSender : public detail::SlotSender<T> {
 public:
  using detail::SlotSender<T>::SlotSender;

  // Puts the item in the slot. When the slot is taken or the receiver is gone the item is
  // dropped (outside the lock) and the refusal returned.
  TrySend try_send(T item) {
    auto& shared = this->shared_;
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->receiver_alive) return TrySend::Closed;
      if (shared->value) return TrySend::Full;
      shared->value.emplace(std::move(item));
    }
    shared->notifier.notify_all();
    return TrySend::Sent;
  }
};

template <class T>
class QueueReceiver : public detail::SlotReceiver<T> {
 public:
  using detail::SlotReceiver<T>::SlotReceiver;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue() {
  auto shared = std::make_shared<detail::Slot<T>>();
  return {QueueSender<T>(shared), QueueReceiver<T>(shared)};
}

// One-shot slot: at most one value, from one sender to one receiver.

template <class T>
class OneShotSender : public detail::SlotSender<T> {
 public:
  using detail::SlotSender<T>::SlotSender;

  // Completes the slot. Returns false, dropping the value, when the receiver is gone. The sender
  // is spent either way.
  bool send(T value) {
    if (!this->shared_) return false;
    auto shared = std::move(this->shared_);
    {
      std::lock_guard lock(shared->mutex);
      shared->sender_alive = false;
      if (!shared->receiver_alive) return false;
      shared->value.emplace(std::move(value));
    }
    shared->notifier.notify_all();
    return true;
  }
  // Whether the receiver is gone (or the sender already spent).
  bool receiver_gone() const {
    if (!this->shared_) return true;
    std::lock_guard lock(this->shared_->mutex);
    return !this->shared_->receiver_alive;
  }
};

template <class T>
class OneShotReceiver : public detail::SlotReceiver<T> {
 public:
  using detail::SlotReceiver<T>::SlotReceiver;

  // Waits for the value or the sender's end, up to the deadline. Once taken, a later poll reports
  // the slot closed.
  asio::awaitable<Waited<OneShotPoll<T>>> receive(Deadline deadline) {
    auto poll_ready = [this]() -> std::optional<OneShotPoll<T>> {
      auto p = this->poll();
      if (!p.ready()) return std::nullopt;
      return p;
    };
    return wait_for<OneShotPoll<T>>(this->notifier(), poll_ready, deadline);
  }
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto shared = std::make_shared<detail::Slot<T>>();
  return {OneShotSender<T>(shared), OneShotReceiver<T>(shared)};
}

}  // namespace vantorra_sdk::async
