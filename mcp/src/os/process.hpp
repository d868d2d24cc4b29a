#pragma once
// Child processes: posix_spawn with an absolute program path, an argument vector, an explicit
// environment and no shell. Waiting is asynchronous through a pidfd, so an abandoned wait can
// kill its child; nothing else in the server reaps, and only our own pids are reaped.
#include <sys/types.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "vantorra_sdk/expected.hpp"

namespace vantorra_mcp::process {

enum class Stdio {
  Inherit,   // the server's own stream
  Null,      // /dev/null
  Pipe,      // a pipe whose other end the parent gets
  ToStderr,  // the server's standard error (standard output must stay the protocol's)
};

struct SpawnOptions {
  std::string program;                          // absolute path
  std::vector<std::string> args;                // argv[1..]
  std::optional<std::vector<std::string>> env;  // "KEY=VALUE" entries; none: inherit
  std::optional<std::string> cwd;               // none: the server's
  bool new_process_group = false;
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Null;
  Stdio err = Stdio::Null;
};

// How a child ended.
struct ExitStatus {
  int code = -1;   // exit code, when it exited
  int signal = 0;  // terminating signal, when it was killed
  bool core_dumped = false;
  bool success() const { return signal == 0 && code == 0; }
};

// The usual description of an exit status: "exit status: 3", "signal: 9 (SIGKILL)", with
// " (core dumped)" after a signal that left a core.
std::string describe(const ExitStatus& status);

class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child still running when its owner lets go is killed (with its group, if it has one)
  // and reaped.
  ~Child();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !reaped_; }
  // Parent ends of the pipes asked for (-1 otherwise); the caller owns and closes them.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;

  // Waits for the child to end, without blocking a thread. If the waiting coroutine is
  // destroyed first, the Child still owns the process. With end_group, a child that leads its
  // group has the rest of the group killed once it has ended and before it is reaped: its
  // unreaped pid still holds the group id, so the signal cannot reach a stranger.
  boost::asio::awaitable<vantorra_sdk::expected<ExitStatus, std::error_code>> wait(boost::asio::any_io_executor ex,
                                                                                   bool end_group = false);
  // SIGKILL to the child (its whole group when it leads one), then reap.
  void kill_and_reap();
  // Lets the child run to its end on its own; a background thread reaps it.
  void detach();

 private:
  friend vantorra_sdk::expected<Child, std::error_code> spawn(const SpawnOptions& options);
  void close_pidfd();
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool group_ = false;
  bool reaped_ = false;
};

vantorra_sdk::expected<Child, std::error_code> spawn(const SpawnOptions& options);

// The current environment as "KEY=VALUE" entries, with one key set (or replaced).
std::vector<std::string> environment_with(const std::string& key, const std::string& value);

// The first absolute PATH entry that holds an executable of this name.
std::optional<std::string> find_on_path(const std::string& name);

}  // namespace vantorra_mcp::process
