// The process entry: the runtime, the main loop, and the exit status.
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "os/blocking.hpp"
#include "protocol/session.hpp"

namespace asio = boost::asio;

int main() {
  // A closed standard output must make a write fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::optional<asio::io_context> runtime;
  std::vector<std::thread> workers;
  std::optional<vantorra_mcp::LoopResult> outcome;
  try {
    runtime.emplace();
    asio::co_spawn(*runtime, vantorra_mcp::main_loop(),
                   [&](std::exception_ptr failure, vantorra_mcp::LoopResult result) {
                     if (failure) {
                       try {
                         std::rethrow_exception(failure);
                       } catch (const std::exception& e) {
                         result = vantorra_sdk::unexpected(std::string(e.what()));
                       } catch (...) {
                         result = vantorra_sdk::unexpected(std::string("unexpected failure"));
                       }
                     }
                     outcome = std::move(result);
                     runtime->stop();
                   });
    const unsigned count = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 1; i < count; ++i) workers.emplace_back([&] { runtime->run(); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(101);
  }
  runtime->run();
  // Stopping the runtime ends every task still running (operations, the sync task).
  for (auto& w : workers) w.join();
  runtime.reset();

  int status = 0;
  if (outcome && !*outcome) {
    std::fprintf(stderr, "Error: %s\n", outcome->error().c_str());
    status = 1;
  }
  if (!vantorra_mcp::blocking_calls_settled()) {
    // A transfer given up on is still inside the HTTP and TLS libraries, whose exit handlers
    // would free their state under it.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
