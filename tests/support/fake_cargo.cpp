/*
 * Stands in for cargo under a test's HOME: a shell script at $HOME/.cargo/bin/cargo writes its
 * arguments, working directory, stdin target, environment and pid into $HOME/.fake-cargo, then
 * sources a behaviour file there. The test swaps that behaviour with fail, flood_stderr, hang or
 * build before the server runs cargo, and afterwards reads the records back through the accessors.
 * The constructor installs the script and a default behaviour of exiting 101 with no output.
 * wait_for_line and gone poll a file or /proc every 10 ms until their limit.
 */
#include "fake_cargo.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vantorra_test {

namespace fs = std::filesystem;

namespace {

// Parent directories are made first, so the first write also creates .fake-cargo, and the mode is
// set on the temporary name, so the final name never exists without it.
void write_file(const fs::path& path, std::string_view content,
                fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  const fs::path temporary = path.string() + ".new";
  std::ofstream(temporary, std::ios::binary) << content;
  fs::permissions(temporary, mode);
  fs::rename(temporary, path);
}

// An unopenable file, such as a record the script has not yet written, gives nullopt, which record
// turns into an empty string.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

constexpr fs::perms executable = fs::perms::owner_all;

}  // namespace

FakeCargo::FakeCargo(std::string home) : home_(std::move(home)), dir_(home_ + "/.fake-cargo") {
  // Records first, so a test that sees the pid finds the rest in place. Files are written under
  // a temporary name and renamed, so a reader never sees half of one.
  write_file(home_ + "/.cargo/bin/cargo",
             "#!/bin/sh\n"
             "rec=\"$HOME/.fake-cargo\"\n"
             "printf '%s\\n' \"$@\" > \"$rec/argv\"\n"
             "pwd > \"$rec/cwd\"\n"
             "readlink /proc/$$/fd/0 > \"$rec/stdin\"\n"
             "tr '\\000' '\\n' < /proc/$$/environ > \"$rec/env\"\n"
             "echo $$ > \"$rec/pid.new\" && mv \"$rec/pid.new\" \"$rec/pid\"\n"
             ". \"$rec/behaviour\"\n",
             executable);
  // The default behaviour prints nothing to either stream and exits 101.
  fail("", "", 101);
}

void FakeCargo::behave(std::string_view shell) { write_file(dir_ + "/behaviour", shell); }

void FakeCargo::fail(std::string_view out, std::string_view err, int code) {
  write_file(dir_ + "/out", out);
  write_file(dir_ + "/err", err);
  // $rec is set by the cargo script before it sources the behaviour, so the behaviour can reach
  // the stored out and err files through it.
  behave("cat \"$rec/out\"\ncat \"$rec/err\" >&2\nexit " + std::to_string(code) + "\n");
}

// Writes 100000 'e' bytes to stderr and exits 101.
void FakeCargo::flood_stderr() { behave("head -c 100000 /dev/zero | tr '\\000' e >&2\nexit 101\n"); }

// The background sleep's pid goes to the grandchild record, so a test can check what becomes of a
// process cargo left behind, while the foreground sleep keeps cargo itself running.
void FakeCargo::hang() {
  behave(
      "sleep 1000 &\n"
      "echo $! > \"$rec/grandchild.new\" && mv \"$rec/grandchild.new\" \"$rec/grandchild\"\n"
      "sleep 1000\n");
}

// The script is stored first; the optional first line runs before anything else, linger leaves a
// recorded background sleep, and the copy with mode 755 makes the script the built task.
void FakeCargo::build(std::string_view script, bool linger, std::string_view first) {
  write_file(dir_ + "/script", script);
  std::string shell(first);
  if (!shell.empty()) shell += "\n";
  if (linger)
    shell +=
        "sleep 1000 &\n"
        "echo $! > \"$rec/grandchild.new\" && mv \"$rec/grandchild.new\" \"$rec/grandchild\"\n";
  // The target directory is the seventh argument.
  shell +=
      "mkdir -p \"$7/debug\" && cp \"$rec/script\" \"$7/debug/vantorra-task\" && chmod 755 "
      "\"$7/debug/vantorra-task\"\n";
  behave(shell);
}

std::string FakeCargo::record(std::string_view name) const { return read_file(fs::path(dir_) / name).value_or(""); }

std::vector<std::string> FakeCargo::argv() const {
  std::vector<std::string> out;
  std::istringstream lines(record("argv"));
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

std::string FakeCargo::cwd() const {
  std::string text = record("cwd");
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string FakeCargo::standard_input() const {
  std::string text = record("stdin");
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::map<std::string, std::string> FakeCargo::environment() const {
  std::map<std::string, std::string> out;
  std::istringstream lines(record("env"));
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    // A line without '=' maps its whole text to an empty value, and a later line with the same
    // name overwrites an earlier one.
    out[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
  }
  return out;
}

namespace {
// stol skips leading spaces and stops at the trailing newline, so "1234\n" gives 1234, while empty
// or non-numeric text gives nullopt.
std::optional<pid_t> pid_in(const std::string& text) {
  try {
    return static_cast<pid_t>(std::stol(text));
  } catch (...) {
    return std::nullopt;
  }
}
}  // namespace

std::optional<pid_t> FakeCargo::pid() const { return pid_in(record("pid")); }
std::optional<pid_t> FakeCargo::grandchild() const { return pid_in(record("grandchild")); }
// The pid record is renamed into place only after the earlier records are written, so once this is
// true the other records are all present.
bool FakeCargo::called() const { return fs::exists(fs::path(dir_) / "pid"); }

std::string shell_script(std::string_view body) { return "#!/bin/sh\n" + std::string(body) + "\n"; }

// The file is read before the deadline is checked, so even a zero limit gets one look; only text
// holding a newline counts, and the first line is returned without it.
std::optional<std::string> wait_for_line(const std::string& path, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto text = read_file(path); text && text->find('\n') != std::string::npos)
      return text->substr(0, text->find('\n'));
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A missing /proc entry or a zombie state both count as gone.
bool gone(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    // The state follows the command name, which ends with the last ')'.
    const auto close = stat->rfind(')');
    // For "123 (sh) Z ...", the last ')' sits just before the space, so the state is two
    // characters past it; the size check keeps a truncated stat from being read past its end.
    if (close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z') return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace vantorra_test
