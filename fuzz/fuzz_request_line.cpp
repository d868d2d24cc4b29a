// Request lines as the main loop decodes them: framing, the request record, the tool call with
// its validation, and the answer line. Any input must be answered with exactly one well-formed
// line per framed item, within the size limit, and never crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/line_reader.hpp"
#include "protocol/rpc.hpp"
#include "tools/tool_call.hpp"
#include "vantorra_sdk/json/json.hpp"
#include "vantorra_sdk/json/utf8.hpp"

namespace json = vantorra_sdk::json;
using namespace vantorra_mcp;

namespace {

void check_line(const std::string& line) {
  if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
  if (line.size() > max_response_bytes + 1) std::abort();
  auto parsed = json::parse(std::string_view(line).substr(0, line.size() - 1));
  if (!parsed || parsed->as_object() == nullptr || parsed->find("jsonrpc") == nullptr) std::abort();
}

nlohmann::json answer(std::string_view text) {
  auto request = read_request(text);
  if (!request) return rpc_error(nullptr, rpc_code::invalid_request, rpc_text::invalid_request);
  nlohmann::json id = request->id.value_or(nullptr);
  if (request->id && !valid_id(*request->id)) std::abort();
  if (request->method != "tools/call") return rpc_success(std::move(id), nlohmann::json::object());
  auto call = ToolCall::from_json(request->params, ToolCall::From::host);
  if (!call) {
    if (call.error().empty() || call.error().find('\n') != std::string::npos) std::abort();
    return rpc_error(std::move(id), rpc_code::invalid_params, rpc_text::invalid_params);
  }
  if (!tool_from_name(call->name())) std::abort();
  auto valid = call->validate();
  if (!valid) return tool_response(std::move(id), vantorra_sdk::unexpected(valid.error()));
  return tool_response(std::move(id), nlohmann::json::object({{"tool", std::string(call->name())}}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The whole input as one line, and the input framed into lines with a small limit.
  check_line(answer_line(answer(input)));
  LineFramer framer(512);
  std::vector<LineItem> items;
  framer.feed(input, items);
  framer.finish(items);
  for (const auto& item : items) {
    if (item.kind != LineItem::Kind::Line) continue;
    if (item.text.size() > 512 || item.text.find('\n') != std::string::npos || !vantorra_sdk::utf8::valid(item.text))
      std::abort();
    check_line(answer_line(answer(item.text)));
  }
  return 0;
}
