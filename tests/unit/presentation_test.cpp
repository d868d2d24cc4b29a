// The activity document as the desktop display reads it: its shape, every limit at its
// boundary, the trimming of events, the failure line, and the broken lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "activity/presentation.hpp"
#include "server_process.hpp"
#include "vantorra_sdk/json/json.hpp"
#include "vantorra_sdk/json/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vantorra_mcp::ToolResult;
using vantorra_mcp::presentation::Presentation;
using vantorra_mcp::presentation::SharedPresentation;
using vantorra_sdk::Error;

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

using vantorra_test::read_file;

// The exact line written to standard error for each failed document write. Tests compare captured
// output against one or more copies of it.
const std::string unavailable = "Desktop activity display unavailable\n";

// Each test gets a fresh temporary root with runtime/ already created. Documents are written there
// unless a test removes that directory.
class Activity : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_ / "runtime"); }

  // Creating a Presentation writes nothing, so the document only appears after the first change. A
  // leftover document stays untouched until then.
  Presentation make() const {
    auto made = Presentation::create(root_, "bot1");
    EXPECT_TRUE(made);
    return std::move(*made);
  }
  fs::path document_path() const { return root_ / "runtime/ui-bot1.json"; }
  // The temporary file beside the document, named with this process's id. Tests check that it is
  // gone after a successful write and that a link placed there is not followed.
  fs::path temp_path() const { return root_ / ("runtime/ui-bot1." + std::to_string(::getpid()) + ".tmp"); }
  // The document as written; it must read back to the same bytes through the server's writer
  // (compact, keys sorted, the same escapes).
  json document() const {
    const std::string text = read_file(document_path());
    json value = json::parse(text);
    EXPECT_EQ(vantorra_sdk::json::write(value), text);
    return value;
  }
  // The one finished event of a call with this result.
  json finished(const ToolResult& result) const {
    // A fresh Presentation is used each time, so only this one started/completed pair can produce
    // the single event that is returned.
    auto p = make();
    p.started("observe", json::object());
    p.completed(result);
    const json doc = document();
    EXPECT_EQ(doc["events"].size(), 1u);
    return doc["events"].at(0);
  }

  // temp_ is declared before root_, so root_ is initialised from a directory that already exists;
  // swapping the two breaks the fixture.
  vantorra_test::TempDir temp_;
  fs::path root_ = temp_.path();
};

TEST_F(Activity, CreateChecksTheBotNameAndWritesNothing) {
  const std::string name_error = "invalid input: account name must be 1\u201312 alphanumeric characters";
  // The rejected names are empty, one with a hyphen, one of thirteen characters, and one with a
  // non-ASCII letter. The twelve-character name tried afterwards is the longest one accepted.
  for (const char* bad : {"", "a-b", "abcdefghijklm", "b\u00e4"}) {
    auto made = Presentation::create(root_, bad);
    ASSERT_FALSE(made) << bad;
    EXPECT_EQ(made.error().message(), name_error);
  }
  // The runtime directory is removed before the valid create to show that create makes no
  // directories and writes no file.
  fs::remove_all(root_ / "runtime");
  auto made = Presentation::create(root_, "abcdefghijk1");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->path(), root_ / "runtime/ui-abcdefghijk1.json");
  EXPECT_FALSE(fs::exists(root_ / "runtime"));
}

TEST_F(Activity, DocumentShapeThroughOneCall) {
  // The stale document must survive make(), since only the first change rewrites it.
  const std::string stale = R"({"left":"by an earlier process"})";
  std::ofstream(document_path()) << stale;
  auto p = make();
  EXPECT_EQ(read_file(document_path()), stale);

  // The pending call's "at" must fall between the clock readings taken before and after started,
  // and updatedAt must be no earlier than it.
  const auto before = vantorra_mcp::presentation::now_millis();
  p.started("walk_to", json{{"x", 3222}, {"z", 3218}});
  json doc = document();
  const auto after = vantorra_mcp::presentation::now_millis();
  const std::uint64_t at = doc["active"]["at"];
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
  const std::uint64_t updated = doc["updatedAt"];
  EXPECT_GE(updated, at);
  EXPECT_LE(updated, after);
  EXPECT_EQ(doc, json::parse(R"({"active":{"arguments":{"x":3222,"z":3218},"at":)" + std::to_string(at) +
                             R"(,"message":"Waiting for the Rust tool result","outcome":"pending","phase":"running",)"
                             R"("tool":"walk_to"},"events":[],"script":null,"updatedAt":)" +
                             std::to_string(updated) + "}"));

  p.completed(json{{"message", "Arrived near 3222,3218"}, {"outcome", "confirmed"}, {"phase", "completion"}});
  doc = document();
  ASSERT_EQ(doc["events"].size(), 1u);
  json event = doc["events"][0];
  const std::uint64_t finished_at = event["finishedAt"];
  EXPECT_GE(finished_at, at);
  EXPECT_EQ(event, json::parse(R"({"arguments":{"x":3222,"z":3218},"at":)" + std::to_string(at) + R"(,"finishedAt":)" +
                               std::to_string(finished_at) +
                               R"(,"message":"Arrived near 3222,3218","outcome":"confirmed","phase":"completion",)"
                               R"("tool":"walk_to"})"));
  EXPECT_TRUE(doc["active"].is_null());
  EXPECT_TRUE(doc["script"].is_null());
  // After a successful write the temporary file no longer exists, because its content has replaced
  // the document.
  EXPECT_FALSE(fs::exists(temp_path()));

  struct stat st {};
  ASSERT_EQ(::stat(document_path().c_str(), &st), 0);
  // The document is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Activity, ArgumentsUpToTheirCompactLength) {
  // {"s":"..."} takes 8 bytes around the string; the length counts the written text, escapes
  // and multi-byte characters included.
  struct Case {
    std::string label, text;
    bool kept;
  };
  // The limit is 2048 bytes of written text. 1020 two-byte characters make 2040 bytes plus 8
  // around them, so 2048 is kept. One extra ASCII byte makes 2049, and then the whole arguments
  // value becomes null. 1020 newlines each write as the two-byte escape \n, again giving 2040. 510
  // four-byte characters also make 2040.
  const Case cases[] = {
      {"2048 bytes of two-byte characters", repeat("\u00e4", 1020), true},
      {"2049 bytes", repeat("\u00e4", 1020) + "a", false},
      {"2048 bytes of escapes", repeat("\n", 1020), true},
      {"2049 bytes of escapes", repeat("\n", 1020) + "a", false},
      {"2048 bytes of four-byte characters", repeat("\U0001F600", 510), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const json arguments = {{"s", c.text}};
    auto p = make();
    p.started("write_script", arguments);
    const json active = document()["active"];
    EXPECT_EQ(active["arguments"], c.kept ? arguments : json(nullptr));
  }
  auto p = make();
  // Null arguments are still written as an "arguments" member holding null, not left out.
  p.started("observe", nullptr);
  EXPECT_TRUE(document()["active"].contains("arguments"));
  EXPECT_TRUE(document()["active"]["arguments"].is_null());
}

TEST_F(Activity, ResultsAreSummedUpByKind) {
  struct Case {
    std::string label;
    ToolResult result;
    std::string phase, outcome, message;
  };
  // An error maps to phase "error", with its kind as outcome and its full message. An object with
  // a player member, even a null one, is an observation whatever its own phase says. Otherwise
  // phase, outcome and message are each taken only if they are strings, falling back to "result",
  // "unknown" and "Tool returned". Arrays, plain text and null always take the fallbacks.
  const Case cases[] = {
      {"error", vantorra_sdk::unexpected(Error::Precondition("no bank open")), "error", "precondition",
       "precondition not met: no bank open"},
      {"io error", vantorra_sdk::unexpected(Error::Io(std::error_code(2, std::system_category()))), "error", "io",
       "file access failed: No such file or directory (os error 2)"},
      {"observation", json{{"player", {{"worldX", 1}}}, {"phase", "x"}}, "observation", "observed",
       "Fresh game state received"},
      {"null player", json{{"player", nullptr}}, "observation", "observed", "Fresh game state received"},
      {"all strings", json{{"phase", "dispatch"}, {"outcome", "unconfirmed"}, {"message", "sent"}}, "dispatch",
       "unconfirmed", "sent"},
      {"no members", json::object(), "result", "unknown", "Tool returned"},
      {"not strings", json{{"phase", 1}, {"outcome", nullptr}, {"message", json::array({"x"})}}, "result", "unknown",
       "Tool returned"},
      {"array", json::array({1, 2}), "result", "unknown", "Tool returned"},
      {"text", json("phase"), "result", "unknown", "Tool returned"},
      {"null", json(nullptr), "result", "unknown", "Tool returned"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const json event = finished(c.result);
    EXPECT_EQ(event["phase"], c.phase);
    EXPECT_EQ(event["outcome"], c.outcome);
    EXPECT_EQ(event["message"], c.message);
    // Only a result whose phase is exactly "script" adds a script member to the event.
    EXPECT_FALSE(event.contains("script"));
  }
}

TEST_F(Activity, MessagesAreCutAtCharactersNotBytes) {
  const std::string prefix = "precondition not met: ";  // 22 characters
  struct Case {
    std::string label;
    ToolResult result;
    std::string message;
  };
  // The message limit is 1000 characters, whatever their byte width. For errors the 22-character
  // prefix counts toward it: 22 + 978 is 1000 and kept whole, while 22 + 979 loses one character.
  const Case cases[] = {
      {"1000 three-byte characters", json{{"message", repeat("\u20ac", 1000)}}, repeat("\u20ac", 1000)},
      {"1001 three-byte characters", json{{"message", repeat("\u20ac", 1001)}}, repeat("\u20ac", 1000)},
      {"1001 four-byte characters", json{{"message", repeat("\U0001F600", 1001)}}, repeat("\U0001F600", 1000)},
      {"1000 ASCII", json{{"message", repeat("a", 1000)}}, repeat("a", 1000)},
      {"error of 1000 characters", vantorra_sdk::unexpected(Error::Precondition(repeat("\u00e9", 978))),
       prefix + repeat("\u00e9", 978)},
      {"error of 1001 characters", vantorra_sdk::unexpected(Error::Precondition(repeat("\u00e9", 979))),
       prefix + repeat("\u00e9", 978)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(finished(c.result)["message"], c.message);
  }
}

TEST_F(Activity, EventsKeepTheLast40AndOnlyFinishedCalls) {
  auto p = make();
  // Without a call in progress nothing is recorded, but the document is still written.
  p.completed(json::object());
  EXPECT_EQ(document()["events"], json::array());

  // A call displaced by a second start leaves no trace.
  p.started("first", json::object());
  // The second start replaces the first before anything finishes, so "first" is never recorded.
  p.started("second", json::object());
  p.completed(json::object());
  json doc = document();
  ASSERT_EQ(doc["events"].size(), 1u);
  EXPECT_EQ(doc["events"][0]["tool"], "second");
  EXPECT_TRUE(doc["active"].is_null());

  // One event ("second") already exists, so after iteration i there are min(i + 2, 40). The cap is
  // reached at i = 38. At i = 39 "second" is dropped, leaving t0 at the front and t39 at the back.
  for (int i = 0; i < 40; ++i) {
    p.started("t" + std::to_string(i), json::object());
    p.completed(json::object());
    ASSERT_EQ(document()["events"].size(), std::min<std::size_t>(i + 2, 40));
  }
  doc = document();
  EXPECT_EQ(doc["events"].front()["tool"], "t0");
  EXPECT_EQ(doc["events"].back()["tool"], "t39");
  // The in-memory list reports the same 40 events as the file.
  EXPECT_EQ(p.events().size(), 40u);
}

TEST_F(Activity, RunSummaryAddsItsScriptToTheEvent) {
  const json full = {{"phase", "script"},
                     {"outcome", "script_completed"},
                     {"script", "farm"},
                     {"stage", "finished"},
                     {"callsCompleted", 3},
                     {"callsStarted", 4},
                     {"logs", repeat("\u00e9", 5000)}};
  // In a run summary the script's name comes from the "script" member. The other script fields are
  // copied, and logs of 5000 characters come out as 4096 characters.
  json event = finished(full);
  EXPECT_EQ(event["phase"], "script");
  EXPECT_EQ(event["outcome"], "script_completed");
  EXPECT_EQ(event["message"], "Tool returned");
  EXPECT_EQ(event["script"], (json{{"name", "farm"},
                                   {"stage", "finished"},
                                   {"callsCompleted", 3},
                                   {"callsStarted", 4},
                                   {"logs", repeat("\u00e9", 4096)}}));

  // Members that are absent become null, logs that are not a string become an empty string, and
  // stage is kept as given even when it is an array.
  const json sparse = {{"phase", "script"}, {"logs", 7}, {"stage", json::array()}};
  event = finished(sparse);
  EXPECT_EQ(event["script"], (json{{"name", nullptr},
                                   {"stage", json::array()},
                                   {"callsCompleted", nullptr},
                                   {"callsStarted", nullptr},
                                   {"logs", ""}}));

  // The phase match is case sensitive. An error is never treated as a run summary, even when its
  // message is "script".
  EXPECT_FALSE(finished(json{{"phase", "Script"}}).contains("script"));
  EXPECT_FALSE(finished(vantorra_sdk::unexpected(Error::Precondition("script"))).contains("script"));
}

TEST_F(Activity, ScriptStatusThroughARun) {
  auto p = make();
  // Before any run the script methods change nothing, yet each rewrites the document.
  const std::function<void()> early[] = {
      [&] { p.script_stage("run"); },
      [&] { p.script_counts(1, 1); },
      [&] { p.script_log("text"); },
      [&] {
        p.script_finish(json{{"outcome", "done"}});
      },
  };
  // The document is removed before each call to show that every early call writes it again, with
  // script still null.
  for (const auto& call : early) {
    fs::remove(document_path());
    call();
    EXPECT_TRUE(document()["script"].is_null());
  }

  // script_begin starts a run at stage "compile" and status "running", with zero counts and empty
  // logs.
  p.script_begin("farm");
  EXPECT_EQ(
      document()["script"],
      json::parse(
          R"({"callsCompleted":0,"callsStarted":0,"logs":"","name":"farm","stage":"compile","status":"running"})"));
  p.script_stage("run");
  // The first argument is callsStarted and the second is callsCompleted. The largest uint32 value
  // is written unchanged.
  p.script_counts(4294967295u, 2);
  p.script_log("line one\n");
  EXPECT_EQ(
      document()["script"],
      json::parse(
          R"({"callsCompleted":2,"callsStarted":4294967295,"logs":"line one\n","name":"farm","stage":"run","status":"running"})"));
  // script_finish takes status from the summary's outcome and replaces stage and both counts from
  // the summary, so the missing callsCompleted becomes null. Logs and name are kept.
  p.script_finish(json{{"outcome", "script_completed"}, {"stage", "finished"}, {"callsStarted", 5}});
  EXPECT_EQ(
      document()["script"],
      json::parse(
          R"({"callsCompleted":null,"callsStarted":5,"logs":"line one\n","name":"farm","stage":"finished","status":"script_completed"})"));
  // A non-string outcome is stored as status exactly as given.
  p.script_finish(json{{"outcome", json{{"odd", true}}}});
  EXPECT_EQ(document()["script"]["status"], (json{{"odd", true}}));
}

TEST_F(Activity, ScriptLogsKeepTheirLast4096BytesFromACharacter) {
  struct Case {
    std::string label;
    std::vector<std::string> pieces;
    std::string logs;
    bool truncated;
  };
  // The last 4096 bytes are kept, and a cut that lands inside a character moves forward to the
  // next character start. 4096 'a' plus "b" is 4097 bytes, so one 'a' goes. 2048 "é" (4096 bytes)
  // plus "a" would cut inside the first "é", so that whole character goes and 4095 bytes remain.
  // 1024 four-byte characters plus "ab" would keep 4094 bytes. 2000 "€" (6000 bytes) keep 1365 of
  // them, which is 4095 bytes.
  const Case cases[] = {
      {"exactly 4096 bytes", {repeat("a", 4000), repeat("b", 96)}, repeat("a", 4000) + repeat("b", 96), false},
      {"one byte more", {repeat("a", 4096), "b"}, repeat("a", 4095) + "b", true},
      {"cut at a character start", {repeat("a", 4095), "\u00e9"}, repeat("a", 4094) + "\u00e9", true},
      {"cut inside a character moves forward", {repeat("\u00e9", 2048), "a"}, repeat("\u00e9", 2047) + "a", true},
      {"cut inside a four-byte character", {repeat("\U0001F600", 1024), "ab"}, repeat("\U0001F600", 1023) + "ab", true},
      {"one piece far over", {repeat("x", 10000) + repeat("\u20ac", 2000)}, repeat("\u20ac", 1365), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto p = make();
    p.script_begin("farm");
    for (const auto& piece : c.pieces) p.script_log(piece);
    const json script = document()["script"];
    const std::string logs = script["logs"];
    EXPECT_EQ(logs, c.logs);
    EXPECT_LE(logs.size(), 4096u);
    EXPECT_TRUE(vantorra_sdk::utf8::valid(logs));
    EXPECT_EQ(script.contains("logsTruncated"), c.truncated);
    // The truncation flag stays through later logs and script_finish. Only a new script_begin
    // clears it.
    if (c.truncated) {
      EXPECT_EQ(script["logsTruncated"], true);
      p.script_log("more");
      p.script_finish(json::object());
      EXPECT_EQ(document()["script"]["logsTruncated"], true);
      p.script_begin("next");
      EXPECT_FALSE(document()["script"].contains("logsTruncated"));
    }
  }
}

TEST_F(Activity, OversizedDocumentLeavesOutTheOldestEventsOfTheFileOnly) {
  auto p = make();
  // Each event holds about 6 KB: 40 of them are far over the 131072 bytes of the file.
  const json arguments = {{"s", repeat("a", 2040)}};
  // Each event carries about 2 KB of arguments and a 4000-byte message, so 40 events cannot fit in
  // one 131072-byte file.
  for (int i = 0; i < 40; ++i) {
    p.started("t" + std::to_string(i), arguments);
    p.completed(json{{"message", repeat("\U0001F600", 1000)}});
  }
  p.started("active", arguments);
  const std::string text = read_file(document_path());
  const json doc = document();
  EXPECT_LE(text.size(), 131072u);
  const auto& events = doc["events"];
  ASSERT_GT(events.size(), 0u);
  ASSERT_LT(events.size(), 40u);
  EXPECT_EQ(events.back()["tool"], "t39");
  // Only the oldest events are left out of the file: if n remain, the first one is t(40 - n).
  EXPECT_EQ(events.front()["tool"], "t" + std::to_string(40 - events.size()));
  // As many as fit: one more would be over.
  const std::string next_older = vantorra_sdk::json::write(p.events()[40 - events.size() - 1]);
  EXPECT_GT(text.size() + next_older.size() + 1, 131072u);
  EXPECT_EQ(doc["active"]["tool"], "active");
  // Trimming affects the file only; the in-memory list still holds all 40, starting at t0.
  EXPECT_EQ(p.events().size(), 40u);
  EXPECT_EQ(p.events().front()["tool"], "t0");

  // The events left out of one file come back when the document shrinks again.
  for (int i = 0; i < 40; ++i) {
    p.started("small", json::object());
    p.completed(json::object());
  }
  EXPECT_EQ(document()["events"].size(), 40u);
}

TEST_F(Activity, UnwritableDocumentIsReportedOnStandardErrorOnly) {
  // With runtime/ gone, each of the three changes fails its write and prints the line once. The
  // directory is not recreated, and the finished call is still kept in memory.
  fs::remove_all(root_ / "runtime");
  auto p = make();
  testing::internal::CaptureStderr();
  p.started("observe", json::object());
  p.completed(json::object());
  p.script_begin("farm");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), repeat(unavailable, 3));
  EXPECT_FALSE(fs::exists(root_ / "runtime"));
  EXPECT_EQ(p.events().size(), 1u);

  // Once the directory is there again the next change writes the whole state.
  fs::create_directories(root_ / "runtime");
  testing::internal::CaptureStderr();
  // The first write that succeeds afterwards carries the whole state: the earlier event and the
  // script begun while writes were failing.
  p.script_stage("run");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const json doc = document();
  EXPECT_EQ(doc["events"].size(), 1u);
  EXPECT_EQ(doc["script"]["stage"], "run");
}

TEST_F(Activity, TemporaryFile) {
  // A leftover of an earlier attempt is reused.
  std::ofstream(temp_path()) << repeat("leftover ", 1000);
  auto p = make();
  p.started("observe", json::object());
  EXPECT_EQ(document()["active"]["tool"], "observe");
  EXPECT_FALSE(fs::exists(temp_path()));

  // A link in its place is not written through: the file it names stays as it is.
  const fs::path victim = root_ / "victim.txt";
  std::ofstream(victim) << "precious";
  // The temporary path is now a symbolic link to victim.txt.
  fs::create_symlink(victim, temp_path());
  testing::internal::CaptureStderr();
  p.completed(json::object());
  // The write is refused and reported once, and the document still holds the previous state, with
  // observe active.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), unavailable);
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(document()["active"]["tool"], "observe");
}

TEST_F(Activity, BrokenLockSkipsEveryLaterUpdate) {
  SharedPresentation shared(make());
  shared.update([](Presentation& p) { p.started("observe", json::object()); });
  EXPECT_EQ(document()["active"]["tool"], "observe");
  // A throw inside update breaks the shared lock. Later updates never run their function, and the
  // file stays exactly as it was.
  shared.update([](Presentation& p) {
    p.script_begin("farm");
    throw std::runtime_error("holder failed");
  });
  const std::string frozen = read_file(document_path());
  bool ran = false;
  shared.update([&](Presentation& p) {
    ran = true;
    p.completed(json::object());
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(read_file(document_path()), frozen);
}

}  // namespace
