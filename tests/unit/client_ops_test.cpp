// The client's operations on a cell and a queue that the test holds in place of a transport task.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include "async_runner.hpp"
#include "held_client.hpp"
#include "server_process.hpp"
#include "vantorra_sdk/detail/transport.hpp"

namespace {

using namespace vantorra_sdk;
using namespace vantorra_sdk::detail;
using namespace std::chrono_literals;
using vantorra_test::AsyncRunner;
using vantorra_test::ready;

// Each case compares an error against one of these strings verbatim, so rewording a client message
// breaks every case that names it.
const char* const disconnected = "disconnected; outcome unknown; reconnect and observe before retrying";
const char* const malformed = "gateway protocol violation: malformed or invalid gateway message";
const char* const stale = "stale state; no recent authoritative observation";
const char* const wait_timed_out = "observation timed out; outcome Unknown";
const char* const dispatch_timed_out = "dispatch acknowledgement timed out; outcome Unknown";

// Reducing a result to one string lets one case table hold successes and failures side by side:
// "ok" for a void success, "tick N" for a state, and otherwise the error's message.
std::string message_of(const Result<void>& r) { return r ? "ok" : r.error().message(); }
std::string message_of(const Result<types::State>& r) {
  return r ? "tick " + std::to_string(r->tick) : r.error().message();
}

// A held client with no state yet. Its acknowledgement limit is one the test beats however loaded
// the machine; a case that expects the time-out gives a short one.
struct Rig : vantorra_test::HeldClient {
  // The rig starts in Waiting, so until a case sends a state every observation reports the
  // disconnected message.
  explicit Rig(Clock::duration acknowledgement = 10s)
      : HeldClient(ConnectionState{ConnectionState::Waiting{}}, timings(acknowledgement)) {}
  // Only the acknowledgement limit is set here, and every other timing keeps the value a default
  // Timings holds.
  static Timings timings(Clock::duration acknowledgement) {
    Timings t;
    t.acknowledgement = acknowledgement;
    return t;
  }
};

// The shared condition for waits: it holds for a state sent as ready(2) and fails for ready(1) and
// ready(3).
bool tick_is_2(const types::State& s) { return s.tick == 2; }

// A wait's condition that also records that the wait has looked at a state: what a test does once
// it has comes while the wait sleeps, and wakes it.
struct Looks {
  // The lambda copies the shared pointer, so the flag stays alive as long as the wait keeps the
  // condition, even after this Looks object goes out of scope.
  std::function<bool(const types::State&)> of(bool (*condition)(const types::State&)) const {
    return [looked = looked, condition](const types::State& s) {
      looked->store(true);
      return condition(s);
    };
  }
  // This is true once any call of the wrapped condition has set the flag, as eventually reports
  // it.
  bool first() const {
    return vantorra_test::eventually([looked = looked] { return looked->load(); });
  }

  // The flag starts false, is set by every call of the wrapped condition, and is never reset.
  std::shared_ptr<std::atomic<bool>> looked = std::make_shared<std::atomic<bool>>(false);
};

// Waiting maps to disconnected for both observations. Once ready(1) arrives, both succeed, and the
// bounded observation exposes the tick as its "tick" field.
TEST(ClientOps, ObservingBeforeAnyStateIsDisconnectedNotStale) {
  Rig rig;
  EXPECT_EQ(rig.client->observe().error().message(), disconnected);
  EXPECT_EQ(rig.client->bounded_observation().error().message(), disconnected);
  rig.cell->send(ready(1));
  ASSERT_TRUE(rig.client->observe().has_value());
  ASSERT_TRUE(rig.client->bounded_observation().has_value());
  EXPECT_EQ((*rig.client->bounded_observation())["tick"], 1);
}

TEST(ClientOps, WaitReturnsAtOnceWhenTheConditionAlreadyHolds) {
  AsyncRunner runner;
  Rig rig;
  rig.cell->send(ready(2));
  // A zero limit shows that a wait checks the current state before it sleeps. With tick 2 already
  // in the cell, it returns that state at once instead of timing out.
  EXPECT_EQ(message_of(runner.run(rig.client->wait(0s, tick_is_2))), "tick 2");
}

// Each case starts a wait on tick 1 and lets the condition look once. It then acts while the wait
// sleeps, and the act alone decides whether the wait returns a state, times out, or fails with one
// specific error.
TEST(ClientOps, HowAWaitEnds) {
  AsyncRunner runner;
  struct Case {
    const char* name;
    std::function<void(Rig&)> during;  // done while the wait sleeps
    std::string result;
  };
  // In "stale on arrival" the state fits the condition but carries a 6 s age, so the wait reports
  // it as stale instead of returning it. A cancelled token gives its own message, distinct from
  // the time-out one.
  const Case cases[] = {
      {"nothing new", [](Rig&) {}, wait_timed_out},
      {"a state that fits", [](Rig& r) { r.cell->send(ready(2)); }, "tick 2"},
      {"a state that does not fit, then nothing", [](Rig& r) { r.cell->send(ready(3)); }, wait_timed_out},
      {"a state already stale on arrival", [](Rig& r) { r.cell->send(ready(2, 6s)); }, stale},
      {"the connection ends invalid", [](Rig& r) { r.cell->send(ConnectionState{ConnectionState::Invalid{}}); },
       malformed},
      {"the connection closes", [](Rig& r) { r.cell->send(ConnectionState{ConnectionState::Closed{}}); }, disconnected},
      {"the writer goes without a final value", [](Rig& r) { r.cell->close(); }, disconnected},
      {"the token is cancelled", [](Rig& r) { r.client->cancellation_token().cancel(); }, "cancelled; outcome Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // The wait needs a fresh state that does not fit, so that its first look fails and it goes to
    // sleep.
    rig.cell->send(ready(1));
    // Only a case that expects the time-out gets a short limit.
    const Clock::duration limit = c.result == wait_timed_out ? Clock::duration(400ms) : 10s;
    Looks looks;
    auto pending = runner.start(rig.client->wait(limit, looks.of(tick_is_2)));
    // Acting only after the first look puts the act in the wait's sleep. Otherwise "a state that
    // fits" could pass at the first check without testing the wake-up.
    EXPECT_TRUE(looks.first());
    c.during(rig);
    EXPECT_EQ(message_of(pending.get()), c.result);
  }
}

// Invalid alone would end the wait with the malformed message. Getting the cancellation message
// instead shows the token is checked before the state is looked at.
TEST(ClientOps, ACancelledTokenEndsAWaitBeforeItLooks) {
  AsyncRunner runner;
  Rig rig;
  rig.cell->send(ConnectionState{ConnectionState::Invalid{}});
  rig.client->cancellation_token().cancel();
  EXPECT_EQ(message_of(runner.run(rig.client->wait(1s, tick_is_2))), "cancelled; outcome Unknown");
}

// Each case plays the transport task around one walk dispatch: it answers the queued command,
// drops it, holds it, or does nothing. Cases that fail before queuing must leave the queue empty.
TEST(ClientOps, EachWayADispatchEnds) {
  AsyncRunner runner;
  const protocol::Action walk = protocol::Action::WalkTo{1, 2, false};
  struct Case {
    const char* name;
    std::function<void(Rig&)> before;  // done before dispatching
    std::function<void(Rig&)> during;  // done as the transport task, with the queued command
    std::string result;
    bool queued;  // whether the command reached the queue
  };
  // The returned step takes the queued command and sends the given reply through its reply slot. A
  // failed ASSERT there leaves only the inner lambda.
  auto answer = [](Reply reply) {
    return [reply](Rig& r) {
      auto command = r.take_command();
      ASSERT_TRUE(command);
      command->reply.send(reply);
    };
  };
  const Case cases[] = {
      {"acknowledged", {}, answer(Reply{}), "ok", true},
      {"rejected",
       {},
       answer(Reply(unexpected(Error::Rejected()))),
       "client rejected action; inspect current game state",
       true},
      {"reply slot dropped by the transport", {}, [](Rig& r) { r.take_command(); }, disconnected, true},
      {"never acknowledged", {}, [](Rig&) {}, dispatch_timed_out, true},
      {"cancelled while waiting",
       {},
       [](Rig& r) {
         // Keeping the command in rig.held keeps its reply slot open, so cancelling ends the
         // dispatch as cancelled with outcome Unknown. The case where the slot is dropped gives
         // disconnected instead.
         r.held = r.take_command();
         r.client->cancellation_token().cancel();
       },
       "cancelled; outcome Unknown",
       true},
      {"cancelled before",
       [](Rig& r) { r.client->cancellation_token().cancel(); },
       {},
       "cancelled; outcome NotDispatched",
       false},
      {"connection closed",
       [](Rig& r) { r.cell->send(ConnectionState{ConnectionState::Closed{}}); },
       {},
       disconnected,
       false},
      {"connection invalid",
       [](Rig& r) { r.cell->send(ConnectionState{ConnectionState::Invalid{}}); },
       {},
       malformed,
       false},
      {"state stale", [](Rig& r) { r.cell->send(ready(1, 5001ms)); }, {}, stale, false},
      {"queue closed", [](Rig& r) { r.commands->close(); }, {}, disconnected, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the never-acknowledged case gets 200 ms. The others get 10 s, so an answer never races
    // the limit.
    Rig rig = c.result == dispatch_timed_out ? Rig(200ms) : Rig();
    rig.cell->send(ready(1));
    // A cancellation done here, before dispatching, yields NotDispatched. The same cancellation
    // after the command is queued yields Unknown.
    if (c.before) c.before(rig);
    auto pending = runner.start(rig.client->dispatch(walk));
    if (c.during) c.during(rig);
    EXPECT_EQ(message_of(pending.get()), c.result);
    // This check runs only for cases that expect nothing queued. Any command found here reached
    // the queue even though the dispatch failed first.
    if (!c.queued && rig.commands->poll().value) ADD_FAILURE() << "the command reached the queue";
  }
}

// A command left in the queue by a dispatch that gave up keeps the next one out.
TEST(ClientOps, AnAbandonedCommandInTheQueueRefusesTheNext) {
  AsyncRunner runner;
  Rig rig(200ms);
  rig.cell->send(ready(1));
  const protocol::Action walk = protocol::Action::WalkTo{1, 2, false};
  EXPECT_EQ(message_of(runner.run(rig.client->dispatch(walk))), dispatch_timed_out);
  // The first command still sits in the queue because no transport took it. So the second dispatch
  // is refused as disconnected instead of waiting for its own acknowledgement.
  EXPECT_EQ(message_of(runner.run(rig.client->dispatch(walk))), disconnected);
  auto left = rig.commands->poll();
  ASSERT_TRUE(left.value);
  // The first dispatch has returned, so the receiving side of its reply is gone, and an answer
  // sent now would reach no one.
  EXPECT_TRUE(left.value->reply.receiver_gone());
  EXPECT_FALSE(rig.commands->poll().value) << "the second dispatch queued nothing";
}

// The operation task races its body against a time limit; the losing body is cancelled through
// Asio and must end at once.
TEST(ClientOps, CancellationThroughAsioEndsWaitsAndDispatches) {
  AsyncRunner runner;
  Rig rig(10s);
  rig.cell->send(ready(1));
  // Turning either operation's result into a string lets a wait and a dispatch share one
  // completion handler taking (exception_ptr, string).
  auto as_message = [](auto operation) -> asio::awaitable<std::string> {
    auto result = co_await std::move(operation);
    co_return message_of(result);
  };
  for (bool dispatching : {false, true}) {
    SCOPED_TRACE(dispatching ? "dispatch" : "wait");
    // Each round gets a fresh signal, whose slot is bound only to that round's co_spawn.
    asio::cancellation_signal signal;
    auto strand = runner.strand();
    std::promise<std::string> done;
    Looks looks;
    auto operation = dispatching ? as_message(rig.client->dispatch(protocol::Action::CloseModal{}))
                                 : as_message(rig.client->wait(10s, looks.of(tick_is_2)));
    // Binding the slot connects the spawned coroutine to the signal, so a terminal emit reaches
    // the wait or dispatch it awaits.
    asio::co_spawn(strand, std::move(operation),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, std::string message) {
                     done.set_value(e ? "exception" : message);
                   }));
    // Before cancelling, the operation must be parked. The dispatch's command is held so no reply
    // arrives, and the wait has looked once and sleeps.
    if (dispatching) {
      rig.held = rig.take_command();
    } else {
      EXPECT_TRUE(looks.first());
    }
    // The emit is posted to the strand the coroutine runs on, because an Asio cancellation signal
    // must not be emitted concurrently with the coroutine that uses its slot.
    asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
    EXPECT_EQ(done.get_future().get(), "cancelled; outcome Unknown");
  }
}

// A fault of the program (here a throwing condition, or a transport task that failed) reaches the
// caller as the exception it is, never as a cancellation or a lost connection.
TEST(ClientOps, AFaultOfTheProgramIsNeitherCancelledNorDisconnected) {
  AsyncRunner runner;
  // This builds the Failed state that a transport task which threw would leave, carrying that
  // logic_error.
  auto failed = [] {
    return ConnectionState{ConnectionState::Failed{std::make_exception_ptr(std::logic_error("transport fault"))}};
  };
  // This returns the message of a logic_error thrown by the call. Any other exception propagates
  // and fails the test.
  auto fault_of = [](auto&& run) -> std::string {
    try {
      run();
    } catch (const std::logic_error& e) {
      return e.what();
    }
    return "no exception";
  };
  {
    SCOPED_TRACE("a condition that throws");
    Rig rig;
    rig.cell->send(ready(1));
    auto throwing = [](const types::State&) -> bool { throw std::logic_error("condition fault"); };
    EXPECT_EQ(fault_of([&] { runner.run(rig.client->wait(1s, throwing)); }), "condition fault");
  }
  {
    SCOPED_TRACE("observing a failed transport");
    Rig rig;
    rig.cell->send(failed());
    // Observing a Failed cell rethrows the stored exception rather than mapping it to an Error.
    EXPECT_EQ(fault_of([&] { (void)rig.client->observe(); }), "transport fault");
    EXPECT_EQ(fault_of([&] { (void)rig.client->bounded_observation(); }), "transport fault");
  }
  {
    SCOPED_TRACE("a wait when the transport fails");
    Rig rig;
    rig.cell->send(ready(1));
    Looks looks;
    auto pending = runner.start(rig.client->wait(10s, looks.of(tick_is_2)));
    EXPECT_TRUE(looks.first());
    // The wait is asleep after its first look, so this wakes it, and it must rethrow the
    // transport's exception.
    rig.cell->send(failed());
    EXPECT_EQ(fault_of([&] { pending.get(); }), "transport fault");
  }
  {
    SCOPED_TRACE("a dispatch whose reply the failed transport dropped");
    Rig rig;
    rig.cell->send(ready(1));
    auto pending = runner.start(rig.client->dispatch(protocol::Action::CloseModal{}));
    auto command = rig.take_command();
    ASSERT_TRUE(command);
    // Order matters here. The cell turns Failed before the command and its reply slot are dropped,
    // so the dispatch finds a failed transport and rethrows rather than reporting disconnected.
    rig.cell->send(failed());
    command.reset();
    EXPECT_EQ(fault_of([&] { pending.get(); }), "transport fault");
  }
}

}  // namespace
