#pragma once
// The children of the script runner (the build tool and the built script): each leads a process
// group of its own, and giving one up before it was waited for kills the whole group.
#include <sys/types.h>

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "os/files.hpp"
#include "os/process.hpp"
#include "vantorra_sdk/expected.hpp"

namespace vantorra_mcp::script_runner {

using files::UniqueFd;

class Process {
 public:
  // Starts the command as the leader of a new process group (group id = the child's pid).
  static vantorra_sdk::expected<Process, std::error_code> spawn(process::SpawnOptions command);

  Process(Process&& other) noexcept
      : child_(std::move(other.child_)), group_(std::exchange(other.group_, std::nullopt)) {}
  Process& operator=(Process&&) = delete;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // With the group still set, SIGKILL to the whole group; the child itself, if not reaped yet,
  // is then killed and reaped with its handle.
  ~Process();

  pid_t pid() const { return child_.pid(); }
  std::optional<pid_t> group() const { return group_; }

  // Waits for the child's exit. Once it has ended, whatever is left of its group is killed
  // before the child is reaped, so nothing it started can keep its pipes open after it. Success
  // clears the group; a failed wait keeps it.
  boost::asio::awaitable<vantorra_sdk::expected<process::ExitStatus, std::error_code>> wait();

  // The parent ends of the piped streams, each to be taken once; empty when there is none.
  UniqueFd take_stdin() { return UniqueFd(std::exchange(child_.stdin_fd, -1)); }
  UniqueFd take_stdout() { return UniqueFd(std::exchange(child_.stdout_fd, -1)); }
  UniqueFd take_stderr() { return UniqueFd(std::exchange(child_.stderr_fd, -1)); }

 private:
  explicit Process(process::Child child) : child_(std::move(child)), group_(child_.pid()) {}
  process::Child child_;
  std::optional<pid_t> group_;
};

inline constexpr std::size_t output_chunk = 4096;
inline constexpr std::size_t output_limit = 32768;

// Reads the pipe to its end in chunks of 4096 bytes and gives its first 32768 bytes as text:
// invalid UTF-8 replaced by U+FFFD, cut at a character boundary to at most 32768 bytes. A read
// error gives the error and no text.
boost::asio::awaitable<vantorra_sdk::expected<std::string, std::error_code>> bounded_output(UniqueFd pipe);

}  // namespace vantorra_mcp::script_runner
