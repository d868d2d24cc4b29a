// The server's own overhead over its pipes: one process answering many ping and tools/list
// requests, one at a time and pipelined, and the server's peak resident memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

// Read by Server to copy the environment it hands to the server.
extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string server_binary() {
  // The environment variable, when set, names the server; otherwise the path is built from where
  // this benchmark binary lives.
  if (const char* given = std::getenv("VANTORRA_MCP_BINARY")) return given;
  char self[PATH_MAX];
  // readlink writes no terminating NUL, so one byte is kept free for the one added below.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) throw std::runtime_error("cannot find the benchmark's own path");
  self[n] = '\0';
  return (fs::path(self).parent_path().parent_path() / "mcp" / "vantorra-mcp").string();
}

class Server {
 public:
  // Starts one server with stdin and stdout on pipes and a root directory named after this
  // process's pid, then sends initialize and waits for its single answer, so every benchmark meets
  // an initialized server.
  Server() {
    root_ = (fs::temp_directory_path() / ("vantorra-bench-" + std::to_string(::getpid()))).string();
    fs::create_directories(root_);
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e)
      if (!std::string_view(*e).starts_with("VANTORRA_")) vars.emplace_back(*e);
    vars.push_back("VANTORRA_ROOT=" + root_);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string binary = server_binary();
    char* argv[] = {binary.data(), nullptr};
    if (::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0)
      throw std::runtime_error("cannot start " + binary);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The parent keeps the write end of the request pipe and the read end of the answer pipe.
    in_ = in[1];
    out_ = out[0];
    round_trip(R"({"jsonrpc":"2.0","id":0,"method":"initialize"})"
               "\n",
               1);
  }
  // Closing the request pipe first gives the server end of input, so waitpid returns once it exits
  // instead of waiting on a server still reading.
  ~Server() {
    ::close(in_);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    ::close(out_);
    fs::remove_all(root_);
  }

  void send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) throw std::runtime_error("write to the server failed");
      done += static_cast<std::size_t>(n);
    }
  }
  // Reads until `lines` answers have arrived; returns the bytes read.
  std::size_t receive(std::size_t lines) {
    // Each answer ends in one newline, so counting '\n' across reads that may split or join
    // answers tells how many are complete.
    std::size_t seen = 0, bytes = 0;
    char buf[1 << 16];
    while (seen < lines) {
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("the server's output ended");
      bytes += static_cast<std::size_t>(n);
      for (ssize_t i = 0; i < n; ++i) seen += buf[i] == '\n';
    }
    return bytes;
  }
  std::size_t round_trip(const std::string& requests, std::size_t lines) {
    // A writer of its own, so that neither pipe can fill up while the other waits.
    std::thread writer([&] { send(requests); });
    const std::size_t bytes = receive(lines);
    writer.join();
    return bytes;
  }
  // Peak resident set of the server process, in KiB.
  long peak_rss_kib() const {
    // Read through the server's /proc entry, so the server must still be running; VmHWM is its
    // peak since start, initialize included.
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string root_;
};

Server& server() {
  // One server for the whole run, started by the first benchmark that asks and stopped by the
  // static's destructor at exit; every benchmark shares its process and its memory peak.
  static Server instance;
  return instance;
}

// count newline-ended requests with ids 1..count: requests("ping", 2) gives two lines with ids 1
// and 2.
std::string requests(std::string_view method, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) + R"(,"method":")" + std::string(method) + "\"}\n";
  return out;
}

// One request, then its answer, then the next.
void one_at_a_time(benchmark::State& state, std::string_view method) {
  Server& s = server();
  const std::string line = requests(method, 1);
  std::size_t bytes = 0;
  for (auto _ : state) {
    s.send(line);
    bytes += s.receive(1);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // Read after the timed loop, so the peak covers every benchmark run so far in this shared
  // process.
  state.counters["server_peak_rss_kib"] = static_cast<double>(s.peak_rss_kib());
}

// A batch of requests written while the answers are read.
void pipelined(benchmark::State& state, std::string_view method) {
  Server& s = server();
  const int batch = static_cast<int>(state.range(0));
  const std::string lines = requests(method, batch);
  std::size_t bytes = 0;
  // Each iteration writes the whole batch and returns only once all batch answers are back.
  for (auto _ : state) bytes += s.round_trip(lines, static_cast<std::size_t>(batch));
  state.SetItemsProcessed(state.iterations() * batch);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["server_peak_rss_kib"] = static_cast<double>(s.peak_rss_kib());
}

// Real time, since most of each round trip is spent in the server process and in waiting, not in
// this process's CPU.
BENCHMARK_CAPTURE(one_at_a_time, ping, "ping")->UseRealTime();
BENCHMARK_CAPTURE(one_at_a_time, tools_list, "tools/list")->UseRealTime();
BENCHMARK_CAPTURE(pipelined, ping, "ping")->Arg(1000)->UseRealTime();
BENCHMARK_CAPTURE(pipelined, tools_list, "tools/list")->Arg(1000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
