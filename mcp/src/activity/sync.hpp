#pragma once
// The activity sync task: pushes the activity document to an HTTPS game server.
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "operation/task_handle.hpp"

namespace vantorra_mcp::presentation {

// Starts the activity sync task and returns its handle at once; the task lives as long as the
// runtime.
TaskHandle sync_remote(boost::asio::any_io_executor ex, std::string data_root, std::string bot_name);

}  // namespace vantorra_mcp::presentation
