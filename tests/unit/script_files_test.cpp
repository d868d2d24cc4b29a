// The agent-script files on a real file system: the name rule, what counts as a script, the
// atomic write with and without overwrite, the read and the bounded listing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scripts/script_runner.hpp"
#include "server_process.hpp"
#include "vantorra_sdk/json/json.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vantorra_mcp::ScriptName;
using vantorra_mcp::ScriptSource;
using vantorra_mcp::Tool;
using vantorra_mcp::ToolCall;
using vantorra_mcp::ToolResult;
using vantorra_mcp::script_runner::local;
using vantorra_mcp::script_runner::script_path;
using vantorra_sdk::Error;

// The exact messages that follow the error code in shown output; the name rule allows 1 to 48
// characters.
const std::string name_error = "invalid input: Script name must be 1\u201348 letters, numbers, underscores or hyphens";
const std::string not_a_script = "invalid input: Script must be a regular .rs file of at most 32 KiB in agent-scripts";
const std::string linked_dir = "invalid input: agent-scripts must not be a symlink";
const std::string exists = "precondition not met: Script exists; read it and set overwrite=true to replace it";

// Builds the three file tool calls. A script write refuses to replace an existing file unless
// overwrite is true.
ToolCall write_call(std::string name, std::string source, bool overwrite = false) {
  return ToolCall{Tool::write_script, ScriptSource{std::move(name), std::move(source), overwrite}};
}
ToolCall read_call(std::string name) { return ToolCall{Tool::read_script, ScriptName{std::move(name)}}; }
ToolCall list_call() { return ToolCall{Tool::list_scripts, vantorra_mcp::Empty{}}; }

// What a result shows the agent: the compact value, or the error's code and message.
std::string shown(const ToolResult& r) {
  if (r) return vantorra_sdk::json::write(*r);
  return std::string(r.error().code()) + ": " + r.error().message();
}
// Returns -1 when the call succeeded or failed with anything but an I/O error. For an I/O error it
// returns the errno kept in io_source, relying on every Io error carrying one.
template <class T>
int io_errno(const vantorra_sdk::Result<T>& r) {
  if (r || r.error().kind() != Error::Kind::Io) return -1;
  return r.error().io_source()->value();
}

using vantorra_test::read_file;

// Each test gets a fresh temporary directory as its root. temp_ is declared before root_, so it is
// constructed first and root_ can take its path. dir() and script() give where the tool is
// expected to put scripts.
class ScriptFiles : public testing::Test {
 protected:
  fs::path dir() const { return root_ / "agent-scripts"; }
  fs::path script(std::string_view name) const { return dir() / (std::string(name) + ".rs"); }
  // Creates any missing parents and writes the bytes as given, truncating an existing file.
  static void put(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  // The names in agent-scripts as a set, so listing order does not matter; throws if the directory
  // is missing.
  std::set<std::string> entries() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir())) out.insert(e.path().filename().string());
    return out;
  }
  // The name of the temporary file that a write of name uses in this process, dot-prefixed and
  // tagged with the pid. Tests can plant it beforehand or check that it was removed.
  std::string temp_name(std::string_view name) const {
    return "." + std::string(name) + "." + std::to_string(::getpid()) + ".tmp";
  }

  vantorra_test::TempDir temp_;
  fs::path root_ = temp_.path();
};

TEST_F(ScriptFiles, NameRuleOnEveryRoad) {
  const std::string n48(48, 'a');
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {n48, true},         {"Az09_-", true},
      {"a", true},         {std::string(49, 'a'), false},
      {"", false},         {"a.b", false},
      {".", false},        {"..", false},
      {"a b", false},      {"b\u00e4", false},
      {"a\u2013b", false}, {"../x", false},
      {"a/b", false},      {std::string("a\0b", 3), false},
  };
  // Every name goes through write, read and script_path. A valid name writes and reads back
  // unchanged. An invalid one gets the same name error on each road: too long, empty, dotted, with
  // a space, non-ASCII letters, slashes or an embedded NUL.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto written = local(root_, write_call(c.name, "fn main() {}\n"));
    const auto read = local(root_, read_call(c.name));
    const auto path = script_path(root_, c.name);
    if (c.valid) {
      EXPECT_TRUE(written) << shown(written);
      EXPECT_EQ(shown(read),
                R"({"name":")" + c.name + R"(","outcome":"script_read","phase":"file","source":"fn main() {}\n"})");
      ASSERT_TRUE(path);
      EXPECT_EQ(*path, script(c.name));
    } else {
      EXPECT_EQ(shown(written), "invalid_input: " + name_error);
      EXPECT_EQ(shown(read), "invalid_input: " + name_error);
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error().message(), name_error);
    }
  }
  // Nothing but the valid scripts was created.
  EXPECT_EQ(entries(), (std::set<std::string>{n48 + ".rs", "Az09_-.rs", "a.rs"}));
}

TEST_F(ScriptFiles, NewScriptIsWrittenWholeWithNothingLeftBehind) {
  struct Case {
    std::string name, source;
    std::size_t bytes;
  };
  // bytes counts UTF-8 bytes, not characters. The second source has 11 characters but 15 bytes,
  // since ü and ß take two bytes each and ☃ takes three. 32,768 bytes is the largest size
  // accepted.
  const Case cases[] = {
      {"empty", "", 0},
      {"multi", "// gr\u00fc\u00dfe \u2603\n", 15},
      {"largest", std::string(32768, 'x'), 32768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto written = local(root_, write_call(c.name, c.source));
    EXPECT_EQ(shown(written), R"({"bytes":)" + std::to_string(c.bytes) + R"(,"compiled":false,"name":")" + c.name +
                                  R"(","outcome":"script_saved","phase":"file"})");
    EXPECT_EQ(read_file(script(c.name)), c.source);
    struct stat st {};
    ASSERT_EQ(::stat(script(c.name).c_str(), &st), 0);
    // Only the permission bits are compared: a new script is readable and writable by its owner
    // alone.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const auto read = local(root_, read_call(c.name));
    ASSERT_TRUE(read) << shown(read);
    EXPECT_EQ((*read)["source"], c.source);
  }
  // Only the three scripts remain, so no temporary file was left behind.
  EXPECT_EQ(entries(), (std::set<std::string>{"empty.rs", "multi.rs", "largest.rs"}));
}

TEST_F(ScriptFiles, CreatesTheMissingDirectoryWithItsParents) {
  // Neither the root nor agent-scripts exists yet; the write creates both.
  const fs::path nested = root_ / "deeper/root";
  EXPECT_TRUE(local(nested, write_call("a", "x")));
  EXPECT_EQ(read_file(nested / "agent-scripts/a.rs"), "x");
}

TEST_F(ScriptFiles, ExistingScriptIsReplacedOnlyWithOverwrite) {
  put(script("farm"), "old");
  struct stat before {};
  ASSERT_EQ(::stat(script("farm").c_str(), &before), 0);

  // Without overwrite, the existing file is reported as a precondition failure and left untouched.
  EXPECT_EQ(shown(local(root_, write_call("farm", "new"))), "precondition: " + exists);
  EXPECT_EQ(read_file(script("farm")), "old");

  EXPECT_TRUE(local(root_, write_call("farm", "newer", true)));
  EXPECT_EQ(read_file(script("farm")), "newer");
  struct stat after {};
  ASSERT_EQ(::stat(script("farm").c_str(), &after), 0);
  // Put in place by a rename: a new file, not the old one rewritten.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(entries(), (std::set<std::string>{"farm.rs"}));
}

TEST_F(ScriptFiles, ExistingTargetThatIsNoScriptIsRefusedWhateverOverwriteSays) {
  put(dir() / "elsewhere.txt", "kept");
  struct Case {
    std::string label;
    void (*make)(const fs::path&);
  };
  // A symlink, a file over 32 KiB and a directory at the script's name are all refused as not a
  // script, by read and by write with either overwrite setting. Afterwards the entry's type is
  // unchanged, the link target is untouched and no temporary file remains.
  const Case cases[] = {
      {"link to a file", [](const fs::path& t) { fs::create_symlink("elsewhere.txt", t); }},
      {"40000 bytes", [](const fs::path& t) { put(t, std::string(40000, 'x')); }},
      {"directory", [](const fs::path& t) { fs::create_directory(t); }},
  };
  for (const auto& c : cases) {
    for (bool overwrite : {false, true}) {
      SCOPED_TRACE(c.label + (overwrite ? " overwrite" : ""));
      // remove_all clears whatever the previous case or pass left under the name.
      fs::remove_all(script("t"));
      c.make(script("t"));
      const auto status = fs::symlink_status(script("t")).type();
      EXPECT_EQ(shown(local(root_, write_call("t", "new", overwrite))), "invalid_input: " + not_a_script);
      EXPECT_EQ(fs::symlink_status(script("t")).type(), status);
      EXPECT_EQ(shown(local(root_, read_call("t"))), "invalid_input: " + not_a_script);
    }
  }
  EXPECT_EQ(read_file(dir() / "elsewhere.txt"), "kept");
  EXPECT_FALSE(fs::exists(dir() / temp_name("t")));
}

// A name whose target cannot be looked at counts as absent, but the hard link still refuses to
// replace whatever entry holds the name: what a concurrent creator's file meets too.
TEST_F(ScriptFiles, ExclusiveWriteNeverReplacesAnEntryThatAppeared) {
  fs::create_directories(dir());
  fs::create_symlink("nowhere.rs", script("dangling"));
  fs::create_symlink("loop.rs", script("loop"));

  for (const char* name : {"dangling", "loop"}) {
    SCOPED_TRACE(name);
    const auto written = local(root_, write_call(name, "new"));
    // EEXIST comes from the hard link onto the taken name. The link survives and the temporary
    // file is removed.
    EXPECT_EQ(io_errno(written), EEXIST) << shown(written);
    EXPECT_TRUE(fs::is_symlink(script(name)));
    EXPECT_FALSE(fs::exists(dir() / temp_name(name)));
  }
  // The dangling link was not followed: no file was created at its target.
  EXPECT_FALSE(fs::exists(dir() / "nowhere.rs"));

  // With overwrite the rename replaces the link itself, never what it points to.
  EXPECT_TRUE(local(root_, write_call("dangling", "new", true)));
  EXPECT_FALSE(fs::is_symlink(script("dangling")));
  EXPECT_EQ(read_file(script("dangling")), "new");
  EXPECT_FALSE(fs::exists(dir() / "nowhere.rs"));
}

TEST_F(ScriptFiles, LeftoverTemporaryFileFailsTheWriteAndIsKept) {
  // A temporary file that already has this process's name stops every write of farm with EEXIST,
  // whether overwrite is set or not. It is neither removed nor moved into place.
  put(dir() / temp_name("farm"), "leftover");
  for (bool overwrite : {false, true}) {
    const auto written = local(root_, write_call("farm", "new", overwrite));
    EXPECT_EQ(io_errno(written), EEXIST) << shown(written);
  }
  EXPECT_EQ(read_file(dir() / temp_name("farm")), "leftover");
  EXPECT_FALSE(fs::exists(script("farm")));
  // Another name is not affected.
  EXPECT_TRUE(local(root_, write_call("other", "x")));
}

TEST_F(ScriptFiles, LinkedDirectoryIsRefusedAndItsScriptsAreNotListed) {
  put(root_ / "real/a.rs", "x");
  // agent-scripts itself is a link to real, which holds a.rs.
  fs::create_symlink("real", dir());
  EXPECT_EQ(shown(local(root_, write_call("b", "x"))), "invalid_input: " + linked_dir);
  EXPECT_EQ(shown(local(root_, write_call("a", "x", true))), "invalid_input: " + linked_dir);
  EXPECT_EQ(shown(local(root_, read_call("a"))), "invalid_input: " + linked_dir);
  // Listing reports an empty, untruncated list instead of an error.
  EXPECT_EQ(shown(local(root_, list_call())),
            R"({"outcome":"scripts_listed","phase":"file","scripts":[],"truncated":false})");
  EXPECT_EQ(read_file(root_ / "real/a.rs"), "x");
  EXPECT_FALSE(fs::exists(root_ / "real/b.rs"));
}

// The file must lie directly in agent-scripts once both are resolved; roots that only spell the
// same place differently (a linked root, "." and ".." components) still do, and the path given
// back is the joined one.
TEST_F(ScriptFiles, CanonicalPlacesAreComparedNotSpellings) {
  put(root_ / "real/agent-scripts/a.rs", "x");
  fs::create_directories(root_ / "real/sub");
  fs::create_symlink("real", root_ / "linked");
  const fs::path roots[] = {root_ / "linked", root_ / "real/./", root_ / "real/sub/..", root_ / "linked/sub/.."};
  for (const auto& r : roots) {
    SCOPED_TRACE(r);
    const auto path = script_path(r, "a");
    ASSERT_TRUE(path) << path.error().message();
    // The path is compared as the joined string, not normalised, so . and .. components stay in
    // it.
    EXPECT_EQ(path->native(), (r / "agent-scripts/a.rs").native());
    EXPECT_EQ(shown(local(r, read_call("a"))), R"({"name":"a","outcome":"script_read","phase":"file","source":"x"})");
  }
}

TEST_F(ScriptFiles, ReadRefusesWhatIsMissingOrNotText) {
  // A missing script reads as ENOENT; other scripts in the directory make no difference.
  EXPECT_EQ(io_errno(local(root_, read_call("a"))), ENOENT);
  put(script("other"), "x");
  EXPECT_EQ(io_errno(local(root_, read_call("a"))), ENOENT);
  put(script("latin1"), "caf\xe9\n");
  // Sources must be valid UTF-8: a lone byte 0xE9 and a three-byte sequence cut after two bytes
  // both give EILSEQ. The 32,769-byte file exceeds the size limit.
  EXPECT_EQ(io_errno(local(root_, read_call("latin1"))), EILSEQ);
  put(script("cut"), "\xe2\x98");
  EXPECT_EQ(io_errno(local(root_, read_call("cut"))), EILSEQ);
  put(script("over"), std::string(32769, 'x'));
  EXPECT_EQ(shown(local(root_, read_call("over"))), "invalid_input: " + not_a_script);
}

TEST_F(ScriptFiles, ListSkipsEverythingButValidScripts) {
  // Only regular files named with a valid script name plus a lowercase .rs, of at most 32,768
  // bytes, are listed, each with its byte size. The dotted name, the upper-case extension, the
  // empty and dot names, the space, the directory, the symlink to a regular file and the
  // 40,000-byte file are skipped.
  put(script("good"), "12345");
  put(dir() / "notes.txt", "x");
  put(dir() / "a.b.rs", "x");
  put(dir() / "x.RS", "x");
  put(dir() / ".rs", "x");
  put(dir() / "..rs", "x");
  put(dir() / "bad name.rs", "x");
  fs::create_directory(dir() / "x.rs");
  put(root_ / "outside.rs", "x");
  fs::create_symlink(root_ / "outside.rs", dir() / "y.rs");
  put(script("big"), std::string(40000, 'x'));
  put(script("edge"), std::string(32768, 'x'));
  EXPECT_EQ(
      shown(local(root_, list_call())),
      R"({"outcome":"scripts_listed","phase":"file","scripts":[{"bytes":32768,"name":"edge"},{"bytes":5,"name":"good"}],"truncated":false})");
}

TEST_F(ScriptFiles, ListSortsNamesByBytes) {
  // Names sort by byte value: '-' before digits, then upper case, then '_', then lower case, and a
  // name comes before any longer name that starts with it.
  for (const char* name : {"b", "a_b", "Z", "a", "_x", "-a", "B", "a-b", "9", "a-"}) put(script(name), "");
  const auto listed = local(root_, list_call());
  ASSERT_TRUE(listed) << shown(listed);
  std::vector<std::string> names;
  for (const auto& s : (*listed)["scripts"]) names.push_back(s["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"-a", "9", "B", "Z", "_x", "a", "a-", "a-b", "a_b", "b"}));
}

TEST_F(ScriptFiles, ListWithoutTheDirectoryFails) {
  // Listing does not create the directory, unlike a write.
  EXPECT_EQ(io_errno(local(root_, list_call())), ENOENT);
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(ScriptFiles, ListLimits) {
  struct Case {
    int scripts, others;
    std::size_t listed;
    bool truncated;
  };
  // At most 128 scripts are listed and at most 512 directory entries are examined. truncated is
  // set once the 128th script is taken, even when no more follow, or once a 513th entry exists;
  // 512 entries holding 127 scripts are not truncated.
  const Case cases[] = {
      {127, 385, 127, false},  // 512 entries in all
      {127, 0, 127, false},   {128, 0, 128, true}, {129, 0, 128, true}, {0, 512, 0, false}, {0, 513, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.scripts) + " scripts, " + std::to_string(c.others) + " others");
    fs::remove_all(dir());
    fs::create_directories(dir());
    for (int i = 0; i < c.scripts; ++i) put(script("s" + std::to_string(i)), "x");
    for (int i = 0; i < c.others; ++i) put(dir() / ("n" + std::to_string(i) + ".txt"), "x");
    const auto listed = local(root_, list_call());
    ASSERT_TRUE(listed) << shown(listed);
    EXPECT_EQ((*listed)["scripts"].size(), c.listed);
    EXPECT_EQ((*listed)["truncated"], c.truncated);
  }
}

// Only the first 512 entries that the listing yields are examined, whatever else follows.
TEST_F(ScriptFiles, ListExaminesTheFirst512EntriesInListingOrder) {
  // Every sixth entry is a script, 100 in all, mixed among 500 other files.
  for (int i = 0; i < 600; ++i) {
    if (i % 6 == 0)
      put(script("s" + std::to_string(i)), "x");
    else
      put(dir() / ("n" + std::to_string(i) + ".txt"), "x");
  }
  std::vector<std::string> expected;
  // The expected names are rebuilt from readdir's own order, skipping . and .., and keeping
  // scripts found among the first 512 entries only.
  DIR* d = ::opendir(dir().c_str());
  ASSERT_NE(d, nullptr);
  int taken = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (++taken > 512) break;
    if (name.ends_with(".rs")) expected.push_back(name.substr(0, name.size() - 3));
  }
  ::closedir(d);
  std::sort(expected.begin(), expected.end());
  // Fewer than 100 scripts fall in that window, so some were cut by the entry limit and none by
  // the 128-script limit.
  ASSERT_LT(expected.size(), 100u);

  const auto listed = local(root_, list_call());
  ASSERT_TRUE(listed) << shown(listed);
  std::vector<std::string> names;
  for (const auto& s : (*listed)["scripts"]) names.push_back(s["name"]);
  EXPECT_EQ(names, expected);
  // truncated is true because entries beyond the first 512 were never examined.
  EXPECT_EQ((*listed)["truncated"], true);
}

TEST_F(ScriptFiles, OtherToolsAreNoFileOperation) {
  for (const ToolCall& call :
       {ToolCall{Tool::observe, vantorra_mcp::Empty{}}, ToolCall{Tool::run_script, vantorra_mcp::ScriptInput{"a"}}}) {
    // observe and run_script are not file operations. local refuses them with a protocol error and
    // touches nothing on disk.
    EXPECT_EQ(shown(local(root_, call)), "protocol: gateway protocol violation: Not a script file operation");
  }
  EXPECT_FALSE(fs::exists(dir()));
}

}  // namespace
