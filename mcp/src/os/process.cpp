#include "os/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

extern char** environ;

namespace vantorra_mcp::process {

namespace asio = boost::asio;
using vantorra_sdk::expected;
using vantorra_sdk::unexpected;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Closes descriptors on every exit path of spawn.
struct Fds {
  std::vector<int> fds;
  ~Fds() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Whether the child has ended, leaving it unreaped. An error (no such child) counts as an end:
// the reap that follows reports it.
bool has_exited(pid_t pid) {
  siginfo_t info{};
  int r;
  while ((r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 && errno == EINTR) {}
  return r < 0 || info.si_pid != 0;
}

ExitStatus decode(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
    s.core_dumped = WCOREDUMP(status);
  }
  return s;
}

}  // namespace

expected<Child, std::error_code> spawn(const SpawnOptions& options) {
  if (options.program.empty() || options.program.front() != '/')
    return unexpected(std::make_error_code(std::errc::invalid_argument));

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0)
    return unexpected(std::error_code(rc, std::system_category()));
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return unexpected(std::error_code(rc, std::system_category()));
  }
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* b;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(b);
    }
  } cleanup{&actions, &attr};

  Fds child_ends;   // closed in the parent after the spawn
  Fds parent_ends;  // kept only on success
  std::array<int, 3> parent_fd{-1, -1, -1};
  const std::array<Stdio, 3> modes{options.in, options.out, options.err};
  for (int target = 0; target < 3; ++target) {
    switch (modes[target]) {
      case Stdio::Inherit: break;
      case Stdio::Null:
        if (int rc =
                posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
            rc != 0)
          return unexpected(std::error_code(rc, std::system_category()));
        break;
      case Stdio::ToStderr:
        if (int rc = posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, target); rc != 0)
          return unexpected(std::error_code(rc, std::system_category()));
        break;
      case Stdio::Pipe: {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return unexpected(last_error());
        const int child_end = target == 0 ? p[0] : p[1];
        const int parent_end = target == 0 ? p[1] : p[0];
        child_ends.fds.push_back(child_end);
        parent_ends.fds.push_back(parent_end);
        parent_fd[target] = parent_end;
        // dup2 clears close-on-exec on the target descriptor only.
        if (int rc = posix_spawn_file_actions_adddup2(&actions, child_end, target); rc != 0)
          return unexpected(std::error_code(rc, std::system_category()));
        break;
      }
    }
  }
  // Children get their three standard streams and nothing else of ours: sockets and files that
  // were opened without close-on-exec (the gateway connection, a listening socket) stay here.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3); rc != 0)
    return unexpected(std::error_code(rc, std::system_category()));
  if (options.cwd) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str()); rc != 0)
      return unexpected(std::error_code(rc, std::system_category()));
  }

  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // the server ignores it; children must not inherit that
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  char** env = environ;
  if (options.env) {
    for (const auto& e : *options.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  if (int rc = posix_spawn(&pid, options.program.c_str(), &actions, &attr, argv.data(), env); rc != 0)
    return unexpected(std::error_code(rc, std::system_category()));

  Child child;
  child.pid_ = pid;
  child.group_ = options.new_process_group;
  child.pidfd_ = open_pidfd(pid);
  if (child.pidfd_ >= 0) ::fcntl(child.pidfd_, F_SETFD, FD_CLOEXEC);
  child.stdin_fd = parent_fd[0];
  child.stdout_fd = parent_fd[1];
  child.stderr_fd = parent_fd[2];
  parent_ends.fds.clear();
  return child;
}

Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    if (running()) kill_and_reap();
    close_pidfd();
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::exchange(o.pidfd_, -1);
    group_ = o.group_;
    reaped_ = std::exchange(o.reaped_, false);
    stdin_fd = std::exchange(o.stdin_fd, -1);
    stdout_fd = std::exchange(o.stdout_fd, -1);
    stderr_fd = std::exchange(o.stderr_fd, -1);
  }
  return *this;
}

Child::~Child() {
  if (running()) kill_and_reap();
  close_pidfd();
  for (int fd : {stdin_fd, stdout_fd, stderr_fd})
    if (fd >= 0) ::close(fd);
}

void Child::close_pidfd() {
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
}

void Child::kill_and_reap() {
  if (!running()) return;
  if (group_) ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
  reaped_ = true;
}

void Child::detach() {
  if (!running()) return;
  pid_t pid = pid_;
  reaped_ = true;
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }).detach();
}

asio::awaitable<expected<ExitStatus, std::error_code>> Child::wait(asio::any_io_executor ex, bool end_group) {
  if (!running()) co_return unexpected(std::make_error_code(std::errc::no_child_process));
  bool ended = false;
  if (pidfd_ >= 0) {
    // The pidfd becomes readable when the child ends; the stream owns a duplicate so that
    // closing it never closes ours.
    int dup = ::fcntl(pidfd_, F_DUPFD_CLOEXEC, 0);
    if (dup >= 0) {
      asio::posix::stream_descriptor sd(ex, dup);
      // Its readiness is only a hint: a late event of a descriptor closed just before can reach
      // this one when it took over that descriptor's number and reactor state. So every wake-up
      // is confirmed with waitid, and the exit is also looked for once the wait is queued: an
      // event that comes while no wait is queued is lost.
      const pid_t pid = pid_;
      auto start_wait = [&sd, pid](auto handler) {
        sd.async_wait(asio::posix::stream_descriptor::wait_read, std::move(handler));
        if (has_exited(pid)) sd.cancel();
      };
      auto token = asio::as_tuple(asio::use_awaitable);
      for (;;) {
        auto waking = asio::async_initiate<decltype(token), void(boost::system::error_code)>(start_wait, token);
        auto [ec] = co_await std::move(waking);
        if (has_exited(pid)) break;
        if (ec) co_return unexpected(ec);
      }
      ended = true;
    }
  }
  if (end_group && group_) {
    // Without a pidfd, wait for the end without reaping, so the group id stays ours.
    siginfo_t info{};
    if (!ended)
      while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
    ::kill(-pid_, SIGKILL);
  }
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {}
  if (r < 0) co_return unexpected(last_error());
  reaped_ = true;
  co_return decode(status);
}

std::string describe(const ExitStatus& status) {
  if (status.signal == 0) return "exit status: " + std::to_string(status.code);
  std::string out = "signal: " + std::to_string(status.signal);
  if (const char* name = ::sigabbrev_np(status.signal)) out += std::string(" (SIG") + name + ")";
  if (status.core_dumped) out += " (core dumped)";
  return out;
}

std::vector<std::string> environment_with(const std::string& key, const std::string& value) {
  std::vector<std::string> out;
  const std::string prefix = key + "=";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (!entry.starts_with(prefix)) out.emplace_back(entry);
  }
  out.push_back(prefix + value);
  return out;
}

std::optional<std::string> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Relative entries would make the program depend on the working directory.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace vantorra_mcp::process
