/*
 * Provides the waiting primitives that the client's coroutines suspend on. A Wakeup can be raised
 * by a Notifier, a Notifier fans one notification out to its subscribed wakeups, and the
 * cancellation token is built on both. A Wakeup holds at most one pending sleep (an Op), which a
 * wake-up, the deadline timer, the cancellation slot and io_context shutdown race to claim through
 * an atomic flag; only the winner takes the handler. A notification that arrives while nobody
 * sleeps is kept in raised_ and consumed by the next wait. Pending sleeps are registered with a
 * per-context service so that shutdown can destroy them.
 */
#include "vantorra_sdk/client/async.hpp"

#include <set>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantorra_sdk::async {

using Handler = asio::any_completion_handler<void(Wake)>;

// One pending sleep. Exactly one of its completions (wake-up, deadline, cancellation, shutdown
// of the io_context) claims it.
struct Wakeup::Op {
  // The first completion sets this; any later one sees true and returns without touching the
  // handler.
  std::atomic<bool> claimed{false};
  // Weak, so a pending sleep does not keep its Wakeup alive; if the owner is gone, the op still
  // completes.
  std::weak_ptr<Wakeup> owner;
  asio::any_io_executor executor;  // tracks outstanding work while the sleep is pending
  std::mutex mutex;                // guards handler and timer
  std::optional<Handler> handler;
  std::optional<asio::steady_timer> timer;
};

namespace {

// Destroys the sleeps still pending when their io_context shuts down, so that coroutine frames
// suspended in them are released like those suspended in Asio's own operations.
class SleepService : public asio::execution_context::service {
 public:
  using key_type = SleepService;
  static inline asio::execution_context::id id;

  explicit SleepService(asio::execution_context& context) : service(context) {}

  // drain swaps the set out, so running it again after shutdown finds only ops added since then.
  ~SleepService() override { drain(); }

  void add(const std::shared_ptr<Wakeup::Op>& op) {
    std::lock_guard lock(mutex_);
    ops_.insert(op);
  }
  void remove(const std::shared_ptr<Wakeup::Op>& op) {
    std::lock_guard lock(mutex_);
    ops_.erase(op);
  }

 private:
  void shutdown() override { drain(); }

  void drain() {
    std::set<std::shared_ptr<Wakeup::Op>> ops;
    {
      std::lock_guard lock(mutex_);
      ops.swap(ops_);
    }
    for (const auto& op : ops) {
      // Ops that a completion has already claimed are skipped, because that completion took their
      // handler.
      if (op->claimed.exchange(true)) continue;
      std::optional<Handler> handler;
      std::optional<asio::steady_timer> timer;
      {
        std::lock_guard lock(op->mutex);
        handler = std::move(op->handler);
        timer = std::move(op->timer);
        op->handler.reset();
        op->timer.reset();
      }
      // Replacing the executor drops the op's outstanding-work tracking.
      op->executor = asio::any_io_executor();
      // handler and timer are destroyed here, releasing the suspended frame.
    }
  }

  std::mutex mutex_;
  std::set<std::shared_ptr<Wakeup::Op>> ops_;
};

SleepService& sleep_service(const asio::any_io_executor& executor) {
  return asio::use_service<SleepService>(asio::query(executor, asio::execution::context));
}

}  // namespace

asio::any_io_executor new_strand(const asio::any_io_executor& executor) {
  using IoExecutor = asio::io_context::executor_type;
  // A plain io_context executor, or a strand over one, gets a fresh strand on the same io_context
  // rather than a strand nested inside a strand. Any other executor is wrapped as it is.
  if (auto* e = executor.target<IoExecutor>()) return asio::make_strand(e->context());
  if (auto* s = executor.target<asio::strand<IoExecutor>>())
    return asio::make_strand(s->get_inner_executor().context());
  return asio::make_strand(executor);
}

std::minstd_rand& random_engine() {
  // One engine per thread, seeded from random_device the first time that thread calls this.
  thread_local std::minstd_rand engine{std::random_device{}()};
  return engine;
}

void Wakeup::notify() {
  std::shared_ptr<Op> op;
  {
    std::lock_guard lock(mutex_);
    // With no sleep pending, the flag stays set and the next wait returns at once; with one
    // pending, complete clears it again.
    raised_ = true;
    op = op_;
  }
  if (op) complete(op, Wake::Notified);
}

void Wakeup::complete(const std::shared_ptr<Op>& op, Wake why) {
  if (op->claimed.exchange(true)) return;
  if (auto owner = op->owner.lock()) {
    std::lock_guard lock(owner->mutex_);
    // op_ is cleared only if it still refers to this op.
    if (owner->op_ == op) owner->op_.reset();
    // A notification consumed by this sleep is not left raised for the next wait; a deadline or an
    // abort leaves any raised flag alone.
    if (why == Wake::Notified) owner->raised_ = false;
  }
  std::optional<Handler> handler;
  asio::any_io_executor executor;
  {
    std::lock_guard lock(op->mutex);
    handler = std::move(op->handler);
    op->handler.reset();
    // The cancelled timer calls its callback with an error code, which that callback ignores.
    if (op->timer) op->timer->cancel();
    executor = std::move(op->executor);
  }
  sleep_service(executor).remove(op);
  if (!handler) return;
  // Resume the sleeper on its own executor, never inline on the notifying thread.
  asio::post(executor, [h = std::move(*handler), why]() mutable { std::move(h)(why); });
}

asio::awaitable<Wake> Wakeup::wait(Deadline deadline) {
  {
    std::lock_guard lock(mutex_);
    if (raised_) {
      raised_ = false;
      co_return Wake::Notified;
    }
  }
  // A deadline that is not in the future returns without suspending; a deadline equal to now
  // counts as passed.
  if (deadline && *deadline <= Clock::now()) co_return Wake::Deadline;

  asio::any_io_executor executor = co_await asio::this_coro::executor;
  std::shared_ptr<Wakeup> self = shared_from_this();
  auto initiation = [self, executor, deadline](Handler handler) {
    auto op = std::make_shared<Op>();
    op->owner = self;
    // Tracked work keeps the io_context's run from returning while the sleep is pending.
    op->executor = asio::prefer(executor, asio::execution::outstanding_work.tracked);
    // The cancellation slot is read before the handler is moved into the op.
    auto slot = handler.get_cancellation_slot();
    op->handler.emplace(std::move(handler));
    sleep_service(executor).add(op);
    std::weak_ptr<Op> weak = op;
    if (slot.is_connected()) {
      // The cancellation handler holds only a weak reference, so it cannot keep a finished op
      // alive.
      slot.assign([weak](asio::cancellation_type) {
        if (auto o = weak.lock()) complete(o, Wake::Aborted);
      });
    }
    bool raised = false;
    {
      std::lock_guard lock(self->mutex_);
      // Read under the same lock that publishes op_, so a concurrent notify is caught either by
      // this flag or by notify's own copy of op_.
      raised = self->raised_;
      self->op_ = op;
    }
    if (raised) {
      complete(op, Wake::Notified);
      return;
    }
    if (deadline) {
      std::lock_guard lock(op->mutex);
      // Holding op->mutex across the check and the timer start means a concurrent completion
      // either has already claimed the op, and no timer starts, or finds the timer and cancels it.
      if (op->claimed) return;
      op->timer.emplace(executor, *deadline);
      op->timer->async_wait([weak](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto o = weak.lock()) complete(o, Wake::Deadline);
      });
    }
  };
  // async_initiate runs the initiation with the coroutine's completion handler, and the coroutine
  // stays suspended until that handler is invoked.
  auto sleeping = asio::async_initiate<const asio::use_awaitable_t<>, void(Wake)>(initiation, asio::use_awaitable);
  Wake why = co_await std::move(sleeping);
  co_return why;
}

Notifier::Subscription Notifier::subscribe(std::shared_ptr<Notifier> notifier, std::shared_ptr<Wakeup> wakeup) {
  {
    std::lock_guard lock(notifier->mutex_);
    // The same wakeup may be added more than once; each reset removes one entry.
    notifier->wakeups_.push_back(wakeup);
  }
  return Subscription(std::move(notifier), std::move(wakeup));
}

void Notifier::Subscription::reset() {
  // A second reset returns here, because the first one cleared the notifier.
  if (!notifier_) return;
  {
    std::lock_guard lock(notifier_->mutex_);
    auto& list = notifier_->wakeups_;
    auto it = std::find(list.begin(), list.end(), wakeup_);
    if (it != list.end()) list.erase(it);
  }
  notifier_.reset();
  wakeup_.reset();
}

void Notifier::notify_all() {
  std::vector<std::shared_ptr<Wakeup>> wakeups;
  {
    std::lock_guard lock(mutex_);
    // The list is copied so each notify runs outside the lock while subscriptions may change
    // meanwhile.
    wakeups = wakeups_;
  }
  for (const auto& w : wakeups) w->notify();
}

void CancellationToken::cancel() const {
  // Only the first cancel notifies; repeated calls return at once.
  if (shared_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
  shared_->notifier.notify_all();
}

asio::awaitable<bool> CancellationToken::cancelled(Deadline deadline) const {
  auto shared = shared_;
  auto poll = [shared]() -> std::optional<bool> {
    if (shared->cancelled.load(std::memory_order_acquire)) return true;
    return std::nullopt;
  };
  Waited<bool> waited = co_await wait_for<bool>(notifier(), poll, deadline);
  // The poll yields a value only once cancellation is set, so a present value means cancelled and
  // an absent one means the deadline came first.
  co_return waited.value.has_value();
}

}  // namespace vantorra_sdk::async
