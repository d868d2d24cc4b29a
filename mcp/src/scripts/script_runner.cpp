/*
 * Saves, reads and lists Rust script sources in the agent-scripts directory under a data root, and
 * dispatches a ToolCall to one of these three operations. script_path is the check that the read,
 * the listing and any existing target of a write go through: the name rule, a regular file within
 * the size limit, a directory that is not a symbolic link, and a canonical parent equal to the
 * canonical directory. write_script puts new text into a private temporary file, syncs it and
 * moves it into place by rename or hard link, so the target name never shows a partly written
 * script.
 */
#include "scripts/script_runner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "os/files.hpp"
#include "vantorra_sdk/account/files.hpp"
#include "vantorra_sdk/json/utf8.hpp"

namespace vantorra_mcp::script_runner {

namespace fs = std::filesystem;
using nlohmann::json;
using vantorra_sdk::Result;
using vantorra_sdk::unexpected;

namespace {

constexpr std::string_view not_a_script = "Script must be a regular .rs file of at most 32 KiB in agent-scripts";
constexpr std::string_view linked_directory = "agent-scripts must not be a symlink";
constexpr std::string_view escaped = "Script escaped agent-scripts";
constexpr std::string_view exists = "Script exists; read it and set overwrite=true to replace it";

Error invalid(std::string_view text) { return Error::InvalidInput(std::string(text)); }
Error last_io() { return Error::IoFromErrno(); }

fs::path scripts_dir(const fs::path& root) { return root / "agent-scripts"; }
// No check of its own: every caller runs valid_script_name before building a path.
fs::path joined_path(const fs::path& root, std::string_view name) {
  return scripts_dir(root) / (std::string(name) + ".rs");
}

// The directory's own entry must not be a symbolic link: a link could lead the scripts anywhere.
Result<void> directory_not_linked(const fs::path& dir) {
  // lstat, unlike stat, reports the link itself, so a symbolic link to a real directory is caught.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return unexpected(last_io());
  if (S_ISLNK(st.st_mode)) return unexpected(invalid(linked_directory));
  return {};
}

// Fills the temporary file, makes it durable and puts it at the target: by rename when the
// target may be replaced, by hard link otherwise, which fails when a file appeared there meanwhile.
Result<void> fill_and_place(int fd, const fs::path& temp, const fs::path& target, std::string_view source,
                            bool overwrite, bool& renamed) {
  // The mode must not depend on the process's umask.
  if (::fchmod(fd, 0600) != 0) return unexpected(last_io());
  if (!files::write_all(fd, source)) return unexpected(last_io());
  // Synced before the rename or link, so the target name never points at data not yet on disk.
  if (::fsync(fd) != 0) return unexpected(last_io());
  if (overwrite) {
    if (::rename(temp.c_str(), target.c_str()) != 0) return unexpected(last_io());
    renamed = true;
  } else if (::link(temp.c_str(), target.c_str()) != 0) {
    return unexpected(last_io());
  }
  return {};
}

ToolResult write_script(const fs::path& root, const ScriptSource& input) {
  if (!valid_script_name(input.name)) return unexpected(invalid(script_name_rule));
  const fs::path dir = scripts_dir(root);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return unexpected(Error::Io(ec));
  if (auto plain = directory_not_linked(dir); !plain) return unexpected(plain.error());

  const fs::path target = joined_path(root, input.name);
  struct stat existing {};
  // stat follows links, so a dangling link at the target counts as absent here. Without overwrite,
  // the later link still fails because the name is taken.
  if (::stat(target.c_str(), &existing) == 0) {
    // An existing target is refused when it is no valid script, whatever overwrite says.
    if (auto valid = script_path(root, input.name); !valid) return unexpected(valid.error());
    if (!input.overwrite) return unexpected(Error::Precondition(std::string(exists)));
  }

  // The dot and the process id make a name that fails the listing's .rs filter and differs from
  // another process's temporary file for the same script. O_EXCL refuses a leftover of the same
  // name.
  const fs::path temp = dir / ("." + input.name + "." + std::to_string(::getpid()) + ".tmp");
  files::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return unexpected(last_io());
  bool renamed = false;
  auto placed = fill_and_place(fd.get(), temp, target, input.source, input.overwrite, renamed);
  // Only this attempt created the file, so it is this attempt's to remove.
  if (!renamed) ::unlink(temp.c_str());
  if (!placed) return unexpected(placed.error());

  json out = json::object();
  out["bytes"] = static_cast<std::uint64_t>(input.source.size());
  out["compiled"] = false;
  out["name"] = input.name;
  out["outcome"] = "script_saved";
  out["phase"] = "file";
  return out;
}

ToolResult read_script(const fs::path& root, const ScriptName& input) {
  auto path = script_path(root, input.name);
  if (!path) return unexpected(path.error());
  auto read = vantorra_sdk::files::read_limited(*path, max_script_bytes);
  if (!read) return unexpected(read.error());
  // Grown past the limit since it was checked: still no valid script.
  if (read->over_limit) return unexpected(invalid(not_a_script));
  // Invalid UTF-8 is refused as an I/O error with EILSEQ rather than replaced, so any source
  // returned is the file's exact bytes.
  if (!vantorra_sdk::utf8::valid(read->bytes))
    return unexpected(Error::Io(std::error_code(EILSEQ, std::system_category())));

  json out = json::object();
  out["name"] = input.name;
  out["outcome"] = "script_read";
  out["phase"] = "file";
  out["source"] = std::move(read->bytes);
  return out;
}

// Closes the directory stream on every way out of list_scripts, the error returns inside its loop
// included.
class Dir {
 public:
  explicit Dir(DIR* d) : d_(d) {}
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir() {
    if (d_ != nullptr) ::closedir(d_);
  }
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

ToolResult list_scripts(const fs::path& root) {
  const fs::path dir = scripts_dir(root);
  Dir listing(::opendir(dir.c_str()));
  if (listing.get() == nullptr) return unexpected(last_io());

  struct Listed {
    std::string name;
    std::uint64_t bytes;
  };
  std::vector<Listed> scripts;
  std::size_t taken = 0;
  bool truncated = false;
  // errno is cleared before each readdir because a null return means either the end of the
  // directory or an error, and only errno tells them apart.
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return unexpected(last_io());
      break;
    }
    const std::string_view file = entry->d_name;
    if (file == "." || file == "..") continue;
    // taken counts every entry except . and .., script or not, so max_listed_entries unrelated
    // files stop the listing as truncated even if no script was seen.
    if (taken == max_listed_entries) {
      truncated = true;
      break;
    }
    ++taken;
    // Only "<stem>.rs" with a stem of its own; the name rule then sorts out every other stem.
    if (file.size() <= 3 || !file.ends_with(".rs")) continue;
    const std::string_view stem = file.substr(0, file.size() - 3);
    // Entries that fail script_path, such as links, oversized files or names outside the rule, are
    // left out silently.
    auto path = script_path(root, stem);
    if (!path) continue;
    struct stat st {};
    // A stat failure here fails the whole listing, unlike the silent skip above.
    if (::stat(path->c_str(), &st) != 0) return unexpected(last_io());
    scripts.push_back({std::string(stem), static_cast<std::uint64_t>(st.st_size)});
    if (scripts.size() == max_listed_scripts) break;
  }
  // Reaching max_listed_scripts marks the listing truncated even when that script was the
  // directory's last entry.
  if (scripts.size() == max_listed_scripts) truncated = true;
  // Sorting comes after collection, so when the listing is truncated, which scripts appear depends
  // on readdir order and not on name.
  std::sort(scripts.begin(), scripts.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });

  json listed = json::array();
  for (auto& s : scripts) {
    json item = json::object();
    item["bytes"] = s.bytes;
    item["name"] = std::move(s.name);
    listed.push_back(std::move(item));
  }
  json out = json::object();
  out["outcome"] = "scripts_listed";
  out["phase"] = "file";
  out["scripts"] = std::move(listed);
  out["truncated"] = truncated;
  return out;
}

}  // namespace

// The checks run in order: the name rule, the file's own lstat (a symbolic link is not a regular
// file, so a linked script is refused), the size against max_script_bytes, the directory, then the
// canonical paths.
Result<fs::path> script_path(const fs::path& root, std::string_view name) {
  if (!valid_script_name(name)) return unexpected(invalid(script_name_rule));
  fs::path path = joined_path(root, name);
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) return unexpected(last_io());
  if (!S_ISREG(own.st_mode) || static_cast<std::uintmax_t>(own.st_size) > max_script_bytes)
    return unexpected(invalid(not_a_script));
  const fs::path dir = scripts_dir(root);
  if (auto plain = directory_not_linked(dir); !plain) return unexpected(plain.error());

  std::error_code ec;
  // Canonical paths resolve every link and dot component above agent-scripts too, so the
  // comparison still holds when the data root itself is reached through a link.
  const fs::path canonical_dir = fs::canonical(dir, ec);
  if (ec) return unexpected(Error::Io(ec));
  const fs::path canonical_file = fs::canonical(path, ec);
  if (ec) return unexpected(Error::Io(ec));
  // Paths compare component by component; the root alone has no parent.
  if (canonical_file == canonical_file.root_path() || canonical_file.parent_path() != canonical_dir)
    return unexpected(invalid(escaped));
  return path;
}

// Only the three file tools are handled here; any other tool gives a protocol error.
ToolResult local(const fs::path& root, const ToolCall& call) {
  switch (call.tool) {
    case Tool::write_script: return write_script(root, call.args<ScriptSource>());
    case Tool::read_script: return read_script(root, call.args<ScriptName>());
    case Tool::list_scripts: return list_scripts(root);
    default: return unexpected(Error::Protocol("Not a script file operation"));
  }
}

}  // namespace vantorra_mcp::script_runner
