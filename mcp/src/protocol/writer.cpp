#include "protocol/writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "protocol/rpc.hpp"

namespace vantorra_mcp {

vantorra_sdk::expected<void, std::string> write_line(int fd, const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return vantorra_sdk::unexpected(vantorra_sdk::error::io_message(std::error_code(errno, std::system_category())));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

boost::asio::awaitable<vantorra_sdk::expected<void, std::string>> write(int fd, Answer answer) {
  // Standard output may be a regular file or /dev/null, which a reactor cannot watch; the loop
  // waits for every write anyway, so a plain blocking write is what it needs.
  const std::string line = answer_line(answer);
  co_return write_line(fd, line);
}

}  // namespace vantorra_mcp
