// The script runner's children and the build: process groups that die with their handle or with
// their leader, bounded output of a pipe, and the build tool's invocation and failures through a
// fake build tool.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "async_runner.hpp"
#include "fake_cargo.hpp"
#include "scripts/build.hpp"
#include "scripts/process_group.hpp"
#include "server_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantorra_mcp;
using namespace vantorra_mcp::script_runner;
using vantorra_test::AsyncRunner;
using vantorra_test::FakeCargo;
using vantorra_test::gone;
using vantorra_test::TempDir;

using vantorra_test::read_file;

process::SpawnOptions shell(std::string script) {
  process::SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", std::move(script)};
  o.out = process::Stdio::Pipe;
  return o;
}

// The first line the child writes on its standard output, as a pid.
pid_t first_pid(int fd) {
  std::string text;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') text.push_back(c);
  return static_cast<pid_t>(std::stol(text));
}

TEST(ScriptProcess, GivingUpAnUnwaitedChildKillsItsWholeGroup) {
  auto spawned = Process::spawn(shell("sleep 1000 & echo $!; sleep 1000"));
  ASSERT_TRUE(spawned);
  const pid_t leader = spawned->pid();
  EXPECT_EQ(spawned->group(), leader);
  EXPECT_EQ(::getpgid(leader), leader);
  UniqueFd out = spawned->take_stdout();
  EXPECT_FALSE(spawned->take_stdout());  // each pipe comes out once
  const pid_t grandchild = first_pid(out.get());
  EXPECT_EQ(::getpgid(grandchild), leader);
  { auto dropped = std::move(*spawned); }
  EXPECT_TRUE(gone(leader));
  EXPECT_TRUE(gone(grandchild));
}

TEST(ScriptProcess, TheLeadersEndTakesItsGroupAlongAndClearsIt) {
  AsyncRunner runner;
  // A background child of the group holds the output pipe open; another one left the group.
  auto command =
      shell("sleep 1000 & echo $!; setsid sh -c 'echo $$; exec sleep 1000 >/dev/null 2>&1' & read go; exit 4");
  command.in = process::Stdio::Pipe;
  auto spawned = Process::spawn(command);
  ASSERT_TRUE(spawned);
  UniqueFd out = spawned->take_stdout();
  const pid_t member = first_pid(out.get());
  const pid_t stranger = first_pid(out.get());  // written once it has left the group
  UniqueFd in = spawned->take_stdin();
  ASSERT_EQ(::write(in.get(), "\n", 1), 1);
  auto status = runner.run(spawned->wait());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 4);
  EXPECT_FALSE(spawned->group());
  EXPECT_TRUE(gone(member));
  // The pipe ends with the group, so a reader is not held by what the child left behind.
  auto rest = runner.run(bounded_output(std::move(out)));
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, "");
  // Only the group is killed, and dropping a waited-for child sends nothing more.
  { auto dropped = std::move(*spawned); }
  EXPECT_FALSE(gone(stranger, std::chrono::milliseconds(200)));
  ::kill(stranger, SIGKILL);
}

TEST(ScriptOutput, KeepsTheFirst32KiBAsTextCutAtACharacter) {
  AsyncRunner runner;
  struct Case {
    std::string script;
    std::string text;
  };
  const Case table[] = {
      {"printf 'plain'", "plain"},
      {R"(printf 'a\377b\342\202')",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"head -c 100000 /dev/zero | tr '\\000' x", std::string(32768, 'x')},
      // The 32768th byte starts a two-byte character: its first byte alone is invalid, and the
      // replacement does not fit.
      {"head -c 32767 /dev/zero | tr '\\000' a; printf '\\303\\251tail'", std::string(32767, 'a')},
      {"head -c 32766 /dev/zero | tr '\\000' a; printf '\\303\\251tail'", std::string(32766, 'a') + "\xc3\xa9"},
  };
  for (const Case& c : table) {
    auto spawned = Process::spawn(shell(c.script));
    ASSERT_TRUE(spawned);
    auto text = runner.run(bounded_output(spawned->take_stdout()));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text) << c.script;
    EXPECT_TRUE(runner.run(spawned->wait()));
  }
}

// A data root with one script and a temporary HOME with the fake build tool.
struct BuildFixture : ::testing::Test {
  TempDir root;
  TempDir home;
  FakeCargo cargo{home.path()};
  AsyncRunner runner;

  BuildFixture() { root.write("agent-scripts/farm.rs", "fn main() { println!(\"hi\"); }\n"); }

  BuildEnvironment environment() const {
    BuildEnvironment env;
    env.home = home.path();
    return env;
  }
  vantorra_sdk::Result<std::string> compile_farm(BuildEnvironment env) {
    return runner.run(compile(root.path(), "farm", std::move(env)));
  }
  fs::path project() const { return fs::path(root.path()) / "runtime/script-build/farm"; }
};

TEST_F(BuildFixture, CallsTheToolWithItsProjectAndNothingElseOfTheServer) {
  // A project left with other permission bits gets 0700 again.
  fs::create_directories(project() / "src");
  fs::permissions(project(), fs::perms::all);
  cargo.build(vantorra_test::shell_script("exit 0"));
  BuildEnvironment env = environment();
  env.rustup_toolchain = "stable";
  env.cargo_home = "";  // set, though empty: passed on
  auto built = compile_farm(env);
  ASSERT_TRUE(built) << built.error().message();
  const std::string target = root.path() + "/target/agent-scripts/farm";
  EXPECT_EQ(*built, target + "/debug/vantorra-task");
  EXPECT_TRUE(fs::exists(*built));

  EXPECT_EQ(cargo.argv(), (std::vector<std::string>{"build", "--offline", "--quiet", "--manifest-path",
                                                    project().string() + "/Cargo.toml", "--target-dir", target}));
  EXPECT_EQ(cargo.cwd(), project().string());
  EXPECT_EQ(cargo.environment(),
            (std::map<std::string, std::string>{
                {"CARGO_HOME", ""}, {"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}, {"RUSTUP_TOOLCHAIN", "stable"}}));
  EXPECT_EQ(read_file(project() / "src/main.rs"), "fn main() { println!(\"hi\"); }\n");
  EXPECT_EQ(read_file(project() / "Cargo.toml"), manifest(root.path() + "/crates/script"));
  EXPECT_EQ(fs::status(project()).permissions() & fs::perms::all, fs::perms::owner_all);

  EXPECT_EQ(cargo.standard_input(), "/dev/null");

  // The next build of the script reuses its project with the script's new text.
  cargo.fail("", "", 0);
  root.write("agent-scripts/farm.rs", "fn main() {}\n");
  EXPECT_TRUE(compile_farm(environment()));
  EXPECT_EQ(read_file(project() / "src/main.rs"), "fn main() {}\n");
}

TEST_F(BuildFixture, AFailedBuildCarriesBothStreamsBounded) {
  struct Case {
    std::function<void()> arrange;
    std::string message;
  };
  const std::string prefix = "precondition not met: Rust compile failed: ";
  const Case table[] = {
      {[&] { cargo.fail("out\n", "error[E0425]: x\n"); }, prefix + "out\nerror[E0425]: x\n"},
      {[&] { cargo.fail("", "", 1); }, prefix},
      {[&] { cargo.fail("\xff", "\xc3", 2); }, prefix + "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {[&] { cargo.flood_stderr(); }, prefix + std::string(32768, 'e')},
  };
  for (const Case& c : table) {
    c.arrange();
    auto built = compile_farm(environment());
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().code(), "precondition");
    EXPECT_EQ(built.error().message(), c.message);
  }
}

TEST_F(BuildFixture, EachFailureInItsOrder) {
  struct Case {
    std::string label;
    std::function<std::string()> arrange;  // gives the data root to build in
    bool with_home;
    std::string code;
    std::string message;  // checked when not empty
  };
  const std::string bad_root = root.path() + "/bad-\xff";
  const Case table[] = {
      {"missing script", [&] { return root.path() + "/elsewhere"; }, true, "io", ""},
      {"project folder blocked",
       [&] {
         root.write("runtime/script-build", "a file");
         return root.path();
       },
       true, "io", ""},
      {"source not writable",
       [&] {
         fs::remove(fs::path(root.path()) / "runtime/script-build");
         fs::create_directories(project() / "src/main.rs");
         return root.path();
       },
       true, "io", ""},
      {"library path not UTF-8",
       [&] {
         fs::create_directories(fs::path(bad_root) / "agent-scripts");
         std::ofstream(fs::path(bad_root) / "agent-scripts/farm.rs") << "fn main() {}\n";
         return bad_root;
       },
       true, "configuration", "invalid configuration: Project path must be UTF-8"},
      {"manifest not writable",
       [&] {
         fs::remove_all(project());
         fs::create_directories(project() / "Cargo.toml");
         return root.path();
       },
       true, "io", ""},
      {"no build tool",
       [&] {
         fs::remove(home.path() + "/.cargo/bin/cargo");
         return root.path();
       },
       true, "io", ""},
  };
  for (const Case& c : table) {
    const std::string data_root = c.arrange();
    BuildEnvironment env = environment();
    if (!c.with_home) env.home.reset();
    auto built = runner.run(compile(data_root, "farm", env));
    ASSERT_FALSE(built) << c.label;
    EXPECT_EQ(built.error().code(), c.code) << c.label << ": " << built.error().message();
    if (!c.message.empty()) {
      EXPECT_EQ(built.error().message(), c.message) << c.label;
    }
    EXPECT_FALSE(cargo.called()) << c.label;
  }
  // The files before the failure stay in place.
  EXPECT_TRUE(fs::exists(fs::path(bad_root) / "runtime/script-build/farm/src/main.rs"));
  EXPECT_FALSE(fs::exists(fs::path(bad_root) / "runtime/script-build/farm/Cargo.toml"));
}

TEST_F(BuildFixture, WithoutHomeTheProjectIsWrittenAndNothingStarted) {
  auto built = compile_farm(BuildEnvironment{});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(), "invalid configuration: HOME required to locate Rust");
  EXPECT_TRUE(fs::exists(project() / "src/main.rs"));
  EXPECT_TRUE(fs::exists(project() / "Cargo.toml"));
  EXPECT_FALSE(cargo.called());
}

TEST_F(BuildFixture, EmptyHomeCountsAsUnset) {
  ASSERT_EQ(::setenv("HOME", "", 1), 0);
  EXPECT_FALSE(BuildEnvironment::from_process().home);
  ASSERT_EQ(::setenv("HOME", home.path().c_str(), 1), 0);
  EXPECT_EQ(BuildEnvironment::from_process().home, home.path());
  ASSERT_EQ(::unsetenv("RUSTUP_HOME"), 0);
  ASSERT_EQ(::setenv("RUSTUP_TOOLCHAIN", "", 1), 0);
  EXPECT_FALSE(BuildEnvironment::from_process().rustup_home);
  EXPECT_EQ(BuildEnvironment::from_process().rustup_toolchain, "");
}

TEST_F(BuildFixture, ABuildToolThatLeavesAChildBehindDoesNotHoldTheBuild) {
  cargo.build(vantorra_test::shell_script("exit 0"), true);
  auto built = compile_farm(environment());
  ASSERT_TRUE(built) << built.error().message();
  auto lingering = cargo.grandchild();
  ASSERT_TRUE(lingering);
  EXPECT_TRUE(gone(*lingering));
}

// A build tool that closes its output before it has finished is waited for until it exits: its
// pipes end while the build waits for its exit.
TEST_F(BuildFixture, ABuildToolThatClosesItsOutputIsWaitedForUntilItExits) {
  const char* closings[] = {"exec >&-; exec 2>&-", "exec 2>&-; exec >&-", "exec >&-", "exec 2>&-"};
  for (const char* closing : closings) {
    for (int round = 0; round < 3; ++round) {
      // The built executable is installed only after the pause, so a success is the tool's own.
      cargo.build(vantorra_test::shell_script("exit 0"), false, std::string(closing) + "\nsleep 0.3");
      fs::remove_all(root.path() + "/target");
      auto built = compile_farm(environment());
      ASSERT_TRUE(built) << closing << " round " << round << ": " << built.error().message();
      EXPECT_TRUE(fs::exists(*built)) << closing;
    }
  }
}

}  // namespace
