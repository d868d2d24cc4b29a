#pragma once
// Reading small files that the system does not trust to stay small or to be files at all.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "vantorra_sdk/world/error.hpp"

namespace vantorra_sdk::files {

struct LimitedRead {
  std::string bytes;        // the whole content when it fits
  bool over_limit = false;  // the file is larger than the limit; `bytes` is then incomplete
};

// Opens the file (following symbolic links, close-on-exec), refuses anything but a regular file,
// and reads at most limit + 1 bytes: a FIFO or device never blocks the caller, and a file that
// grows after its size was read cannot overrun the limit. Failures are `Io`.
Result<LimitedRead> read_limited(const std::filesystem::path& path, std::size_t limit);

struct LimitedSize {
  std::size_t size = 0;     // bytes read
  bool over_limit = false;  // the file is larger than the limit; what was read is then incomplete
};

// The same read into memory of the caller's choosing: `storage(n)` is asked once, for
// n = limit + 1 bytes, when the file is a regular file no larger than the limit, and returns
// where they go. Whatever it throws passes through.
Result<LimitedSize> read_limited(const std::filesystem::path& path, std::size_t limit,
                                 const std::function<char*(std::size_t)>& storage);

}  // namespace vantorra_sdk::files
