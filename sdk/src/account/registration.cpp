#include "vantorra_sdk/account/registration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include <nlohmann/json.hpp>

#include "vantorra_sdk/account/config.hpp"

namespace vantorra_sdk::registration {

namespace {

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

Error io(std::error_code code) { return Error::Io(code); }
Error last_io() { return Error::IoFromErrno(); }

std::string decimal(unsigned __int128 value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

// Nanoseconds since the Unix epoch, or nothing when the clock lies before it.
std::optional<std::string> wall_clock_nanos() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return std::nullopt;
  const auto nanos =
      static_cast<unsigned __int128>(now.tv_sec) * 1'000'000'000u + static_cast<unsigned __int128>(now.tv_nsec);
  return decimal(nanos);
}

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(last_io());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Fills the temporary file, closes it and puts it in place of the account file. The caller
// removes the temporary file when this fails.
Result<void> write_and_replace(int fd, const std::filesystem::path& temp, const std::filesystem::path& target,
                               std::string_view content) {
  Result<void> filled;
  // The mode must not depend on the process's umask.
  if (::fchmod(fd, 0600) != 0) {
    filled = unexpected(last_io());
  } else if (filled = write_all(fd, content); filled && ::fsync(fd) != 0) {
    filled = unexpected(last_io());
  }
  if (::close(fd) != 0 && filled) filled = unexpected(last_io());
  if (!filled) return filled;
  if (::rename(temp.c_str(), target.c_str()) != 0) return unexpected(last_io());
  return {};
}

}  // namespace

Result<nlohmann::json> save_credentials(const std::filesystem::path& root, std::string_view name,
                                        std::string_view password, std::string_view server_url) {
  if (auto ok = config::validate_name(name); !ok) return unexpected(ok.error());
  bool password_ok = password.size() >= 12 && password.size() <= 20;
  for (char c : password) password_ok = password_ok && ascii_alnum(c);
  if (!password_ok) return unexpected(Error::InvalidInput("Character password must be 12\u201320 letters or digits"));
  auto server = config::validate_server(server_url);
  if (!server) return unexpected(server.error());
  constexpr std::string_view https = "https://";
  if (!server->starts_with(https)) return unexpected(Error::Configuration("Shared login requires HTTPS"));

  const auto dir = root / "runtime/accounts";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return unexpected(io(ec));
  if (::chmod(dir.c_str(), 0700) != 0) return unexpected(last_io());

  const std::string file = std::string(name) + ".env";
  const auto target = dir / file;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    const auto nanos = wall_clock_nanos();
    if (!nanos) return unexpected(Error::Configuration("Invalid clock"));
    const auto backup = dir / (file + ".before-password-" + *nanos);
    if (::linkat(AT_FDCWD, target.c_str(), AT_FDCWD, backup.c_str(), 0) != 0) return unexpected(last_io());
  }

  // The fixed name lets only one of two concurrent saves through.
  const auto temp = dir / (file + ".new");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return unexpected(last_io());

  std::string content = "BOT_USERNAME=";
  content += name;
  content += "\nPASSWORD=";
  content += password;
  content += "\nSERVER=" + *server + "\nGATEWAY_URL=wss://";
  content += std::string_view(*server).substr(https.size());
  content += "/gateway\n";

  if (auto done = write_and_replace(fd, temp, target, content); !done) {
    // A temporary file left behind would make every later save fail.
    ::unlink(temp.c_str());
    return unexpected(done.error());
  }

  // Makes the rename itself durable. The new file is already in place, so a failure here is not
  // reported as a failed save.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }

  return nlohmann::json::object({
      {"instruction",
       "Character login saved privately. Call login to authenticate. No access token or pairing required."},
      {"saved", true},
      {"username", std::string(name)},
  });
}

Result<nlohmann::json> create_account() {
  return unexpected(Error::Precondition("The human owner must sign in at " VANTORRA_DEFAULT_SERVER
                                        " and create the character. Use the character username and "
                                        "password for local login."));
}

}  // namespace vantorra_sdk::registration
