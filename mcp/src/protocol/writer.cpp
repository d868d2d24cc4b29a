#include "protocol/writer.hpp"

#include <cerrno>
#include <system_error>

#include "os/files.hpp"
#include "protocol/rpc.hpp"

namespace vantorra_mcp {

vantorra_sdk::expected<void, std::string> write_line(int fd, const std::string& line) {
  if (!files::write_all(fd, line))
    return vantorra_sdk::unexpected(vantorra_sdk::error::io_message(std::error_code(errno, std::system_category())));
  return {};
}

boost::asio::awaitable<vantorra_sdk::expected<void, std::string>> write(int fd, Answer answer) {
  // Standard output may be a regular file or /dev/null, which a reactor cannot watch; the loop
  // waits for every write anyway, so a plain blocking write is what it needs.
  const std::string line = answer_line(answer);
  co_return write_line(fd, line);
}

}  // namespace vantorra_mcp
