/*
 * Builds one agent script with cargo in a generated project under the data root, where the source
 * becomes src/main.rs and a manifest names the script library by path. Cargo runs offline from
 * HOME/.cargo/bin with a reduced environment and a target directory per name. Both output pipes
 * are drained while waiting for exit. Success gives the path of the debug executable, and a failed
 * build gives a precondition error with stdout then stderr.
 */
#include "scripts/build.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "scripts/process_group.hpp"
#include "scripts/script_runner.hpp"
#include "vantorra_sdk/account/files.hpp"
#include "vantorra_sdk/json/json.hpp"
#include "vantorra_sdk/json/utf8.hpp"

namespace vantorra_mcp::script_runner {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using vantorra_sdk::Error;
using vantorra_sdk::Result;
using vantorra_sdk::unexpected;

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Writes the whole file, replacing what was there.
Result<void> write_file(const fs::path& path, std::string_view bytes) {
  // O_TRUNC replaces earlier contents. close is checked, and release hands the descriptor over so
  // it is not closed twice, which lets a late write error surface.
  files::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file || !files::write_all(file.get(), bytes) || ::close(file.release()) != 0)
    return unexpected(Error::IoFromErrno());
  return {};
}

Error io(std::error_code ec) { return Error::Io(ec); }

}  // namespace

BuildEnvironment BuildEnvironment::from_process() {
  BuildEnvironment env;
  env.home = variable("HOME");
  // An empty HOME would make the cargo path /.cargo/bin/cargo, so it counts as unset.
  if (env.home && env.home->empty()) env.home.reset();
  env.cargo_home = variable("CARGO_HOME");
  env.rustup_home = variable("RUSTUP_HOME");
  env.rustup_toolchain = variable("RUSTUP_TOOLCHAIN");
  return env;
}

std::string manifest(std::string_view library_path) {
  std::string quoted;
  vantorra_sdk::json::write_string(quoted, library_path);
  // The manifest's strings may not hold a raw DEL either.
  std::string path;
  for (char c : quoted) {
    if (c == '\x7f')
      path += "\\u007f";
    else
      path.push_back(c);
  }
  // The empty [workspace] table makes the project its own workspace, so a Cargo workspace in a
  // parent directory is not taken up.
  return "[package]\n"
         "name=\"vantorra-task\"\n"
         "version=\"0.0.0\"\n"
         "edition=\"2024\"\n"
         "[workspace]\n"
         "[dependencies]\n"
         "vantorra-script={path=" +
         path + "}\n";
}

asio::awaitable<Result<std::string>> compile(std::string data_root, std::string name, BuildEnvironment environment) {
  using namespace asio::experimental::awaitable_operators;
  auto script = script_path(data_root, name);
  if (!script) co_return unexpected(std::move(script.error()));
  auto source = vantorra_sdk::files::read_limited(*script, max_script_bytes);
  if (!source) co_return unexpected(std::move(source.error()));
  // A source over max_script_bytes is refused as file_too_large rather than being written into the
  // project.
  if (source->over_limit) co_return unexpected(io(std::make_error_code(std::errc::file_too_large)));

  const fs::path root(data_root);
  const fs::path project = root / "runtime" / "script-build" / name;
  std::error_code ec;
  // Existing directories are accepted, so the project is reused across builds of the same name,
  // and chmod narrows it to the owner each time.
  fs::create_directories(project / "src", ec);
  if (ec) co_return unexpected(io(ec));
  if (::chmod(project.c_str(), 0700) != 0) co_return unexpected(Error::IoFromErrno());
  if (auto written = write_file(project / "src" / "main.rs", source->bytes); !written)
    co_return unexpected(std::move(written.error()));
  const std::string library = (root / "crates" / "script").string();
  if (!vantorra_sdk::utf8::valid(library)) co_return unexpected(Error::Configuration("Project path must be UTF-8"));
  if (auto written = write_file(project / "Cargo.toml", manifest(library)); !written)
    co_return unexpected(std::move(written.error()));
  // HOME is checked only after the project is written, so a missing HOME still leaves the files in
  // place.
  if (!environment.home) co_return unexpected(Error::Configuration("HOME required to locate Rust"));

  const fs::path target = root / "target" / "agent-scripts" / name;
  process::SpawnOptions command;
  command.program = *environment.home + "/.cargo/bin/cargo";
  command.args = {"build",        "--offline",    "--quiet", "--manifest-path", (project / "Cargo.toml").string(),
                  "--target-dir", target.string()};
  // The child's environment is built from just these entries, with PATH fixed to the system
  // directories and the Rust variables added only when set.
  std::vector<std::string> env{"HOME=" + *environment.home, "PATH=/usr/bin:/bin"};
  if (environment.cargo_home) env.push_back("CARGO_HOME=" + *environment.cargo_home);
  if (environment.rustup_home) env.push_back("RUSTUP_HOME=" + *environment.rustup_home);
  if (environment.rustup_toolchain) env.push_back("RUSTUP_TOOLCHAIN=" + *environment.rustup_toolchain);
  command.env = std::move(env);
  command.cwd = project.string();
  command.in = process::Stdio::Null;
  command.out = process::Stdio::Pipe;
  command.err = process::Stdio::Pipe;
  auto spawned = Process::spawn(std::move(command));
  if (!spawned) co_return unexpected(io(spawned.error()));
  Process& tool = *spawned;
  UniqueFd out = tool.take_stdout();
  if (!out) co_return unexpected(Error::Protocol("compiler stdout unavailable"));
  UniqueFd err = tool.take_stderr();
  if (!err) co_return unexpected(Error::Protocol("compiler stderr unavailable"));

  // Both pipes are drained while the tool runs, so neither can fill up and stall it.
  auto exiting = tool.wait();
  auto reading_out = bounded_output(std::move(out));
  auto reading_err = bounded_output(std::move(err));
  // The && operator runs the three concurrently and yields all three results together once each
  // has finished.
  auto all = std::move(exiting) && std::move(reading_out) && std::move(reading_err);
  auto [status, out_text, err_text] = co_await std::move(all);
  if (!status) co_return unexpected(io(status.error()));
  // On success the output is discarded; the executable name follows the package name in the
  // manifest, under the debug profile of the per-name target directory.
  if (status->success()) co_return (target / "debug" / "vantorra-task").string();
  // Read errors are reported only for a failed build, and the message joins stdout then stderr
  // without a separator.
  if (!out_text) co_return unexpected(io(out_text.error()));
  if (!err_text) co_return unexpected(io(err_text.error()));
  co_return unexpected(Error::Precondition("Rust compile failed: " + *out_text + *err_text));
}

}  // namespace vantorra_mcp::script_runner
