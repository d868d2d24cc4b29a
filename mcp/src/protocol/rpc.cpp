/*
 * Turns one request line into a Request by parsing it to a tree, reading that tree through the
 * record traits under a strict regime, and then checking version and id. It also builds the answer
 * envelopes and wraps a tool's value or error as text for tools/call. It frames each answer as one
 * compact line capped at max_response_bytes, replacing any answer that is too large with an error.
 */
#include "protocol/rpc.hpp"

#include "vantorra_sdk/json/json.hpp"

namespace vantorra_mcp {
namespace json = vantorra_sdk::json;
}  // namespace vantorra_mcp

// Maps JSON members to Request fields: an absent id leaves the optional empty, and an absent
// params takes its default instead of failing the read.
template <>
struct vantorra_sdk::json::RecordTraits<vantorra_mcp::Request> {
  using R = vantorra_mcp::Request;
  static constexpr std::string_view name = "Request";
  static constexpr std::array fields{
      json::field<&R::jsonrpc>("jsonrpc"),
      json::field<&R::id>("id", json::Presence::Optional),
      json::field<&R::method>("method"),
      json::field<&R::params>("params", json::Presence::OptionalDefault),
  };
};

namespace vantorra_mcp {

namespace {
// Unknown members fail; a repeated member fails (the lossless tree keeps both).
constexpr json::Regime request_regime{json::UnknownKeys::Fail, json::TooLong::InSequence};
constexpr std::string_view tool_instruction =
    "Inspect current state before retrying an action with an unknown outcome.";
}  // namespace

vantorra_sdk::expected<Request, std::string> decode_request(std::string_view line) {
  auto tree = json::parse(line);
  if (!tree) return vantorra_sdk::unexpected(tree.error().message());
  auto request = json::read<Request>(*tree, request_regime);
  if (!request) return vantorra_sdk::unexpected(request.error().message());
  return std::move(*request);
}

// is_number_integer holds for signed and unsigned integers alike, so 7 and 18446744073709551615
// pass while 7.0, null and objects fail.
bool valid_id(const nlohmann::json& id) { return id.is_string() || id.is_number_integer(); }

bool same_id(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_string() && b.is_string()) return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
  if (!a.is_number_integer() || !b.is_number_integer()) return false;
  // The sign is settled first so a negative value is never read as uint64: signed -1 and unsigned
  // 18446744073709551615 differ here, while signed 5 and unsigned 5 reach the uint64 comparison
  // and match.
  const bool a_neg = a.is_number_unsigned() ? false : a.get<std::int64_t>() < 0;
  const bool b_neg = b.is_number_unsigned() ? false : b.get<std::int64_t>() < 0;
  if (a_neg != b_neg) return false;
  if (a_neg) return a.get<std::int64_t>() == b.get<std::int64_t>();
  return a.get<std::uint64_t>() == b.get<std::uint64_t>();
}

std::optional<Request> read_request(std::string_view line) {
  auto request = decode_request(line);
  // A decode failure, a wrong version and an id of another kind all give nullopt, with no reason
  // left for the caller to report.
  if (!request || request->jsonrpc != "2.0") return std::nullopt;
  if (request->id && !valid_id(*request->id)) return std::nullopt;
  return std::move(*request);
}

nlohmann::json rpc_error(nlohmann::json id, int code, std::string_view message) {
  nlohmann::json out = nlohmann::json::object();
  out["error"] = {{"code", code}, {"message", std::string(message)}};
  out["id"] = std::move(id);
  out["jsonrpc"] = "2.0";
  return out;
}

nlohmann::json rpc_success(nlohmann::json id, nlohmann::json result) {
  nlohmann::json out = nlohmann::json::object();
  out["id"] = std::move(id);
  out["jsonrpc"] = "2.0";
  out["result"] = std::move(result);
  return out;
}

namespace {
// An object counts as an error when success is false, or when error is present and not null;
// {"success":true,"error":"x"} is still an error, while {"error":null} is not.
bool flags_error(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  auto success = value.find("success");
  if (success != value.end() && success->is_boolean() && !success->get<bool>()) return true;
  auto error = value.find("error");
  return error != value.end() && !error->is_null();
}
}  // namespace

nlohmann::json tool_response(nlohmann::json id, const ToolResult& result) {
  std::string text;
  // Starts true so a failed ToolResult needs no assignment; that failure still becomes an RPC
  // success with isError set.
  bool is_error = true;
  if (result) {
    json::write(text, *result);
    is_error = flags_error(*result);
  } else {
    nlohmann::json structured = nlohmann::json::object();
    structured["error"] = std::string(result.error().code());
    structured["instruction"] = std::string(tool_instruction);
    structured["message"] = result.error().message();
    json::write(text, structured);
  }
  nlohmann::json item = nlohmann::json::object();
  item["text"] = std::move(text);
  item["type"] = "text";
  nlohmann::json envelope = nlohmann::json::object();
  envelope["content"] = nlohmann::json::array({std::move(item)});
  envelope["isError"] = is_error;
  return rpc_success(std::move(id), std::move(envelope));
}

namespace {
// The line of an answer's text; one over the limit becomes the size error with the answer's id.
std::string limited_line(std::string text, const nlohmann::json& id) {
  // The limit is tested before the line feed is added, so a kept line is at most
  // max_response_bytes plus one byte; a 262145-byte answer is dropped whole.
  if (text.size() > max_response_bytes) {
    text.clear();
    json::write(text, rpc_error(id, rpc_code::internal_error, rpc_text::too_large));
  }
  text.push_back('\n');
  return text;
}
}  // namespace

std::string answer_line(const nlohmann::json& message) {
  std::string text;
  json::write(text, message);
  nlohmann::json id = nullptr;
  // The id is looked up only for an oversized answer; a message that is not an object or lacks id
  // gets the error with id null.
  if (text.size() > max_response_bytes && message.is_object()) {
    auto it = message.find("id");
    if (it != message.end()) id = *it;
  }
  return limited_line(std::move(text), id);
}

std::string answer_line(const WrittenSuccess& success) {
  // The members of rpc_success, in the writer's ascending order.
  std::string text;
  {
    // The result text is spliced raw rather than parsed again; the inner block ends the writer
    // before the text is measured and framed.
    json::ObjectWriter envelope(text);
    envelope.member("id", success.id).member("jsonrpc", "2.0");
    envelope.member_raw("result") += success.result;
  }
  return limited_line(std::move(text), success.id);
}

std::string answer_line(const Answer& answer) {
  return std::visit([](const auto& a) { return answer_line(a); }, answer);
}

}  // namespace vantorra_mcp
