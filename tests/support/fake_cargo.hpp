#pragma once
// A fake Rust build tool: an executable shell script at <home>/.cargo/bin/cargo that records how
// it was called and then behaves as the test chose. Agent scripts for the tests are shell
// scripts too; the fake "builds" one by installing it where the built executable belongs.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorra_test {

class FakeCargo {
 public:
  // Installs the tool below `home`, which must exist. It starts out failing with nothing to say.
  explicit FakeCargo(std::string home);

  // Writes `out` and `err` to its two streams and exits with `code`.
  void fail(std::string_view out, std::string_view err, int code = 101);
  // Writes 100000 bytes ("e") to standard error and fails.
  void flood_stderr();
  // Starts a grandchild in its group, records its pid, and hangs.
  void hang();
  // Installs `script` as the built executable and succeeds. With `linger`, it first leaves a
  // background child in its group that keeps both output pipes open; `first` are shell lines it
  // runs before anything else.
  void build(std::string_view script, bool linger = false, std::string_view first = {});

  // What the last call recorded.
  std::vector<std::string> argv() const;
  std::string cwd() const;
  std::string standard_input() const;  // what its standard input was
  std::map<std::string, std::string> environment() const;
  std::optional<pid_t> pid() const;
  std::optional<pid_t> grandchild() const;
  bool called() const;

  const std::string& home() const { return home_; }

 private:
  void behave(std::string_view shell);
  std::string record(std::string_view name) const;
  std::string home_;
  std::string dir_;
};

// A shell script for the tests' agent scripts ("#!/bin/sh" and the given lines).
std::string shell_script(std::string_view body);

// Waits until the file exists and holds a line; its first line.
std::optional<std::string> wait_for_line(const std::string& path,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20));

// Whether the process is gone (no entry, or only a zombie that nobody reaped), waiting up to
// the limit for it to go.
bool gone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace vantorra_test
