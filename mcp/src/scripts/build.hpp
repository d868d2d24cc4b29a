#pragma once
// Building an agent script with the Rust build tool in a generated project of its own.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "vantorra_sdk/world/error.hpp"

namespace vantorra_mcp::script_runner {

// What the build tool's invocation takes from the server's environment.
struct BuildEnvironment {
  std::optional<std::string> home;  // an empty HOME counts as none
  std::optional<std::string> cargo_home;
  std::optional<std::string> rustup_home;
  std::optional<std::string> rustup_toolchain;

  static BuildEnvironment from_process();
};

// The generated manifest, naming the script library by this path (valid UTF-8).
std::string manifest(std::string_view library_path);

// Builds the script of this name (whose file must pass script_path) and gives the path of the
// built executable. A failing build is a precondition error carrying the tool's output.
boost::asio::awaitable<vantorra_sdk::Result<std::string>> compile(std::string data_root, std::string name,
                                                                  BuildEnvironment environment);

}  // namespace vantorra_mcp::script_runner
