// run_script's driver end to end below the server: a fake build tool installs shell scripts that
// speak the line protocol to a client on a fake gateway; every way a run ends gives its summary,
// and no child of the run outlives it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "actions_fixture.hpp"
#include "fake_cargo.hpp"
#include "scripts/run.hpp"
#include "server_process.hpp"

namespace {

using namespace vantorra_mcp;
using namespace std::chrono_literals;
using nlohmann::json;
using vantorra_test::FakeCargo;
using vantorra_test::gone;
using vantorra_test::TempDir;
using vantorra_test::wait_for_line;

const std::string observe = R"(echo '{"name":"observe","arguments":{}}'; read -r reply; echo "$reply" >&2)";
const std::string walk = R"(echo '{"name":"walk_to","arguments":{"x":3230,"z":3218}}'; read -r reply)";
// Records the script's pid in its working directory.
const std::string own_pid = "echo $$ > script.pid";

const std::string stopped_after_error =
    "precondition not met: Script stopped after a tool error; inspect the last call before retrying";
const std::string invalid_request =
    "gateway protocol violation: Script emitted an invalid or oversized request; reserve stdout for Bot calls";

class ScriptRun : public vantorra_test::ActionsFixture {
 protected:
  ScriptRun() {
    // Like the server: a write to a script that has gone fails instead of ending the process.
    ::signal(SIGPIPE, SIG_IGN);
    data.write("agent-scripts/farm.rs", "fn main() {}\n");
    data.write("runtime/.keep", "");
  }

  void SetUp() override { start(); }

  script_runner::BuildEnvironment environment() const {
    script_runner::BuildEnvironment env;
    env.home = home.path();
    return env;
  }

  static ScriptInput input(std::uint32_t max_calls = 100, std::uint64_t timeout_seconds = 60) {
    ScriptInput in;
    in.name = "farm";
    in.max_calls = max_calls;
    in.timeout_seconds = timeout_seconds;
    return in;
  }

  std::future<vantorra_sdk::Result<json>> start_run(ScriptInput in) {
    client->set_cancellation_token(token);
    return runner.start(script_runner::run(data.path(), std::move(in), *client, presentation, environment()));
  }

  // Installs the script and runs it to its summary.
  json run_script(const std::string& body, ScriptInput in = input()) {
    cargo.build(vantorra_test::shell_script(body));
    auto summary = start_run(std::move(in)).get();
    EXPECT_TRUE(summary) << summary.error().message();
    return summary ? *summary : json();
  }

  std::optional<pid_t> pid_in(const std::string& file, std::chrono::milliseconds limit = 20s) const {
    auto line = wait_for_line(data.path() + "/agent-scripts/" + file, limit);
    if (!line) return std::nullopt;
    return static_cast<pid_t>(std::stol(*line));
  }

  // The activity document as it stands; null when it was never written.
  json activity() const {
    std::ifstream in(data.path() + "/runtime/ui-rustbot.json");
    if (!in) return nullptr;
    return json::parse(in);
  }

  TempDir data;
  TempDir home;
  FakeCargo cargo{home.path()};
  std::shared_ptr<presentation::SharedPresentation> presentation = std::make_shared<presentation::SharedPresentation>(
      std::move(*presentation::Presentation::create(data.path(), "rustbot")));
  vantorra_sdk::async::CancellationToken token;
};

TEST_F(ScriptRun, EveryEndingOfTheScriptGivesItsSummary) {
  struct Case {
    std::string label;
    std::string body;
    std::uint32_t max_calls;
    const char* error;  // none: finished
    std::string message;
    std::uint32_t started, completed;
    const char* effect;
  };
  const std::string finished(script_runner::finished_message);
  const Case table[] = {
      {"three calls and exit 0", observe + "\n" + observe + "\n" + walk + "\nexit 0", 100, nullptr, finished, 3, 3,
       "see_call_results"},
      {"no call, standard output closed, exit 0", "exec >&-\nexit 0", 100, nullptr, finished, 0, 0, "not_dispatched"},
      {"the array form", R"(echo '["observe",{}]'; read -r reply)", 100, nullptr, finished, 1, 1, "see_call_results"},
      {"CR LF, then a last line without a line feed",
       "printf '{\"name\":\"observe\",\"arguments\":{}}\\r\\n'; read -r reply\nprintf '[\"observe\",{}]'; exec >&-; "
       "read -r reply",
       100, nullptr, finished, 2, 2, "see_call_results"},
      {"exit 3 after its call", observe + "\nexit 3", 100, "precondition",
       "precondition not met: Rust script exited with exit status: 3", 1, 1, "see_call_results"},
      {"killed by a signal", "kill -KILL $$", 100, "precondition",
       "precondition not met: Rust script exited with signal: 9 (SIGKILL)", 0, 0, "not_dispatched"},
      {"a progress message on standard output", "echo 'working...'\nsleep 1000", 100, "invalid_json", "", 0, 0,
       "not_dispatched"},
      {"an empty line", "echo\nsleep 1000", 100, "invalid_json", "", 0, 0, "not_dispatched"},
      {"an unknown tool", R"(echo '{"name":"fly","arguments":{}}'; sleep 1000)", 100, "invalid_json", "", 0, 0,
       "not_dispatched"},
      // 33 bytes of request and 32735 blanks after it
      {"a request line of exactly 32768 bytes",
       "printf '{\"name\":\"observe\",\"arguments\":{}}'; head -c 32735 /dev/zero | tr '\\000' ' '; echo; read -r "
       "reply",
       100, nullptr, finished, 1, 1, "see_call_results"},
      {"a line over 32768 bytes", "head -c 32769 /dev/zero | tr '\\000' x; echo; sleep 1000", 100, "protocol",
       invalid_request, 0, 0, "not_dispatched"},
      {"a line that is not UTF-8", "printf '\\377\\n'; sleep 1000", 100, "protocol", invalid_request, 0, 0,
       "not_dispatched"},
      {"a blank line after the last allowed call", observe + "\necho\nsleep 1000", 1, "precondition",
       "precondition not met: Script tool-call limit reached", 1, 1, "see_call_results"},
      {"a forbidden tool", R"(echo '{"name":"login","arguments":{}}'; sleep 1000)", 100, "precondition",
       "precondition not met: Scripts cannot nest, change connection lifecycle, cancel the host or skip tutorials", 0,
       0, "not_dispatched"},
      {"a destination off the map", R"(echo '{"name":"walk_to","arguments":{"x":16384,"z":1}}'; sleep 1000)", 100,
       "invalid_input", "invalid input: destination outside bounds", 0, 0, "not_dispatched"},
      {"a failing game action", R"(echo '{"name":"dialog","arguments":{"index":1}}'; read -r reply; sleep 1000)", 100,
       "precondition", stopped_after_error, 1, 1, "see_call_results"},
  };
  for (const Case& c : table) {
    const json s = run_script(own_pid + "\n" + c.body, input(c.max_calls));
    EXPECT_EQ(s["error"], c.error ? json(c.error) : json(nullptr)) << c.label;
    if (!c.message.empty()) {
      EXPECT_EQ(s["message"], c.message) << c.label;
    }
    EXPECT_EQ(s["outcome"], c.error ? "script_stopped" : "script_finished") << c.label;
    EXPECT_EQ(s["callsStarted"], c.started) << c.label;
    EXPECT_EQ(s["callsCompleted"], c.completed) << c.label;
    EXPECT_EQ(s["gameEffect"], c.effect) << c.label;
    EXPECT_EQ(s["stage"], "execute") << c.label;
    EXPECT_EQ(s["phase"], "script") << c.label;
    EXPECT_EQ(s["script"], "farm") << c.label;
    EXPECT_EQ(s["lastCall"].is_null(), c.started == 0) << c.label;
    auto pid = pid_in("script.pid");
    ASSERT_TRUE(pid) << c.label;
    EXPECT_TRUE(gone(*pid)) << c.label;
    std::filesystem::remove(data.path() + "/agent-scripts/script.pid");
  }
  // Nothing reached the game for the calls that were refused; the walk of the first script did.
  const auto actions = sent();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0]["type"], "walkTo");
}

TEST_F(ScriptRun, ResponsesReachTheScriptAndTheLastCallIsRecorded) {
  const json s = run_script(observe + "\n" + walk + "\necho \"$reply\" >&2");
  ASSERT_EQ(s["error"], nullptr) << s.dump();
  // Both responses, in order, came back on the script's standard error.
  const std::string logs = s["logs"];
  const auto first_end = logs.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  const json observed = json::parse(logs.substr(0, first_end));
  EXPECT_EQ(observed["ok"], true);
  EXPECT_EQ(observed["value"]["player"]["name"], "testbot");
  EXPECT_TRUE(observed["value"].contains("observationTotals"));
  const json walked = json::parse(logs.substr(first_end + 1));
  EXPECT_EQ(walked["ok"], true);
  EXPECT_EQ(walked["value"]["outcome"], "confirmed");
  EXPECT_EQ(s["lastCall"], json({{"error", nullptr},
                                 {"message", nullptr},
                                 {"observedPlayer", nullptr},
                                 {"ok", true},
                                 {"outcome", walked["value"]["outcome"]},
                                 {"phase", walked["value"]["phase"]},
                                 {"tool", "walk_to"}}));

  const json observed_last = run_script(observe);
  EXPECT_EQ(observed_last["lastCall"]["observedPlayer"]["name"], "testbot");
  EXPECT_EQ(observed_last["lastCall"]["phase"], nullptr);
  EXPECT_EQ(observed_last["lastCall"]["outcome"], nullptr);

  const json array_form = run_script(R"(echo '["observe",{}]'; read -r reply)");
  EXPECT_EQ(array_form["lastCall"]["tool"], nullptr);
  EXPECT_EQ(array_form["lastCall"]["observedPlayer"]["name"], "testbot");
}

TEST_F(ScriptRun, TheActivityDocumentFollowsTheRun) {
  const json s = run_script(observe + "\necho '[\"observe\",{}]'; read -r reply\n" + walk + "\necho done >&2");
  ASSERT_EQ(s["error"], nullptr) << s.dump();
  const json doc = activity();
  // Each script call is an activity entry of its own, started and finished in turn; a call in
  // the array form has no name to show.
  ASSERT_EQ(doc["events"].size(), 3u) << doc.dump();
  EXPECT_EQ(doc["events"][0]["tool"], "observe");
  EXPECT_EQ(doc["events"][0]["arguments"], json::parse(R"({"arguments":{},"script":"farm","step":1})"));
  EXPECT_EQ(doc["events"][0]["phase"], "observation");
  EXPECT_EQ(doc["events"][1]["tool"], "unknown");
  EXPECT_EQ(doc["events"][1]["arguments"], json::parse(R"({"arguments":null,"script":"farm","step":2})"));
  EXPECT_EQ(doc["events"][2]["tool"], "walk_to");
  EXPECT_EQ(doc["events"][2]["arguments"],
            json::parse(R"({"arguments":{"x":3230,"z":3218},"script":"farm","step":3})"));
  EXPECT_EQ(doc["events"][2]["outcome"], "confirmed");
  // The run's own entry is active again at the end, for the loop to finish with the summary.
  EXPECT_EQ(doc["active"]["tool"], "run_script");
  EXPECT_EQ(doc["active"]["arguments"], json::parse(R"({"callsCompleted":3,"name":"farm","stage":"execute"})"));
  const json& script = doc["script"];
  EXPECT_EQ(script["name"], "farm");
  EXPECT_EQ(script["status"], "script_finished");
  EXPECT_EQ(script["stage"], "execute");
  EXPECT_EQ(script["callsStarted"], 3);
  EXPECT_EQ(script["callsCompleted"], 3);
  // The standard error, the observe response first, in the document's 4096-byte tail.
  const std::string logs = s["logs"];
  EXPECT_EQ(script["logs"], logs.size() > 4096 ? logs.substr(logs.size() - 4096) : logs);
  EXPECT_TRUE(logs.ends_with("done\n"));
}

TEST_F(ScriptRun, AFailedCallIsAnsweredThenEndsTheRun) {
  const json s = run_script(R"(echo '{"name":"dialog","arguments":{"index":1}}'; read -r reply; echo "$reply" >&2)");
  EXPECT_EQ(s["message"], stopped_after_error);
  EXPECT_EQ(s["lastCall"]["ok"], false);
  EXPECT_EQ(s["lastCall"]["error"], "precondition");
  EXPECT_EQ(s["lastCall"]["message"], "precondition not met: dialogue not ready");
  EXPECT_EQ(s["lastCall"]["tool"], "dialog");
  // The script got the error response before it was stopped (it may not have logged it yet).
  const std::string logs = s["logs"];
  if (!logs.empty()) {
    EXPECT_EQ(logs, R"({"error":"precondition","message":"precondition not met: dialogue not ready","ok":false})"
                    "\n");
  }
}

TEST_F(ScriptRun, AFloodOnStandardErrorIsDrainedAndKeptTo32KiB) {
  const json s = run_script("head -c 100000 /dev/zero | tr '\\000' e >&2\n" + observe);
  EXPECT_EQ(s["error"], nullptr) << s.dump();
  EXPECT_EQ(s["callsCompleted"], 1);
  EXPECT_EQ(s["logs"], std::string(32768, 'e'));
}

TEST_F(ScriptRun, ABuildFailureStopsAtTheCompileStage) {
  cargo.fail("", "error[E0425]: cannot find value `x`\n");
  auto summary = start_run(input()).get();
  ASSERT_TRUE(summary);
  const json& s = *summary;
  EXPECT_EQ(s["outcome"], "script_stopped");
  EXPECT_EQ(s["error"], "precondition");
  EXPECT_EQ(s["message"], "precondition not met: Rust compile failed: error[E0425]: cannot find value `x`\n");
  EXPECT_EQ(s["stage"], "compile");
  EXPECT_EQ(s["callsStarted"], 0);
  EXPECT_EQ(s["gameEffect"], "not_dispatched");
  EXPECT_EQ(s["lastCall"], nullptr);
  EXPECT_EQ(s["logs"], "");
  EXPECT_EQ(s["instruction"], std::string(script_runner::run_instruction));
  const json doc = activity();
  EXPECT_EQ(doc["events"], json::array());
  EXPECT_EQ(doc["script"]["status"], "script_stopped");
  EXPECT_EQ(doc["script"]["stage"], "compile");
  EXPECT_EQ(doc["active"]["arguments"], json::parse(R"({"callsCompleted":0,"name":"farm","stage":"compile"})"));
}

TEST_F(ScriptRun, AMissingScriptIsTheOnlyOutrightFailure) {
  ScriptInput in = input();
  in.name = "absent";
  auto summary = start_run(in).get();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().code(), "io");
  EXPECT_FALSE(cargo.called());
  EXPECT_EQ(activity(), nullptr);
}

// The race: the token and the time limit against the build and the script. The loser's children
// are gone when the summary comes.
TEST_F(ScriptRun, CancellationAndTimeLimitKillTheBuildToolsGroup) {
  struct Case {
    bool cancel;
    std::uint64_t timeout_seconds;  // short only where the run is to time out, after the build began
    const char* error;
    const char* message;
  };
  const Case table[] = {
      {true, 60, "cancelled", "cancelled; outcome Unknown"},
      {false, 5, "timeout", "Rust script timed out; outcome Unknown"},
  };
  for (const Case& c : table) {
    token = vantorra_sdk::async::CancellationToken();
    cargo.hang();
    std::filesystem::remove(home.path() + "/.fake-cargo/grandchild");
    auto running = start_run(input(100, c.timeout_seconds));
    auto grandchild = wait_for_line(home.path() + "/.fake-cargo/grandchild");
    ASSERT_TRUE(grandchild) << c.error;
    if (c.cancel) token.cancel();
    auto summary = running.get();
    ASSERT_TRUE(summary);
    EXPECT_EQ((*summary)["error"], c.error);
    EXPECT_EQ((*summary)["message"], c.message);
    EXPECT_EQ((*summary)["stage"], "compile");
    EXPECT_EQ((*summary)["gameEffect"], "not_dispatched");
    EXPECT_TRUE(gone(*cargo.pid())) << c.error;
    EXPECT_TRUE(gone(std::stoi(*grandchild))) << c.error;
  }
}

TEST_F(ScriptRun, CancellationAndTimeLimitKillTheScriptsGroup) {
  const std::string idle = own_pid + "\nsleep 1000 & echo $! > grandchild.pid\nwait";
  for (bool cancel : {true, false}) {
    token = vantorra_sdk::async::CancellationToken();
    std::filesystem::remove(data.path() + "/agent-scripts/script.pid");
    std::filesystem::remove(data.path() + "/agent-scripts/grandchild.pid");
    cargo.build(vantorra_test::shell_script(idle));
    // The limit covers the build too: it leaves the script time to start before it ends the run.
    auto running = start_run(input(100, cancel ? 60 : 5));
    auto grandchild = pid_in("grandchild.pid");
    ASSERT_TRUE(grandchild);
    EXPECT_EQ(activity()["script"]["status"], "running");
    EXPECT_EQ(activity()["script"]["stage"], "execute");
    if (cancel) token.cancel();
    auto summary = running.get();
    ASSERT_TRUE(summary);
    EXPECT_EQ((*summary)["error"], cancel ? "cancelled" : "timeout");
    EXPECT_EQ((*summary)["stage"], "execute");
    EXPECT_TRUE(gone(*pid_in("script.pid")));
    EXPECT_TRUE(gone(*grandchild));
  }
}

// A script that closes its streams goes on running: the run waits for its real exit. Closing the
// streams makes the server drop their descriptors just before it waits for the exit, which is
// where a late event of a closed descriptor could pass for the exit.
TEST_F(ScriptRun, AScriptThatClosesItsStreamsIsWaitedForUntilItExits) {
  struct Case {
    const char* label;
    const char* closing;
  };
  const Case table[] = {
      {"1 2 0", "exec >&-; exec 2>&-; exec <&-"},
      {"1 0", "exec >&-; exec <&-"},
      {"0 1", "exec <&-; exec >&-"},
      {"0 only", "exec <&-"},
      {"1 only", "exec >&-"},
  };
  const std::string marker = data.path() + "/agent-scripts/exited";
  for (const Case& c : table) {
    for (int round = 0; round < 3; ++round) {
      std::filesystem::remove(marker);
      const json s = run_script(observe + "\n" + c.closing + "\nsleep 0.3\necho done > exited\nexit 0");
      EXPECT_EQ(s["outcome"], "script_finished") << c.label << " round " << round << ": " << s["message"];
      EXPECT_EQ(s["error"], nullptr) << c.label;
      EXPECT_EQ(s["callsCompleted"], 1) << c.label;
      // The script reached its last line before the run answered.
      EXPECT_TRUE(std::filesystem::exists(marker)) << c.label << " round " << round;
    }
  }
}

TEST_F(ScriptRun, ABackgroundChildHoldingStandardErrorDoesNotHoldTheRun) {
  const auto began = std::chrono::steady_clock::now();
  const json s =
      run_script(observe + "\nsleep 1000 < /dev/null > /dev/null & echo $! > grandchild.pid\nexit 0", input(100, 30));
  EXPECT_EQ(s["outcome"], "script_finished") << s.dump();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
  auto grandchild = pid_in("grandchild.pid");
  ASSERT_TRUE(grandchild);
  EXPECT_TRUE(gone(*grandchild));
  // Its log is complete: the reader ended before the run did.
  EXPECT_TRUE(json::parse(s["logs"].get<std::string>())["ok"].get<bool>());
}

// A walk whose acknowledgement never comes: the call waits until the run ends it.
class ScriptRunDuringACall : public ScriptRun {
 protected:
  void SetUp() override {
    vantorra_sdk::Timings timings = patient();
    timings.acknowledgement = 60s;
    start(vantorra_test::default_state(), {}, timings);
    gateway->set_ack(vantorra_test::FakeGateway::Ack::Never);
    cargo.build(vantorra_test::shell_script(own_pid + "\n" + walk + "\necho \"$reply\" >&2\nsleep 1000"));
  }
  bool wait_for_the_walk() const {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (sim->log().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    return !sim->log().empty();
  }
  static json before_the_walk() {
    return json::parse(R"({"arguments":{"x":3230,"z":3218},"effect":"unknown","tool":"walk_to"})");
  }
};

TEST_F(ScriptRunDuringACall, TheTimeLimitAbandonsTheCallWithItsEffectUnknown) {
  // The limit leaves the build, the script's start and its walk time to come first.
  auto running = start_run(input(100, 5));
  ASSERT_TRUE(wait_for_the_walk());
  // The count and the call's entry are in the document before the call reaches the game.
  const json during = activity();
  EXPECT_EQ(during["active"]["tool"], "walk_to");
  EXPECT_EQ(during["active"]["arguments"]["step"], 1);
  EXPECT_EQ(during["script"]["callsStarted"], 1);
  EXPECT_EQ(during["script"]["callsCompleted"], 0);
  auto summary = running.get();
  ASSERT_TRUE(summary);
  const json& s = *summary;
  EXPECT_EQ(s["error"], "timeout");
  EXPECT_EQ(s["callsStarted"], 1);
  EXPECT_EQ(s["callsCompleted"], 0);
  EXPECT_EQ(s["gameEffect"], "unknown");
  EXPECT_EQ(s["lastCall"], before_the_walk());
  EXPECT_TRUE(gone(*pid_in("script.pid")));
  // The abandoned call never finished: the run's own entry displaced it.
  const json after = activity();
  EXPECT_EQ(after["events"], json::array());
  EXPECT_EQ(after["active"]["arguments"], json::parse(R"({"callsCompleted":0,"name":"farm","stage":"execute"})"));
  EXPECT_EQ(after["script"]["status"], "script_stopped");
  EXPECT_EQ(after["script"]["callsStarted"], 1);
  EXPECT_EQ(after["script"]["callsCompleted"], 0);
}

TEST_F(ScriptRunDuringACall, CancellationEndsTheRunWhicheverSideSeesItFirst) {
  auto running = start_run(input());
  ASSERT_TRUE(wait_for_the_walk());
  token.cancel();
  auto summary = running.get();
  ASSERT_TRUE(summary);
  const json& s = *summary;
  EXPECT_EQ(s["callsStarted"], 1);
  if (s["callsCompleted"] == 0) {
    // The race saw the token while the call still waited: the call was abandoned there.
    EXPECT_EQ(s["error"], "cancelled");
    EXPECT_EQ(s["gameEffect"], "unknown");
    EXPECT_EQ(s["lastCall"], before_the_walk());
  } else {
    // The call ended with the client's own cancellation first; the run ends on the token or,
    // once the script has been sent that error, on the tool error.
    EXPECT_TRUE(s["error"] == "cancelled" || s["message"] == stopped_after_error) << s.dump();
    EXPECT_EQ(s["gameEffect"], "see_call_results");
    EXPECT_EQ(s["lastCall"]["error"], "cancelled");
  }
  EXPECT_TRUE(gone(*pid_in("script.pid")));
}

TEST_F(ScriptRun, ATokenCancelledBeforeTheRunEndsItAtOnce) {
  token.cancel();
  cargo.build(vantorra_test::shell_script(observe));
  auto summary = start_run(input()).get();
  ASSERT_TRUE(summary);
  EXPECT_EQ((*summary)["error"], "cancelled");
  EXPECT_EQ((*summary)["gameEffect"], "not_dispatched");
  // Whether the build had begun depends on the race; nothing ran past it.
  EXPECT_TRUE((*summary)["stage"] == "" || (*summary)["stage"] == "compile") << summary->dump();
  EXPECT_TRUE(sent().empty());
}

}  // namespace
