/*
 * Tests process spawning: exit codes and signals, environment, working directory and pipes,
 * refusal of relative programs, killing a dropped child's process group, PATH lookup, and
 * descriptor inheritance. Most tests run /bin/sh with a script built by shell. They then read the
 * child's pipes directly and wait for it through run_to_end, which runs its own io_context.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <string>

#include "os/process.hpp"

namespace {
namespace asio = boost::asio;
namespace process = vantorra_mcp::process;

// A fresh io_context runs the wait coroutine until it finishes, and the future hands back its
// status. A wait error fails the test and returns a default ExitStatus.
process::ExitStatus run_to_end(process::Child& child) {
  asio::io_context io;
  auto fut = asio::co_spawn(io, child.wait(io.get_executor()), asio::use_future);
  io.run();
  auto r = fut.get();
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r ? *r : process::ExitStatus{};
}

// Reads until end of file or a read error. It returns only once every writer has closed its end,
// which normally means the child has exited.
std::string read_all(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

process::SpawnOptions shell(std::string script) {
  process::SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", std::move(script)};
  return o;
}

TEST(Process, ExitCodesSignalsAndDefaultSigpipe) {
  // The test process ignores SIGPIPE like the server does; the child must get the default back.
  ::signal(SIGPIPE, SIG_IGN);
  struct Case {
    std::string script;
    int code, signal;
  };
  // A killed child reports code -1 and the signal number. In the SIGPIPE case the shell would
  // reach exit 0 if the signal were still ignored, so a SIGPIPE status shows the child got the
  // default action back.
  for (const Case& c : {Case{"exit 0", 0, 0}, Case{"exit 3", 3, 0}, Case{"kill -KILL $$", -1, SIGKILL},
                        Case{"kill -PIPE $$; exit 0", -1, SIGPIPE}}) {
    auto child = process::spawn(shell(c.script));
    ASSERT_TRUE(child);
    auto status = run_to_end(*child);
    EXPECT_EQ(status.code, c.code) << c.script;
    EXPECT_EQ(status.signal, c.signal) << c.script;
    EXPECT_EQ(status.success(), c.code == 0 && c.signal == 0);
    EXPECT_FALSE(child->running());
  }
}

TEST(Process, EnvironmentDirectoryAndPipes) {
  // The script prints $ONLY and its working directory, writes "err" to standard error, then echoes
  // one line read from standard input.
  auto o = shell("printf '%s|%s|' \"$ONLY\" \"$(pwd)\"; printf err >&2; read line; printf '%s' \"$line\"");
  o.env = std::vector<std::string>{"ONLY=1", "PATH=/usr/bin:/bin"};
  o.cwd = "/tmp";
  o.in = o.out = o.err = process::Stdio::Pipe;
  auto child = process::spawn(o);
  ASSERT_TRUE(child);
  ASSERT_EQ(::write(child->stdin_fd, "hello\n", 6), 6);
  ::close(child->stdin_fd);
  child->stdin_fd = -1;
  EXPECT_EQ(read_all(child->stdout_fd), "1|/tmp|hello");
  EXPECT_EQ(read_all(child->stderr_fd), "err");
  EXPECT_TRUE(run_to_end(*child).success());
}

TEST(Process, RefusesRelativeProgramsAndReportsMissingOnes) {
  process::SpawnOptions o;
  // A bare name is refused without a PATH search. A missing absolute program reports ENOENT.
  o.program = "sh";
  EXPECT_FALSE(process::spawn(o));
  o.program = "/nonexistent/program";
  auto r = process::spawn(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().value(), ENOENT);
}

TEST(Process, DroppingARunningChildKillsItsGroup) {
  // The shell starts sleep in the background, prints its pid, then waits for it.
  auto o = shell("sleep 30 & echo $!; wait");
  o.new_process_group = true;
  o.out = process::Stdio::Pipe;
  pid_t grandchild = 0;
  {
    auto child = process::spawn(o);
    ASSERT_TRUE(child);
    std::string line;
    char c;
    while (::read(child->stdout_fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    grandchild = std::stoi(line);
    // Leaving this block destroys the Child while it is still running.
    EXPECT_EQ(::kill(grandchild, 0), 0);
  }
  // The grandchild belongs to whoever reaps orphans here; gone or a zombie both mean killed.
  auto alive = [grandchild] {
    FILE* f = std::fopen(("/proc/" + std::to_string(grandchild) + "/stat").c_str(), "r");
    if (f == nullptr) return false;
    char state = '?';
    // The state letter follows the command name in parentheses; if parsing fails it stays '?',
    // which counts as alive.
    int ignored = std::fscanf(f, "%*d (%*[^)]) %c", &state);
    (void)ignored;
    std::fclose(f);
    return state != 'Z' && state != 'X';
  };
  // Polls every 10 ms, up to 2000 times, which is about 20 seconds.
  for (int i = 0; i < 2000 && alive(); ++i) ::usleep(10000);
  EXPECT_FALSE(alive());
}

TEST(Process, FindOnPathTakesAbsoluteEntriesOnly) {
  const char* saved = std::getenv("PATH");
  std::string old = saved ? saved : "";
  ::setenv("PATH", "bin:/nonexistent:/bin", 1);
  EXPECT_EQ(process::find_on_path("sh"), std::optional<std::string>("/bin/sh"));
  ::setenv("PATH", "bin:.", 1);
  EXPECT_EQ(process::find_on_path("sh"), std::nullopt);
  ::setenv("PATH", old.c_str(), 1);
}
}  // namespace

namespace {
TEST(Process, ChildrenGetOnlyTheirStandardStreams) {
  // A descriptor without close-on-exec, as a socket opened by a library would be.
  int opened = ::open("/dev/null", O_RDONLY);
  // Descriptor 100 is made by dup2, which leaves close-on-exec off, so a plain exec would pass it
  // on.
  int leaked = ::dup2(opened, 100);
  ::close(opened);
  ASSERT_EQ(leaked, 100);
  auto o = shell("ls /proc/self/fd");
  o.out = process::Stdio::Pipe;
  auto child = process::spawn(o);
  ASSERT_TRUE(child);
  std::string listing = read_all(child->stdout_fd);
  EXPECT_TRUE(run_to_end(*child).success());
  ::close(leaked);
  // 0, 1, 2 and the directory ls itself opens.
  EXPECT_EQ(listing.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << listing;
  int count = 0;
  for (char c : listing) count += c == '\n';
  // Each listed descriptor is one line, so at most four lines may appear.
  EXPECT_LE(count, 4) << listing;
}
}  // namespace
