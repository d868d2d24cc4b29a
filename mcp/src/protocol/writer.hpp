#pragma once
// The one way the server writes answers: one line per message, with the size limit.
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "protocol/rpc.hpp"
#include "vantorra_sdk/expected.hpp"

namespace vantorra_mcp {

// Writes the answer line (answer_line) to the descriptor in full. The failure carries the text of
// the system error; nothing is retried.
boost::asio::awaitable<vantorra_sdk::expected<void, std::string>> write(int fd, Answer answer);

// The same, without a coroutine, for callers outside the runtime.
vantorra_sdk::expected<void, std::string> write_line(int fd, const std::string& line);

}  // namespace vantorra_mcp
