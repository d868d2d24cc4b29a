#pragma once
// The activity sync task: pushes the activity document to an HTTPS game server.
#include <chrono>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "operation/task_handle.hpp"

namespace vantorra_mcp::presentation {

struct SyncTimings {
  std::chrono::milliseconds interval{2000};       // the pause after each pass, and before the first
  std::chrono::milliseconds request_limit{8000};  // one push as a whole
};

// Starts the activity sync task and returns its handle at once; the task lives as long as the
// runtime. Each pass reads the account file and the document afresh and posts the document when
// the account's game server is an HTTPS origin and the bytes differ from the last delivered ones.
// It never reports anything: a failed pass just waits for the next one.
async::TaskHandle sync_remote(boost::asio::any_io_executor ex, std::string data_root, std::string bot_name,
                              SyncTimings timings = {});

}  // namespace vantorra_mcp::presentation
