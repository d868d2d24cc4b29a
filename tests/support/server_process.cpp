/*
 * Starts the server binary as a child process with a chosen environment, writes to its standard
 * input through a pipe and reads its standard output line by line, while its standard error goes
 * to a file that stderr_text() reads back. TempDir gives a scratch directory that its destructor
 * removes; one shared TempDir also holds the stderr files of every ServerProcess in the test
 * executable. read_line keeps partial output in a buffer until a line feed arrives. wait() reaps
 * the child once and caches the status, so the destructor only kills a child that was never waited
 * for.
 */
#include "server_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace vantorra_test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in the writable buffer with a unique suffix and creates
  // the directory, so the edited string is the new path.
  std::string pattern = (fs::temp_directory_path() / "vantorra-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code keeps a failed removal from throwing out of a destructor, which during
  // unwinding would end the run.
  fs::remove_all(path_, ec);
}

void TempDir::write(std::string_view relative, std::string_view content) const {
  const fs::path p = fs::path(path_) / relative;
  fs::create_directories(p.parent_path());
  // The temporary stream is flushed and closed at the end of the statement; a file that cannot be
  // opened is left unwritten, with no error.
  std::ofstream(p, std::ios::binary) << content;
}

ServerProcess::ServerProcess(const ServerEnv& env, std::string binary) {
  // The pid and a running counter keep file names apart within the shared directory, for example
  // stderr-4242-0 and then stderr-4242-1.
  static const TempDir err_dir;
  static int counter = 0;
  err_path_ = err_dir.path() + "/stderr-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);

  std::vector<std::string> vars;
  // The child inherits the test's environment except VANTORRA_ROOT, VANTORRA_BOT and any name that
  // extra sets, so each of those names appears at most once in the final list.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    if (v.starts_with("VANTORRA_ROOT=") || v.starts_with("VANTORRA_BOT=")) continue;
    bool overridden = false;
    for (const auto& [k, _] : env.extra) overridden = overridden || v.starts_with(k + "=");
    if (!overridden) vars.emplace_back(v);
  }
  if (env.root) vars.push_back("VANTORRA_ROOT=" + *env.root);
  if (env.bot) vars.push_back("VANTORRA_BOT=" + *env.bot);
  for (const auto& [k, v] : env.extra) vars.push_back(k + "=" + v);
  std::vector<char*> envp;
  // envp points into the strings held by vars, so vars must stay alive and unchanged until
  // posix_spawn has returned.
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  int in[2], out[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 actions below give the child
  // copies on 0, 1 and 2 that are not close-on-exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (err < 0) throw std::runtime_error("cannot create the stderr file");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With stdin_from the child reads that file opened read-only, and the read end of the pipe is
  // only closed in the parent.
  if (env.stdin_from)
    posix_spawn_file_actions_addopen(&actions, 0, env.stdin_from->c_str(), O_RDONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  // The test process ignores SIGPIPE (below), and an ignored signal stays ignored across exec, so
  // the child gets the default action back here.
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {binary.data(), nullptr};
  // rc is an error number returned by posix_spawn, not errno; the binary path is used as given,
  // without a PATH search.
  const int rc = ::posix_spawn(&pid_, binary.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err);
  // The child's ends were already closed in the parent, so once the child closes its standard
  // output a read here sees end of file instead of waiting on a copy held by the test.
  if (rc != 0) throw std::runtime_error("cannot start " + binary);
  in_ = in[1];
  out_ = out[0];
  // A test that stops reading must not be killed by the server's closed stdin.
  std::signal(SIGPIPE, SIG_IGN);
}

// Closing stdin first lets the server see end of input; a child never reaped through wait() is
// then killed and reaped, so no zombie remains.
ServerProcess::~ServerProcess() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  std::error_code ec;
  // The stderr file is removed even when the test never read it.
  fs::remove(err_path_, ec);
}

// write may take only part of the bytes, so the loop drops what was written and retries; an
// interrupted write is repeated, and any other error fails the test and drops the rest.
void ServerProcess::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ADD_FAILURE() << "writing to the server failed: " << std::strerror(errno);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ServerProcess::send_line(std::string_view line) {
  std::string l(line);
  l.push_back('\n');
  send(l);
}

// in_ becomes -1 so the destructor does not close the descriptor a second time.
void ServerProcess::close_stdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void ServerProcess::close_stdout() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
  // eof_ makes read_line serve the lines still buffered and then report end of output without
  // polling the closed descriptor.
  eof_ = true;
}

std::optional<std::string> ServerProcess::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A complete line in the buffer is returned before any read, so several lines that arrived in
    // one read come back one per call.
    if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    if (eof_) {
      // A trailing fragment without a line feed is reported as a failure and stays in the buffer.
      if (!buffered_.empty()) ADD_FAILURE() << "output ends without a line feed: " << buffered_.substr(0, 200);
      return std::nullopt;
    }
    // The remaining time is computed again on each turn, so every poll together stays within the
    // limit: with 60 s allowed and 59.9 s used, the next poll waits at most 100 ms.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << "no complete line from the server in time";
      return std::nullopt;
    }
    pollfd p{out_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A timed-out poll loops back to the deadline check above, which reports the failure.
    if (ready <= 0) continue;
    char buf[65536];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the child closed its output; a read error is treated the same way.
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
}

std::vector<std::string> ServerProcess::read_all() {
  std::vector<std::string> out;
  while (auto line = read_line()) out.push_back(std::move(*line));
  return out;
}

int ServerProcess::wait() {
  if (status_) return *status_;
  int st = 0;
  // waitpid is repeated when a signal interrupts it; a death by signal becomes 128 plus its
  // number, so SIGKILL (9) gives 137.
  while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {}
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return *status_;
}

std::string ServerProcess::stderr_text() const {
  // The file is read afresh on each call, so before wait() it holds only what the child has
  // written so far.
  std::ifstream in(err_path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace vantorra_test
