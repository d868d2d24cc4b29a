#pragma once
// JSON-RPC messages of the MCP channel: the request record read from one line, the answer
// envelopes, and the framing of one answer line with its size limit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "vantorra_sdk/expected.hpp"
#include "vantorra_sdk/world/error.hpp"

namespace vantorra_mcp {

using vantorra_sdk::Error;
// What a tool gives: its JSON value or an error.
using ToolResult = vantorra_sdk::Result<nlohmann::json>;

inline constexpr std::size_t max_response_bytes = 262144;

namespace rpc_code {
inline constexpr int parse_error = -32700;
inline constexpr int invalid_request = -32600;
inline constexpr int method_not_found = -32601;
inline constexpr int invalid_params = -32602;
inline constexpr int internal_error = -32603;
inline constexpr int busy = -32000;
inline constexpr int not_initialized = -32002;
}  // namespace rpc_code

namespace rpc_text {
inline constexpr std::string_view parse_error = "Request exceeds limit or is not UTF-8";
inline constexpr std::string_view invalid_request = "Invalid JSON-RPC request";
inline constexpr std::string_view method_not_found = "Method not available in this session";
inline constexpr std::string_view invalid_params = "Unknown tool, missing argument, or unexpected argument";
inline constexpr std::string_view too_large = "Response exceeds size limit";
inline constexpr std::string_view busy = "Busy: one operation at a time; cancel or wait";
inline constexpr std::string_view not_initialized = "Initialize the session first";
}  // namespace rpc_text

struct Request {
  std::string jsonrpc;
  std::optional<nlohmann::json> id;  // absent or null: a notification
  std::string method;
  nlohmann::json params;  // null when absent
};

// Reads one line as a Request (object or array form); the failure carries the reader's text.
vantorra_sdk::expected<Request, std::string> decode_request(std::string_view line);

// decode_request plus the checks that also make a line invalid: "jsonrpc" other than "2.0",
// or an id that is neither text nor an integer. Every failure is answered with -32600, id null.
std::optional<Request> read_request(std::string_view line);

// Text or an integer within 64 bits (signed or unsigned): the ids the server answers.
bool valid_id(const nlohmann::json& id);
// Same kind and same value, so the number 7 and the text "7" differ.
bool same_id(const nlohmann::json& a, const nlohmann::json& b);

nlohmann::json rpc_error(nlohmann::json id, int code, std::string_view message);
nlohmann::json rpc_success(nlohmann::json id, nlohmann::json result);
// The tools/call answer: one text item holding the compact JSON of the value (or of the error's
// code, message and instruction) and the error flag.
nlohmann::json tool_response(nlohmann::json id, const ToolResult& result);

// A success whose result is already compact JSON text, for a result that never changes (the
// tools/list catalog); the text must outlive the answer.
struct WrittenSuccess {
  nlohmann::json id;
  std::string_view result;
};

// One answer as the writer takes it.
using Answer = std::variant<nlohmann::json, WrittenSuccess>;

// The compact text of one answer and its line feed; an answer over the limit is replaced by the
// -32603 error with the same id. A WrittenSuccess gives the same bytes as rpc_success with its
// result read back.
std::string answer_line(const nlohmann::json& message);
std::string answer_line(const WrittenSuccess& success);
std::string answer_line(const Answer& answer);

}  // namespace vantorra_mcp
