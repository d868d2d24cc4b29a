/*
 * Spawns each child as the leader of a process group of its own and kills the whole group when a
 * Process that has not been reaped successfully is destroyed. It also reads a child's pipe to its
 * end as bounded text.
 */
#include "scripts/process_group.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vantorra_sdk/json/utf8.hpp"

namespace vantorra_mcp::script_runner {

namespace asio = boost::asio;
using vantorra_sdk::expected;
using vantorra_sdk::unexpected;

expected<Process, std::error_code> Process::spawn(process::SpawnOptions command) {
  // Set whatever the caller passed, because the destructor's kill(-group) only reaches the child's
  // descendants when the child leads the group.
  command.new_process_group = true;
  auto child = process::spawn(command);
  if (!child) return unexpected(child.error());
  return Process(std::move(*child));
}

Process::~Process() {
  // A negative pid sends SIGKILL to every process in the group.
  if (group_) ::kill(-*group_, SIGKILL);
}

asio::awaitable<expected<process::ExitStatus, std::error_code>> Process::wait() {
  auto ex = co_await asio::this_coro::executor;
  auto waiting = child_.wait(ex, true);
  auto status = co_await std::move(waiting);
  if (status) group_.reset();
  co_return status;
}

asio::awaitable<expected<std::string, std::error_code>> bounded_output(UniqueFd pipe) {
  auto ex = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor stream(ex, pipe.release());
  std::string kept;
  std::array<char, output_chunk> chunk;
  for (;;) {
    auto reading = stream.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(reading);
    if (ec == asio::error::eof) break;
    if (ec) co_return unexpected(std::error_code(ec));
    // Past the limit the rest is only drained.
    kept.append(chunk.data(), std::min(n, output_limit - kept.size()));
  }
  // Bytes are kept up to 32768 before decoding, so a character split at that cut becomes U+FFFD.
  // The second cut holds the text to the limit when replacements make it longer.
  co_return std::string(vantorra_sdk::utf8::cut(vantorra_sdk::utf8::lossy(kept), output_limit));
}

}  // namespace vantorra_mcp::script_runner
