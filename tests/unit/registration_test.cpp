/*
 * Tests that save_credentials checks the account name, the password and the server URL before it
 * touches the disk. It then writes runtime/accounts/bot1.env under a temporary data root, with
 * mode 0700 on the directory and 0600 on the file, going through a bot1.env.new temporary file.
 * Any earlier account file is kept under a before-password backup name. The DataRoot fixture gives
 * each test a fresh root and the paths inside it, and the helper functions turn files and results
 * into plain values to compare. create_account is checked to refuse every time with a precondition
 * error.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "vantorra_sdk/account/config.hpp"
#include "vantorra_sdk/account/registration.hpp"

namespace {
namespace fs = std::filesystem;
using vantorra_sdk::Error;
using vantorra_sdk::config::Config;
using vantorra_sdk::registration::create_account;
using vantorra_sdk::registration::save_credentials;

// Twelve letters and digits, the shortest length the password check accepts.
const std::string good_password = "abcdEFGH1234";

class DataRoot : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be writable and must end
    // in exactly that suffix.
    std::string pattern = testing::TempDir() + "registration_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  // Removes the whole root, so nothing a test writes, including backups and temporary files,
  // carries over to the next test.
  void TearDown() override { fs::remove_all(root_); }

  fs::path accounts() const { return root_ / "runtime/accounts"; }
  fs::path account() const { return accounts() / "bot1.env"; }
  fs::path temp() const { return accounts() / "bot1.env.new"; }
  // Lists every file whose name starts with the backup prefix. It returns an empty list when the
  // accounts directory was never created.
  std::vector<fs::path> backups() const {
    std::vector<fs::path> out;
    if (!fs::exists(accounts())) return out;
    for (const auto& e : fs::directory_iterator(accounts()))
      if (e.path().filename().string().starts_with("bot1.env.before-password-")) out.push_back(e.path());
    return out;
  }

  fs::path root_;
};

// Opens in binary mode, so the bytes come back exactly as saved and the tests can compare whole
// files, newlines included.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Keeps the permission bits together with the setuid, setgid and sticky bits, so an unexpected
  // extra bit also fails the 0600 and 0700 checks.
  return st.st_mode & 07777;
}

// The password that the account file now gives, or a note of why it gives none.
std::string saved_password(const fs::path& root) {
  const auto config = Config::from_root(root, "bot1");
  // A failed read gives back a marked string instead of throwing, so a test compares it like any
  // other password and its message shows why the read failed.
  if (!config) return "unreadable: " + config.error().message();
  return config->login_credentials().at("password");
}

int io_code(const vantorra_sdk::Result<nlohmann::json>& r) {
  // Gives -1 for a success or for a non-Io error. Otherwise it gives the errno value the Io error
  // carries, so tests can compare it with EEXIST or EFBIG.
  if (r || r.error().kind() != Error::Kind::Io) return -1;
  return r.error().io_source()->value();
}

TEST_F(DataRoot, RefusesBadArgumentsInOrderWithoutTouchingFiles) {
  const std::string name_error = "invalid input: account name must be 1\u201312 alphanumeric characters";
  const std::string password_error = "invalid input: Character password must be 12\u201320 letters or digits";
  struct Case {
    std::string name, password, server, message;
  };
  // The order of the checks shows in the cases. A bad name is reported even when the password and
  // the server are also bad. A bad password is reported before a bad server.
  const Case cases[] = {
      {"", "x", "nope", name_error},
      {"bot_1", good_password, "https://game.example", name_error},
      {"abcdefghijklm", good_password, "https://game.example", name_error},
      {"bot1", "short", "nope", password_error},
      {"bot1", std::string(11, 'a'), "https://game.example", password_error},
      {"bot1", std::string(21, 'a'), "https://game.example", password_error},
      {"bot1", "abcdef ghijkl", "https://game.example", password_error},
      {"bot1", "abcdef-ghijkl", "https://game.example", password_error},
      {"bot1", "abcdef\u00e9ghijk", "https://game.example", password_error},
      {"bot1", good_password, "not a url", "invalid configuration: Invalid game server URL"},
      {"bot1", good_password, "http://game.example", "invalid configuration: Game server must be an HTTPS origin"},
      {"bot1", good_password, "https://game.example/x", "invalid configuration: Game server must be an HTTPS origin"},
      {"bot1", good_password, "localhost:8888", "invalid configuration: Shared login requires HTTPS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.password + " / " + c.server);
    // Each case is expected to fail before any file work starts, which the check on runtime after
    // the loop confirms.
    const auto r = save_credentials(root_, c.name, c.password, c.server);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_FALSE(fs::exists(root_ / "runtime"));
}

TEST_F(DataRoot, SavesALoginThatReadsBack) {
  struct Case {
    std::string password, server_url, server;
  };
  // The saved server is normalized. The scheme and host are lowercased, the default port 443 and a
  // trailing slash are dropped, and any other port is kept.
  const Case cases[] = {
      {good_password, "https://game.example", "https://game.example"},
      {"A1b2C3d4E5f6G7h8I9j0", "HTTPS://Game.Example:443/", "https://game.example"},
      {"000000000000", "https://game.example:8443/", "https://game.example:8443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_url);
    // Clears the previous case's file, so each save starts with no existing account and must leave
    // no backup behind.
    fs::remove_all(root_ / "runtime");
    const auto r = save_credentials(root_, "bot1", c.password, c.server_url);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(
        r->dump(),
        R"({"instruction":"Character login saved privately. Call login to authenticate. No access token or pairing required.","saved":true,"username":"bot1"})");
    const std::string gateway = "wss://" + c.server.substr(8) + "/gateway";
    EXPECT_EQ(read(account()),
              "BOT_USERNAME=bot1\nPASSWORD=" + c.password + "\nSERVER=" + c.server + "\nGATEWAY_URL=" + gateway + "\n");

    const auto config = Config::from_root(root_, "bot1");
    ASSERT_TRUE(config.has_value()) << config.error().message();
    EXPECT_EQ(config->server(), c.server);
    EXPECT_EQ(config->gateway_url(), gateway);
    EXPECT_EQ(config->login_credentials(), (nlohmann::json{{"password", c.password}, {"username", "bot1"}}));

    EXPECT_EQ(mode_of(accounts()), 0700u);
    EXPECT_EQ(mode_of(account()), 0600u);
    EXPECT_TRUE(backups().empty());
    EXPECT_FALSE(fs::exists(temp()));
  }
}

TEST_F(DataRoot, TightensAnExistingDirectoryAndIgnoresTheUmask) {
  fs::create_directories(accounts());
  ASSERT_EQ(::chmod(accounts().c_str(), 0755), 0);
  // A umask of 0277 would strip the owner's write and execute bits from anything created normally.
  // Getting 0600 and 0700 anyway shows the modes are set explicitly.
  const mode_t old = ::umask(0277);
  const auto r = save_credentials(root_, "bot1", good_password, "https://game.example");
  ::umask(old);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(mode_of(accounts()), 0700u);
  EXPECT_EQ(mode_of(account()), 0600u);
}

TEST_F(DataRoot, KeepsThePreviousFileUnderABackupName) {
  ASSERT_TRUE(save_credentials(root_, "bot1", good_password, "https://game.example").has_value());
  const std::string first = read(account());
  ASSERT_TRUE(save_credentials(root_, "bot1", "newPassword1", "https://other.example").has_value());

  const auto kept = backups();
  ASSERT_EQ(kept.size(), 1u);
  // The backup name ends in a number of at least 19 digits with no leading zero.
  EXPECT_TRUE(
      std::regex_match(kept[0].filename().string(), std::regex(R"(bot1\.env\.before-password-[1-9][0-9]{18,})")))
      << kept[0];
  EXPECT_EQ(read(kept[0]), first);
  EXPECT_NE(read(account()), first);
  EXPECT_EQ(saved_password(root_), "newPassword1");
  EXPECT_FALSE(fs::exists(temp()));
}

TEST_F(DataRoot, ALeftoverTemporaryFileBlocksTheSave) {
  ASSERT_TRUE(save_credentials(root_, "bot1", good_password, "https://game.example").has_value());
  const std::string before = read(account());
  std::ofstream(temp()) << "left by someone else";

  const auto r = save_credentials(root_, "bot1", "newPassword1", "https://game.example");
  // The save refuses a temporary file that already exists and reports EEXIST, and the current
  // account file stays as it was.
  EXPECT_EQ(io_code(r), EEXIST);
  EXPECT_EQ(read(account()), before);
  EXPECT_EQ(backups().size(), 1u);                  // made before the temporary file was tried
  EXPECT_EQ(read(temp()), "left by someone else");  // not ours to remove
}

// A write that fails after the temporary file was created removes it again, so the next save
// works. The failure is provoked in a child process with a tiny file size limit.
TEST_F(DataRoot, AFailedWriteLeavesNoTemporaryFile) {
  ASSERT_TRUE(save_credentials(root_, "bot1", good_password, "https://game.example").has_value());
  const std::string before = read(account());

  // The file size limit is set only in a forked child, so the test process itself keeps writing
  // normally.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With SIGXFSZ ignored, a write past the limit returns EFBIG instead of killing the child, so
    // the save can report it as an Io error.
    std::signal(SIGXFSZ, SIG_IGN);
    // Ten bytes is smaller than any account file these saves write, so the write fails partway
    // through.
    rlimit small{10, 10};
    ::setrlimit(RLIMIT_FSIZE, &small);
    const auto r = save_credentials(root_, "bot1", "newPassword1", "https://game.example");
    ::_exit(io_code(r) == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not fail with EFBIG";

  // Checked in the parent after the child has exited: the failed save removed its temporary file,
  // and the old account file is unchanged.
  EXPECT_FALSE(fs::exists(temp()));
  EXPECT_EQ(read(account()), before);
  EXPECT_TRUE(save_credentials(root_, "bot1", "newPassword1", "https://game.example").has_value());
  EXPECT_EQ(saved_password(root_), "newPassword1");
}

TEST_F(DataRoot, ReportsADirectoryThatCannotBeMade) {
  // A regular file named runtime keeps the accounts directory from being created under it.
  std::ofstream(root_ / "runtime") << "a file where the directory belongs";
  const auto r = save_credentials(root_, "bot1", good_password, "https://game.example");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
}

TEST(CreateAccount, AlwaysSendsTheOwnerToTheGameServer) {
  const auto r = create_account();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Error::Kind::Precondition);
  // VANTORRA_DEFAULT_SERVER is joined into the expected message by string-literal concatenation,
  // so it must expand to a string literal.
  EXPECT_EQ(r.error().message(), "precondition not met: The human owner must sign in at " VANTORRA_DEFAULT_SERVER
                                 " and create the character. Use the character username and password for local "
                                 "login.");
}

}  // namespace
