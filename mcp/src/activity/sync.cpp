#include "activity/sync.hpp"

namespace vantorra_mcp::presentation {

TaskHandle sync_remote(boost::asio::any_io_executor ex, std::string, std::string) {
  return TaskHandle::spawn(std::move(ex), []() -> boost::asio::awaitable<void> { co_return; });
}

}  // namespace vantorra_mcp::presentation
