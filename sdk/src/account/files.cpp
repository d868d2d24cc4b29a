/*
 * Reads a regular file into caller-supplied storage, never taking more than limit + 1 bytes. The
 * first read_limited opens without blocking, refuses directories and other non-regular files,
 * rejects a file whose reported size exceeds the limit before reading, then reads until end of
 * file or limit + 1 bytes. The second overload supplies a std::string as storage and shrinks it to
 * the bytes read.
 */
#include "vantorra_sdk/account/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vantorra_sdk::files {

namespace {

// Closes the descriptor on every return path of read_limited.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Error io(int code) { return Error::Io(std::error_code(code, std::system_category())); }

}  // namespace

Result<LimitedSize> read_limited(const std::filesystem::path& path, std::size_t limit,
                                 const std::function<char*(std::size_t)>& storage) {
  // Non-blocking, so that opening a FIFO without a writer returns at once.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return unexpected(Error::IoFromErrno());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unexpected(Error::IoFromErrno());
  if (S_ISDIR(st.st_mode)) return unexpected(io(EISDIR));
  if (!S_ISREG(st.st_mode)) return unexpected(io(EINVAL));

  LimitedSize out;
  if (static_cast<std::uintmax_t>(st.st_size) > limit) {
    out.over_limit = true;
    // Reported as over limit with size 0; no bytes are read.
    return out;
  }
  // One byte past the limit detects a file that grew after fstat.
  const std::size_t capacity = limit + 1;
  // Must return at least capacity writable bytes.
  char* const buffer = storage(capacity);
  while (out.size < capacity) {
    const ssize_t n = ::read(fd.get(), buffer + out.size, capacity - out.size);
    if (n < 0) {
      // A read interrupted by a signal is retried.
      if (errno == EINTR) continue;
      return unexpected(Error::IoFromErrno());
    }
    if (n == 0) break;
    out.size += static_cast<std::size_t>(n);
  }
  out.over_limit = out.size > limit;
  return out;
}

Result<LimitedRead> read_limited(const std::filesystem::path& path, std::size_t limit) {
  LimitedRead out;
  auto got = read_limited(path, limit, [&out](std::size_t capacity) {
    out.bytes.resize(capacity);
    return out.bytes.data();
  });
  if (!got) return unexpected(std::move(got.error()));
  out.bytes.resize(got->size);
  out.over_limit = got->over_limit;
  return out;
}

}  // namespace vantorra_sdk::files
