/*
 * Config::from_root reads runtime/accounts/<name>.env under a data root, with a byte bound on the
 * read, and parses KEY=value lines. It checks the name, username, password, server and gateway,
 * and each failure carries one fixed message. The DataRoot fixture creates a private root before
 * each test, removes it afterwards, and writes the file each case reads. The case table puts the
 * failures in the order the checks run, and several cases break two rules to pin which one is
 * reported. Further tests exercise read_limited, validate_name and validate_server directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "vantorra_sdk/account/config.hpp"
#include "vantorra_sdk/account/files.hpp"

namespace {
namespace fs = std::filesystem;
using vantorra_sdk::Error;
using vantorra_sdk::config::Config;
using vantorra_sdk::config::validate_name;
using vantorra_sdk::config::validate_server;

const std::string name_error = "invalid input: account name must be 1\u201312 alphanumeric characters";
const std::string length_error = "invalid configuration: password length must be 1\u2013128 bytes";
const std::string missing_password =
    "invalid configuration: Missing PASSWORD. Save this character's username and password locally; "
    "agent tokens are no longer supported.";
const std::string gateway_error = "invalid configuration: Gateway must use the account server TLS origin";
const std::string origin_error = "invalid configuration: Game server must be an HTTPS origin";
const std::string url_error = "invalid configuration: Invalid game server URL";

class DataRoot : public testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX suffix in place and creates the directory, so concurrent runs
  // never share a root. A fatal failure in SetUp skips the test body.
  void SetUp() override {
    std::string pattern = testing::TempDir() + "config_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(accounts());
  }
  // remove_all also takes the links, FIFO and directory that some tests create under the root.
  void TearDown() override { fs::remove_all(root_); }

  fs::path accounts() const { return root_ / "runtime/accounts"; }
  // Each write truncates the file, so one bot1.env serves every case. Binary mode keeps \r\n bytes
  // exactly as written.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(accounts() / (name + ".env"), std::ios::binary) << text;
  }

  fs::path root_;
};

// This is the smallest valid file for bot1: a local gateway and no SERVER, so the server defaults
// to localhost:8888. Extra lines are appended after it.
std::string local(const std::string& extra = "") {
  return "BOT_USERNAME=bot1\nPASSWORD=secret\nGATEWAY_URL=ws://localhost:7780\n" + extra;
}

struct Expected {
  std::string server;
  std::string gateway;
  std::string password;
};

struct Case {
  std::string label;
  std::string text;
  // A set ok means success with these values; otherwise message is the exact error expected.
  std::optional<Expected> ok;  // else `message`
  std::string message;
};

TEST_F(DataRoot, ReadsAccountFilesInOrderOfTheirChecks) {
  const std::string wss = "wss://game.example/gateway";
  // Keys are case-sensitive and unknown keys are ignored. Values are trimmed, including U+00A0 and
  // U+3000, and keep any later '=' or '#'. A localhost gateway becomes 127.0.0.1. Of an invalid
  // line and a duplicate, whichever comes first is reported. "no gateway, bad server" shows a
  // missing gateway is found before a bad server, and "not a url" shows a bad server is found
  // before a gateway mismatch. A trimmed-empty password gives the length error, not the missing
  // one.
  const Case cases[] = {
      {"local gateway by name", local(), Expected{"localhost:8888", "ws://127.0.0.1:7780", "secret"}, ""},
      {"local gateway by address", "BOT_USERNAME=bot1\nPASSWORD=secret\nGATEWAY_URL=ws://127.0.0.1:7780",
       Expected{"localhost:8888", "ws://127.0.0.1:7780", "secret"}, ""},
      {"explicit local server", local("SERVER=localhost:8888\n"),
       Expected{"localhost:8888", "ws://127.0.0.1:7780", "secret"}, ""},
      {"https server normalized", "SERVER=HTTPS://Game.Example/\nBOT_USERNAME=bot1\nPASSWORD=pw\nGATEWAY_URL=" + wss,
       Expected{"https://game.example", wss, "pw"}, ""},
      {"default port dropped", "SERVER=https://game.example:443\nBOT_USERNAME=bot1\nPASSWORD=pw\nGATEWAY_URL=" + wss,
       Expected{"https://game.example", wss, "pw"}, ""},
      {"other port kept",
       "SERVER=https://game.example:8443\nBOT_USERNAME=bot1\nPASSWORD=pw\nGATEWAY_URL=wss://game.example:8443/gateway",
       Expected{"https://game.example:8443", "wss://game.example:8443/gateway", "pw"}, ""},
      {"idn server",
       "SERVER=https://B\u00fccher.example\nBOT_USERNAME=bot1\nPASSWORD=pw\n"
       "GATEWAY_URL=wss://xn--bcher-kva.example/gateway",
       Expected{"https://xn--bcher-kva.example", "wss://xn--bcher-kva.example/gateway", "pw"}, ""},
      {"blanks, second =, # inside, crlf, comments, unknown keys",
       "# account\r\n\r\n  \t# indented comment\r\nOTHER=1\r\npassword=ignored\r\n"
       " \tPASSWORD \u00a0=  a=b # c\u3000\r\nBOT_USERNAME=bot1\r\nGATEWAY_URL = ws://localhost:7780\r\n",
       Expected{"localhost:8888", "ws://127.0.0.1:7780", "a=b # c"}, ""},
      {"128-byte password", "BOT_USERNAME=bot1\nGATEWAY_URL=ws://localhost:7780\nPASSWORD=" + std::string(128, 'p'),
       Expected{"localhost:8888", "ws://127.0.0.1:7780", std::string(128, 'p')}, ""},

      {"line without =", local("just text\n"), std::nullopt, "invalid configuration: invalid account entry"},
      {"invalid entry before a duplicate", "BOT_USERNAME=bot1\nnoequals\nBOT_USERNAME=bot1\n", std::nullopt,
       "invalid configuration: invalid account entry"},
      {"duplicate before an invalid entry", "BOT_USERNAME=bot1\nBOT_USERNAME=bot1\nnoequals\n", std::nullopt,
       "invalid configuration: duplicate account entry"},
      {"duplicate ignored key", local("X=1\n X = 2\n"), std::nullopt, "invalid configuration: duplicate account entry"},
      {"duplicate empty key", local("=1\n=2\n"), std::nullopt, "invalid configuration: duplicate account entry"},
      {"empty file", "", std::nullopt, "invalid configuration: missing BOT_USERNAME"},
      {"comments only", "# BOT_USERNAME=bot1\n", std::nullopt, "invalid configuration: missing BOT_USERNAME"},
      {"no username and no password", "GATEWAY_URL=ws://localhost:7780\n", std::nullopt,
       "invalid configuration: missing BOT_USERNAME"},
      {"lower-case key", "bot_username=bot1\nPASSWORD=x\nGATEWAY_URL=ws://localhost:7780\n", std::nullopt,
       "invalid configuration: missing BOT_USERNAME"},
      {"username breaks the name rule", "BOT_USERNAME=bot_1\n", std::nullopt, name_error},
      {"username differs in case", "BOT_USERNAME=Bot1\nPASSWORD=x\n", std::nullopt,
       "invalid configuration: account name does not match its directory"},
      {"no password", "BOT_USERNAME=bot1\npassword=x\nGATEWAY_URL=ws://localhost:7780\n", std::nullopt,
       missing_password},
      {"empty password", "BOT_USERNAME=bot1\nPASSWORD=  \nGATEWAY_URL=ws://localhost:7780\n", std::nullopt,
       length_error},
      {"129-byte password", "BOT_USERNAME=bot1\nPASSWORD=" + std::string(129, 'p'), std::nullopt, length_error},
      {"43 three-byte characters",
       [] {
         // 43 three-byte characters make 129 bytes, one over the limit, so the password bound
         // counts bytes, not characters.
         std::string s = "BOT_USERNAME=bot1\nGATEWAY_URL=ws://localhost:7780\nPASSWORD=";
         for (int i = 0; i < 43; ++i) s += "\u20ac";
         return s;
       }(),
       std::nullopt, length_error},
      {"no gateway, bad server", "BOT_USERNAME=bot1\nPASSWORD=x\nSERVER=http://x\n", std::nullopt,
       "invalid configuration: missing GATEWAY_URL"},
      {"empty server", local("SERVER=\n"), std::nullopt, url_error},
      {"numeric loopback", local("SERVER=127.0.0.1:8888\n"), std::nullopt, url_error},
      {"not a url, gateway also wrong", "BOT_USERNAME=bot1\nPASSWORD=x\nGATEWAY_URL=nope\nSERVER=game.example\n",
       std::nullopt, url_error},
      {"local server with slash", local("SERVER=localhost:8888/\n"), std::nullopt, origin_error},
      {"http server", local("SERVER=http://game.example\n"), std::nullopt, origin_error},
      {"server with a path", local("SERVER=https://game.example/x\n"), std::nullopt, origin_error},
      {"server with a user name", local("SERVER=https://me@game.example\n"), std::nullopt, origin_error},
      {"server with a password", local("SERVER=https://:pw@game.example\n"), std::nullopt, origin_error},
      {"server with an empty query", local("SERVER=https://game.example/?\n"), std::nullopt, origin_error},
      {"server with an empty fragment", local("SERVER=https://game.example#\n"), std::nullopt, origin_error},
      {"local gateway on https server", local("SERVER=https://game.example\n"), std::nullopt, gateway_error},
      {"gateway in upper case",
       "SERVER=https://GAME.example\nBOT_USERNAME=bot1\nPASSWORD=x\n"
       "GATEWAY_URL=wss://GAME.example/gateway\n",
       std::nullopt, gateway_error},
      {"gateway with default port",
       "SERVER=https://game.example\nBOT_USERNAME=bot1\nPASSWORD=x\n"
       "GATEWAY_URL=wss://game.example:443/gateway\n",
       std::nullopt, gateway_error},
      {"gateway without the server's port",
       "SERVER=https://game.example:8443\nBOT_USERNAME=bot1\nPASSWORD=x\n"
       "GATEWAY_URL=" +
           wss + "\n",
       std::nullopt, gateway_error},
      {"gateway with extra slash",
       "SERVER=https://game.example\nBOT_USERNAME=bot1\nPASSWORD=x\n"
       "GATEWAY_URL=" +
           wss + "/\n",
       std::nullopt, gateway_error},
      {"https gateway on local server", "BOT_USERNAME=bot1\nPASSWORD=x\nGATEWAY_URL=" + wss + "\n", std::nullopt,
       gateway_error},
      {"other local port", "BOT_USERNAME=bot1\nPASSWORD=x\nGATEWAY_URL=ws://127.0.0.1:7781\n", std::nullopt,
       gateway_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write("bot1", c.text);
    // Every case reads through the full path from the root, with the name as the directory part.
    const auto config = Config::from_root(root_, "bot1");
    if (!c.ok) {
      ASSERT_FALSE(config.has_value());
      EXPECT_EQ(config.error().message(), c.message);
      continue;
    }
    ASSERT_TRUE(config.has_value()) << config.error().message();
    EXPECT_EQ(config->username(), "bot1");
    EXPECT_EQ(config->server(), c.ok->server);
    EXPECT_EQ(config->gateway_url(), c.ok->gateway);
    // The collision path is derived from the root alone, whatever the file says.
    EXPECT_EQ(config->collision_path(), root_ / "data/collision.json");
    EXPECT_EQ(config->login_credentials(), (nlohmann::json{{"password", c.ok->password}, {"username", "bot1"}}));
  }
}

// This returns −1 for a success or for any non-Io error, so an expected errno fails in those cases
// too. Otherwise it returns the code of the error's io_source.
int io_code(const vantorra_sdk::Result<Config>& r) {
  if (r || r.error().kind() != Error::Kind::Io) return -1;
  return r.error().io_source()->value();
}

TEST_F(DataRoot, BoundsTheFileItReads) {
  const std::string base = local();
  // The file is base + '#' + (4096 − base.size() − 2) filler bytes + '\n', which makes exactly
  // 4096 bytes. A file at the limit is accepted, so the bound is inclusive.
  const std::string exact = base + "#" + std::string(4096 - base.size() - 2, 'x') + "\n";
  ASSERT_EQ(exact.size(), 4096u);
  write("bot1", exact);
  EXPECT_TRUE(Config::from_root(root_, "bot1").has_value());

  // One extra byte gives the size error even though that byte is not valid UTF-8, so size is
  // checked before content.
  write("bot1", exact + "\xff");  // too large wins over any content fault
  const auto large = Config::from_root(root_, "bot1");
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error().message(), "invalid configuration: account file exceeds 4 KiB");

  write("bot1", local("X=\xc3\x28\n"));
  // Content that is not valid UTF-8 surfaces as an Io error with EILSEQ rather than a
  // configuration error.
  EXPECT_EQ(io_code(Config::from_root(root_, "bot1")), EILSEQ);

  EXPECT_EQ(io_code(Config::from_root(root_, "nobody")), ENOENT);

  fs::create_directory(accounts() / "dir.env");
  EXPECT_EQ(io_code(Config::from_root(root_, "dir")), EISDIR);

  // Neither a FIFO without a writer nor an endless device may block or overrun the limit.
  ASSERT_EQ(::mkfifo((accounts() / "fifo.env").c_str(), 0600), 0);
  // POSIX open blocks on a FIFO with no writer, yet this read ends at once with EINVAL.
  EXPECT_EQ(io_code(Config::from_root(root_, "fifo")), EINVAL);
  fs::create_symlink("/dev/zero", accounts() / "zero.env");
  // Through the link the device would yield zeros forever. The read is refused with EINVAL instead
  // of filling up to the limit.
  EXPECT_EQ(io_code(Config::from_root(root_, "zero")), EINVAL);

  // A symbolic link to a good file is followed.
  write("real", "BOT_USERNAME=link\nPASSWORD=x\nGATEWAY_URL=ws://localhost:7780\n");
  // The linked file's username is "link", matching the name of the link it is read through, not
  // the target's name.
  fs::create_symlink(accounts() / "real.env", accounts() / "link.env");
  EXPECT_TRUE(Config::from_root(root_, "link").has_value());
}

// A file whose reported size is below the limit but whose content is not (it grew, or it is a
// kernel file that reports 0) is still cut at limit + 1 bytes.
TEST(ReadLimited, NeverReadsMoreThanOneByteBeyondTheLimit) {
  // With a limit of 16, exactly 17 bytes come back. The single extra byte is what shows the limit
  // was passed.
  const auto maps = vantorra_sdk::files::read_limited("/proc/self/maps", 16);
  ASSERT_TRUE(maps.has_value());
  EXPECT_TRUE(maps->over_limit);
  EXPECT_EQ(maps->bytes.size(), 17u);

  // With a limit of 1 << 24 the whole file fits, so over_limit stays false.
  const auto fits = vantorra_sdk::files::read_limited("/proc/self/maps", 1 << 24);
  ASSERT_TRUE(fits.has_value());
  EXPECT_FALSE(fits->over_limit);
  EXPECT_GT(fits->bytes.size(), 17u);
}

// A file exists for the thirteen-letter name, yet the name error comes back, so the name is
// rejected before any file is opened. "../bot1" would otherwise reach outside the accounts
// directory.
TEST_F(DataRoot, ChecksTheNameBeforeTouchingFiles) {
  const std::string thirteen = "abcdefghijklm";
  write(thirteen, "BOT_USERNAME=" + thirteen + "\nPASSWORD=x\nGATEWAY_URL=ws://localhost:7780\n");
  for (const std::string& name : {thirteen, std::string("../bot1"), std::string(""), std::string("a b")}) {
    const auto r = Config::from_root(root_, name);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), name_error) << name;
  }
  // Twelve characters is the longest name accepted.
  const std::string twelve = "abcdefghijk1";
  write(twelve, "BOT_USERNAME=" + twelve + "\nPASSWORD=x\nGATEWAY_URL=ws://localhost:7780\n");
  EXPECT_TRUE(Config::from_root(root_, twelve).has_value());
}

TEST_F(DataRoot, CopiesAndCredentialsKeepTheirShape) {
  write("bot1", local());
  const auto config = Config::from_root(root_, "bot1");
  ASSERT_TRUE(config.has_value());
  const Config copy = *config;
  EXPECT_EQ(copy.username(), config->username());
  EXPECT_EQ(copy.login_credentials(), config->login_credentials());
  // Members sorted: "password" first; both are strings.
  EXPECT_EQ(copy.login_credentials().dump(), R"({"password":"secret","username":"bot1"})");
}

// Only ASCII letters and digits are allowed, one to twelve of them. Accented letters, a newline,
// an embedded NUL, '/' and '.' are all rejected. Every failure is InvalidInput with the same
// message.
TEST(AccountName, AcceptsOnlyOneToTwelveAsciiLettersOrDigits) {
  const std::pair<std::string, bool> cases[] = {
      {"a", true},
      {"Z9", true},
      {"abcdefghijk1", true},
      {"0123456789AZ", true},
      {"", false},
      {"abcdefghijklm", false},
      {"a b", false},
      {"a_b", false},
      {"a-b", false},
      {"\u00e9", false},
      {"a\n", false},
      {std::string("a\0b", 3), false},
      {"a/b", false},
      {".", false},
  };
  for (const auto& [name, ok] : cases) {
    const auto r = validate_name(name);
    EXPECT_EQ(r.has_value(), ok) << name;
    if (!r) {
      EXPECT_EQ(r.error().kind(), Error::Kind::InvalidInput);
      EXPECT_EQ(r.error().message(), name_error);
    }
  }
}

// The exact form localhost:8888 is accepted, but not with a leading space or a slash. For an https
// origin, scheme and host are lowercased, port 443 and one trailing slash are dropped, outer
// blanks are trimmed, IDN hosts become punycode and IPv4 shorthand becomes dotted form. Any other
// scheme, path, credentials, or even an empty query or fragment gives the origin error. Unparsable
// input, a missing scheme, a space in the host, or port 99999 gives the URL error.
TEST(GameServer, NormalizesBareHttpsOrigins) {
  const std::pair<std::string, std::string> cases[] = {
      {"localhost:8888", "localhost:8888"},
      {"https://game.example", "https://game.example"},
      {"https://game.example/", "https://game.example"},
      {"HTTPS://GAME.Example:443/", "https://game.example"},
      {"https://game.example:8443/", "https://game.example:8443"},
      {"  https://game.example\t", "https://game.example"},
      {"https:game.example", "https://game.example"},
      {"https://[::1]:8443", "https://[::1]:8443"},
      {"https://0x7f.1", "https://127.0.0.1"},
      {"https://faß.example", "https://xn--fa-hia.example"},
      {"https://example.com.", "https://example.com."},
      {"localhost:8888/", origin_error},
      {"http://localhost:8888", origin_error},
      {" localhost:8888", origin_error},
      {"wss://game.example", origin_error},
      {"https://game.example/path", origin_error},
      {"https://game.example//", origin_error},
      {"https://u:p@game.example", origin_error},
      {"https://game.example?", origin_error},
      {"https://game.example/?a", origin_error},
      {"https://game.example#", origin_error},
      {"", url_error},
      {"game.example", url_error},
      {"127.0.0.1:8888", url_error},
      {"https://", url_error},
      {"https://exa mple.com", url_error},
      {"https://game.example:99999", url_error},
  };
  for (const auto& [input, expected] : cases) {
    const auto r = validate_server(input);
    // The message prefix distinguishes an expected error from an expected normalized origin.
    if (expected.starts_with("invalid configuration: ")) {
      ASSERT_FALSE(r.has_value()) << input;
      EXPECT_EQ(r.error().kind(), Error::Kind::Configuration);
      EXPECT_EQ(r.error().message(), expected) << input;
    } else {
      ASSERT_TRUE(r.has_value()) << input << ": " << r.error().message();
      EXPECT_EQ(*r, expected);
    }
  }
}

}  // namespace
