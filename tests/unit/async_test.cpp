/*
 * Tests for the client library's async primitives: watch cells, bounded queues, one-shot channels,
 * cancellation tokens and poll_random. Non-blocking behaviour is checked directly through poll,
 * has_changed and try_send. Waiting is checked by running a coroutine on AsyncRunner while a
 * helper thread from later changes the source about 30 ms on, so the waiter is asleep when the
 * change comes. Deadlines are either already past or seconds ahead, so only the deadline tests
 * depend on how much time passes.
 */
#include "vantorra_sdk/client/async.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include "async_runner.hpp"

namespace {

using namespace vantorra_sdk::async;
using namespace std::chrono_literals;
using vantorra_test::AsyncRunner;

// One second in the past. It shows that a value already waiting wins over a deadline that has
// passed.
Deadline past() { return Clock::now() - 1s; }
Deadline in(Clock::duration d) { return Clock::now() + d; }

// Something that changes a source from another thread a little later. The thread is joined when
// the result goes, which must be before the runtime goes: the change may still be waking the
// runtime after the waiting coroutine has finished.
[[nodiscard]] std::jthread later(std::function<void()> f) {
  // The returned jthread joins when it is destroyed. Discarding it would join at once, after f had
  // run and before the wait began, which is why the result is nodiscard.
  return std::jthread([f = std::move(f)] {
    std::this_thread::sleep_for(30ms);
    f();
  });
}

TEST(WatchCell, LookingDoesNotMarkSeenAndAnUnseenValueIsReported) {
  auto [tx, rx] = make_watch<std::string>("first");
  // The value given to make_watch counts as seen, so a fresh receiver reports no change.
  EXPECT_FALSE(rx.has_changed()) << "the initial value counts as seen";
  EXPECT_EQ(rx.poll_change(), std::nullopt);

  ASSERT_TRUE(tx.send("second"));
  EXPECT_EQ(rx.look([](const std::string& v) { return v; }), "second");
  EXPECT_TRUE(rx.has_changed()) << "looking must not mark the value seen";
  EXPECT_EQ(rx.poll_change(), WatchChange::Changed);
  EXPECT_EQ(rx.poll_change(), std::nullopt) << "the change is reported once";

  // Two sends before a poll give one change, and the latest value.
  tx.send("third");
  tx.send("fourth");
  EXPECT_EQ(rx.poll_change(), WatchChange::Changed);
  EXPECT_EQ(rx.poll_change(), std::nullopt);
  EXPECT_EQ(rx.look([](const std::string& v) { return v; }), "fourth");
}

// A closed writer is reported only after the pending change. The first poll gives Changed, the
// second gives Closed.
TEST(WatchCell, WriterGoneIsReportedOnlyAfterEveryValueWasSeen) {
  auto [tx, rx] = make_watch<int>(0);
  tx.send(1);
  tx.close();
  EXPECT_FALSE(rx.writer_alive());
  EXPECT_EQ(rx.poll_change(), WatchChange::Changed);
  EXPECT_EQ(rx.poll_change(), WatchChange::Closed);
  EXPECT_EQ(rx.look([](int v) { return v; }), 1) << "the last value stays readable";
}

TEST(WatchCell, SendWithoutReaderFails) {
  auto [tx, rx] = make_watch<int>(0);
  EXPECT_TRUE(tx.reader_alive());
  { auto gone = std::move(rx); }
  // Moving rx into a block-scoped variable destroys it at the closing brace, and the sender sees
  // the reader gone.
  EXPECT_FALSE(tx.reader_alive());
  EXPECT_FALSE(tx.send(1));
}

TEST(WatchCell, SleepingReaderIsWokenBySendAndByDroppedWriter) {
  AsyncRunner runner;
  struct Case {
    const char* name;
    bool drop_writer;
    WatchChange expected;
  };
  for (const Case& c : {Case{"send", false, WatchChange::Changed}, Case{"writer dropped", true, WatchChange::Closed}}) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = make_watch<int>(0);
    // The sender sits in a shared_ptr so that the helper thread's lambda can reach it after tx has
    // been moved out.
    auto writer = std::make_shared<WatchSender<int>>(std::move(tx));
    auto changing = later([writer, drop = c.drop_writer] {
      if (drop)
        writer->close();
      else
        writer->send(7);
    });
    // The 10 s deadline is only a backstop, since the change arrives after about 30 ms.
    auto waited = runner.run(rx.changed(in(10s)));
    ASSERT_TRUE(waited.value.has_value());
    EXPECT_EQ(*waited.value, c.expected);
  }
}

TEST(WatchCell, WaitEndsAtTheDeadlineWithoutChange) {
  AsyncRunner runner;
  auto [tx, rx] = make_watch<int>(0);
  // No sender ever acts, so the wait ends with an empty value and Deadline as its reason.
  auto waited = runner.run(rx.changed(in(50ms)));
  EXPECT_FALSE(waited.value.has_value());
  EXPECT_EQ(waited.reason, Wake::Deadline);
}

// Whatever is already waiting in a source is taken even when the deadline has passed.
TEST(Waiting, AValueAlreadyWaitingBeatsAPassedDeadline) {
  AsyncRunner runner;
  {
    auto [tx, rx] = make_watch<int>(0);
    tx.send(1);
    // The send happened before the wait, so Changed is returned even though the deadline has
    // already passed.
    auto waited = runner.run(rx.changed(past()));
    EXPECT_EQ(waited.value, WatchChange::Changed);
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    tx.send(5);
    auto waited = runner.run(rx.receive(past()));
    ASSERT_TRUE(waited.value.has_value());
    EXPECT_EQ(waited.value->value, 5);
  }
  {
    CancellationToken token;
    token.cancel();
    EXPECT_TRUE(runner.run(token.cancelled(past())));
  }
}

TEST(Queue, RefusesWhenFullOrClosedAndDropsTheItem) {
  auto [tx, rx] = make_queue<OneShotSender<int>>();
  auto [reply1, wait1] = make_oneshot<int>();
  auto [reply2, wait2] = make_oneshot<int>();
  EXPECT_EQ(tx.try_send(std::move(reply1)), TrySend::Sent);
  // The second try_send reports Full, so a queue made without arguments holds one item.
  EXPECT_EQ(tx.try_send(std::move(reply2)), TrySend::Full);
  // The items are OneShotSenders so that dropping one shows up: its receiver polls as closed.
  EXPECT_TRUE(wait2.poll().closed) << "a refused item is dropped";
  EXPECT_FALSE(wait1.poll().ready()) << "the queued item is still held";

  rx.close();
  EXPECT_TRUE(wait1.poll().closed) << "closing the receiver drops the queued item";
  auto [reply3, wait3] = make_oneshot<int>();
  EXPECT_EQ(tx.try_send(std::move(reply3)), TrySend::Closed);
}

TEST(Queue, ReceiverSeesItemsThenTheSenderGone) {
  auto [tx, rx] = make_queue<int>();
  EXPECT_FALSE(rx.poll().ready());
  tx.try_send(3);
  auto first = rx.poll();
  EXPECT_EQ(first.value, 3);
  // The poll above took 3, so the single slot is free again.
  EXPECT_EQ(tx.try_send(4), TrySend::Sent) << "taking the item frees the slot";
  { auto gone = std::move(tx); }
  // The receiver still gets 4 before it sees the sender gone; the next poll then reports closed.
  EXPECT_EQ(rx.poll().value, 4) << "an item sent before the sender went is still delivered";
  EXPECT_TRUE(rx.poll().closed);
}

TEST(OneShot, DeliversOnceOrReportsTheSenderGone) {
  {
    auto [tx, rx] = make_oneshot<std::string>();
    EXPECT_FALSE(tx.receiver_gone());
    EXPECT_TRUE(tx.send("done"));
    auto p = rx.poll();
    EXPECT_EQ(p.value, "done");
    EXPECT_TRUE(rx.poll().closed) << "the value is taken once";
  }
  {
    auto [tx, rx] = make_oneshot<std::string>();
    { auto gone = std::move(tx); }
    EXPECT_TRUE(rx.poll().closed);
  }
  {
    auto [tx, rx] = make_oneshot<std::string>();
    rx.close();
    EXPECT_TRUE(tx.receiver_gone());
    EXPECT_FALSE(tx.send("late"));
  }
}

TEST(OneShot, SleepingReceiverIsWokenByValueAndByDroppedSender) {
  AsyncRunner runner;
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "sent");
    auto [tx, rx] = make_oneshot<int>();
    auto sender = std::make_shared<OneShotSender<int>>(std::move(tx));
    auto changing = later([sender, drop] {
      if (drop)
        *sender = OneShotSender<int>(nullptr);
      else
        sender->send(9);
    });
    auto waited = runner.run(rx.receive(in(10s)));
    ASSERT_TRUE(waited.value.has_value());
    // A dropped sender wakes the receiver with closed set and no value.
    EXPECT_EQ(waited.value->closed, drop);
    if (!drop) {
      EXPECT_EQ(waited.value->value, 9);
    }
  }
}

TEST(CancellationToken, ClonesShareOneFlagAndCancellingWakesWaiters) {
  AsyncRunner runner;
  CancellationToken token;
  CancellationToken clone = token;
  CancellationToken other;
  EXPECT_TRUE(token.same_as(clone));
  EXPECT_FALSE(token.same_as(other));
  auto cancelling = later([clone] { clone.cancel(); });
  EXPECT_TRUE(runner.run(token.cancelled(in(10s))));
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_FALSE(other.is_cancelled());
  clone.cancel();  // a second cancel changes nothing
  EXPECT_TRUE(token.is_cancelled());
  // The other token has a separate flag, so the clone's cancel does not reach it and the 20 ms
  // deadline ends its wait with false.
  EXPECT_FALSE(runner.run(other.cancelled(in(20ms)))) << "the deadline ends an uncancelled wait";
}

// A sleep gives way when the coroutine awaiting it is cancelled through Asio, as happens to the
// losing branch of a race against a time limit.
TEST(Waiting, AsioCancellationEndsASleep) {
  AsyncRunner runner;
  CancellationToken never;
  asio::cancellation_signal signal;
  auto strand = runner.strand();
  std::promise<bool> done;
  auto waiting = [](CancellationToken t) -> asio::awaitable<bool> {
    // The token is never cancelled, so only the Asio cancellation can end this wait.
    bool cancelled = co_await t.cancelled();
    co_return cancelled;
  };
  asio::co_spawn(strand, waiting(never), asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, bool r) {
                   // True only when the coroutine ended without an exception and cancelled()
                   // returned false, meaning the terminal cancellation ended the sleep.
                   done.set_value(!e && !r);
                 }));
  // Posted to the coroutine's strand after its start, so the signal comes once it waits.
  asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
  EXPECT_TRUE(done.get_future().get());
}

TEST(PollRandom, TriesEverySourceFirstSometimesAndStopsAtTheFirstValue) {
  int first_a = 0, first_b = 0, calls_after_value = 0;
  // Both sources always return a value. Over 200 rounds, each source must come first at least
  // once, and no round may call both.
  for (int i = 0; i < 200; ++i) {
    bool a_called = false, b_called = false;
    auto r = poll_random<char>(
        [&]() -> std::optional<char> {
          a_called = true;
          return 'a';
        },
        [&]() -> std::optional<char> {
          b_called = true;
          return 'b';
        });
    // Both called in one round would mean the second source was polled after the first had already
    // given a value.
    if (a_called && b_called) ++calls_after_value;
    (*r == 'a' ? first_a : first_b)++;
  }
  EXPECT_GT(first_a, 0);
  EXPECT_GT(first_b, 0);
  EXPECT_EQ(calls_after_value, 0);
  // When every source is empty, the result is nullopt.
  auto none = poll_random<int>([] { return std::optional<int>(); }, [] { return std::optional<int>(); });
  EXPECT_FALSE(none.has_value());
}

// A coroutine left sleeping when its io_context goes away is released, not leaked (the leak
// checker of the sanitizer build would report it).
TEST(Waiting, ShutdownReleasesSleepingCoroutines) {
  auto [tx, rx] = make_watch<int>(0);
  {
    AsyncRunner runner;
    // A nullopt deadline waits without limit. The runner is destroyed while this coroutine is
    // still suspended in it.
    auto pending = runner.start(rx.changed(std::nullopt));
    std::this_thread::sleep_for(20ms);
  }
  // The send succeeds, which shows the receiver was not destroyed along with the runner.
  EXPECT_TRUE(tx.send(1)) << "the reader outlives the io_context";
}

}  // namespace
