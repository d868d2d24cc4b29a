#pragma once
// The real vantorra-mcp binary as a child process, driven over its standard streams.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantorra_test {

// A fresh directory below the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file below the directory, creating its parent directories.
  void write(std::string_view relative, std::string_view content) const;

 private:
  std::string path_;
};

// Whether the condition comes to hold within the limit; checked every 10 ms.
template <class Condition>
bool eventually(Condition condition, std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

struct ServerEnv {
  // Variables to set (none: leave unset); the rest of the test's environment is passed on.
  std::optional<std::string> root;
  std::optional<std::string> bot;
  std::map<std::string, std::string> extra;
  // A file (or directory) to give as standard input instead of the pipe that send() feeds.
  std::optional<std::string> stdin_from;
};

class ServerProcess {
 public:
#ifdef VANTORRA_BINARY_DIR
  explicit ServerProcess(const ServerEnv& env) : ServerProcess(env, default_binary()) {}
#endif
  ServerProcess(const ServerEnv& env, std::string binary);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

#ifdef VANTORRA_BINARY_DIR
  static std::string default_binary() { return VANTORRA_BINARY_DIR "/mcp/vantorra-mcp"; }
#endif

  void send(std::string_view bytes);
  void send_line(std::string_view line);
  void close_stdin();
  // Our end of the server's standard output; the server's next write then fails.
  void close_stdout();
  // The next line without its line feed; none at end of output. A line that does not come
  // within the limit fails the test instead of hanging it.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Every remaining line up to end of output.
  std::vector<std::string> read_all();
  // Waits for the exit; the exit status, or 128 + signal.
  int wait();
  // What the server wrote on standard error (complete after wait()).
  std::string stderr_text() const;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string err_path_;
  std::string buffered_;
  bool eof_ = false;
  std::optional<int> status_;
};

}  // namespace vantorra_test
