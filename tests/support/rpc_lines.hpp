#pragma once
// The JSON-RPC lines a test sends to the server binary and the exact lines it expects back.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantorra_test::rpc {

inline constexpr std::string_view instruction =
    "Inspect current state before retrying an action with an unknown outcome.";

inline std::string request(std::string_view id, std::string_view method, std::string_view params = {}) {
  std::string out = R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":")" + std::string(method) + "\"";
  if (!params.empty()) out += ",\"params\":" + std::string(params);
  return out + "}";
}
inline std::string call(std::string_view id, std::string_view tool, std::string_view arguments = "{}") {
  return request(id, "tools/call",
                 R"({"name":")" + std::string(tool) + R"(","arguments":)" + std::string(arguments) + "}");
}
inline std::string success(std::string_view id, std::string_view result) {
  return R"({"id":)" + std::string(id) + R"(,"jsonrpc":"2.0","result":)" + std::string(result) + "}";
}
inline std::string error(std::string_view id, int code, std::string_view message) {
  return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":")" + std::string(message) + R"("},"id":)" +
         std::string(id) + R"(,"jsonrpc":"2.0"})";
}
// A tool result: the compact JSON value inside the one text item.
inline std::string tool_result(std::string_view id, std::string_view value, bool is_error) {
  std::string text;
  for (char c : value) {
    if (c == '"' || c == '\\') text.push_back('\\');
    text.push_back(c);
  }
  return success(
      id, R"({"content":[{"text":")" + text + R"(","type":"text"}],"isError":)" + (is_error ? "true" : "false") + "}");
}
inline std::string tool_error(std::string_view id, std::string_view code, std::string_view message) {
  return tool_result(id,
                     R"({"error":")" + std::string(code) + R"(","instruction":")" + std::string(instruction) +
                         R"(","message":")" + std::string(message) + "\"}",
                     true);
}

// The answer to `cancel`, with or without an operation to cancel.
inline std::string cancel_answer(std::string_view id, bool requested) {
  return tool_result(id,
                     std::string(R"({"cancelRequested":)") + (requested ? "true" : "false") +
                         R"(,"message":"Already dispatched actions may still finish; observe before retrying."})",
                     false);
}

// The JSON value inside a tool result line.
inline nlohmann::json tool_value(const std::string& line) {
  auto response = nlohmann::json::parse(line);
  return nlohmann::json::parse(response["result"]["content"][0]["text"].get<std::string>());
}

}  // namespace vantorra_test::rpc
