// Reading the collision document: a streaming SAX handler that builds the map as entries
// arrive, so a file at the limits never exists as a JSON tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "routing_keys.hpp"
#include "vantorra_sdk/routing.hpp"

namespace vantorra_sdk::routing {

namespace {

using error::JsonError;
using Position = std::pair<std::size_t, std::size_t>;

constexpr std::size_t chunk_size = std::size_t{1} << 18;

// The bytes of the document, from memory or read from a file in chunks, with what the lexer
// must not see for itself: the first NUL byte (it would take it for the end of input) and
// a file that turns out longer than the limit.
class Source {
 public:
  explicit Source(std::string_view text) : data_(text.data()), stored_(text.size()) {
    len_ = stored_;
    find_nul(0);
    done_ = true;
    cursor = data_;
  }

  Source(int fd, std::uint64_t limit) : fd_(fd), limit_(limit), buffer_(chunk_size + 1) {
    data_ = buffer_.data();
    refill();
    cursor = data_;
  }

  // The bytes the lexer may read now, [begin, limit).
  const char* begin() const { return data_ + pos_; }
  const char* limit() const { return data_ + len_; }
  // Called with the cursor at the limit: moves on to the next chunk, or reports the end for
  // good.
  bool next_chunk(const char*& p, const char*& limit) {
    pos_ = static_cast<std::size_t>(p - data_);
    if (!refill()) {
      eof_hit_ = true;
      return false;
    }
    p = cursor = data_ + pos_;
    limit = data_ + len_;
    return true;
  }

  // The next byte for the lexer, kept up to date by the iterator.
  const char* cursor = nullptr;
  // Bytes handed to the lexer so far.
  std::uint64_t consumed() const { return base_ + static_cast<std::uint64_t>(cursor - data_); }

  bool eof_hit() const { return eof_hit_; }
  std::optional<std::uint64_t> nul() const { return nul_; }
  int read_errno() const { return read_errno_; }
  bool too_large() const { return too_large_; }

  bool starts_with_bom() const {
    return base_ == 0 && len_ >= 3 && static_cast<unsigned char>(data_[0]) == 0xEF &&
           static_cast<unsigned char>(data_[1]) == 0xBB && static_cast<unsigned char>(data_[2]) == 0xBF;
  }

  // Line and column (both from 1) of the byte at `offset`, which must not lie before the
  // buffer (one byte of the previous chunk is always kept).
  Position position_of(std::uint64_t offset) const {
    if (offset < base_) offset = base_;
    const std::size_t end = static_cast<std::size_t>(offset - base_);
    std::size_t lines = lines_before_;
    std::int64_t last_newline = last_newline_before_;
    for (std::size_t i = 0; i < end; ++i) {
      if (data_[i] == '\n') {
        ++lines;
        last_newline = static_cast<std::int64_t>(base_ + i);
      }
    }
    return {lines + 1, static_cast<std::size_t>(static_cast<std::int64_t>(offset) - last_newline)};
  }

 private:
  bool refill() {
    if (done_) return false;
    // Keep the last byte: the byte before a number's look-ahead may still need a position.
    if (len_ > 0) {
      for (std::size_t i = 0; i + 1 < len_; ++i) {
        if (data_[i] == '\n') {
          ++lines_before_;
          last_newline_before_ = static_cast<std::int64_t>(base_ + i);
        }
      }
      base_ += len_ - 1;
      buffer_[0] = buffer_[len_ - 1];
      pos_ -= len_ - 1;
      len_ = 1;
    }
    const std::size_t start = len_;
    std::size_t got = 0;
    while (got < chunk_size) {
      const std::uint64_t allowed = limit_ + 1 - total_read_;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size - got, allowed));
      const ssize_t n = ::read(fd_, buffer_.data() + start + got, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        read_errno_ = errno;
        done_ = true;
        break;
      }
      if (n == 0) {
        done_ = true;
        break;
      }
      got += static_cast<std::size_t>(n);
      total_read_ += static_cast<std::uint64_t>(n);
      if (total_read_ > limit_) {
        too_large_ = true;
        done_ = true;
        break;
      }
    }
    stored_ = start + got;
    len_ = stored_;
    find_nul(start);
    return pos_ < len_;
  }

  void find_nul(std::size_t from) {
    if (from >= stored_) return;
    if (const void* p = std::memchr(data_ + from, '\0', stored_ - from)) {
      len_ = static_cast<std::size_t>(static_cast<const char*>(p) - data_);
      nul_ = base_ + len_;
      done_ = true;
    }
  }

  const char* data_ = nullptr;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;     // bytes the lexer may see
  std::size_t stored_ = 0;  // bytes in the buffer, a NUL and what follows it included
  std::uint64_t base_ = 0;  // offset of data_[0] in the document
  std::size_t lines_before_ = 0;
  std::int64_t last_newline_before_ = -1;
  bool done_ = false;
  bool eof_hit_ = false;
  std::optional<std::uint64_t> nul_;

  int fd_ = -1;
  std::uint64_t limit_ = 0;
  std::uint64_t total_read_ = 0;
  int read_errno_ = 0;
  bool too_large_ = false;
  std::vector<char> buffer_;
};

// Hands the source to the lexer one byte at a time; equal to the end once the source runs dry.
// It walks the current chunk itself and tells the source where it stands, so that a byte
// costs no more than with a plain pointer.
struct SourceIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  Source* source = nullptr;
  mutable const char* p = nullptr;
  mutable const char* limit = nullptr;

  static SourceIterator first(Source& s) { return SourceIterator{&s, s.begin(), s.limit()}; }

  char operator*() const { return *p; }
  SourceIterator& operator++() {
    source->cursor = ++p;
    return *this;
  }
  SourceIterator operator++(int) {
    SourceIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const SourceIterator&) const { return p == limit && !source->next_chunk(p, limit); }
};

// A value as the lexer reported it, described only when a failure needs the words.
struct Found {
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Real, String, Sequence, Map };
  Kind kind;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  const std::string* text = nullptr;  // a real's lexeme or a string's value
  bool container() const { return kind == Kind::Sequence || kind == Kind::Map; }
};

void append_quoted(std::string& out, const std::string& s) {
  out.push_back('"');
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

std::string describe(const Found& f) {
  switch (f.kind) {
    case Found::Kind::Null: return "null";
    case Found::Kind::Bool: return f.boolean ? "boolean `true`" : "boolean `false`";
    case Found::Kind::Int: return "integer `" + std::to_string(f.integer) + "`";
    case Found::Kind::UInt: return "integer `" + std::to_string(f.unsigned_integer) + "`";
    case Found::Kind::Real: return "floating point `" + *f.text + "`";
    case Found::Kind::String: {
      std::string out = "string ";
      append_quoted(out, *f.text);
      return out;
    }
    case Found::Kind::Sequence: return "sequence";
    case Found::Kind::Map: return "map";
  }
  return "null";
}

// Strips nlohmann's "[json.exception.x.n] " and "parse error at line L, column C: " prefixes.
std::string describe_exception(std::string_view s) {
  if (s.starts_with("[json.exception.")) {
    if (auto close = s.find("] "); close != std::string_view::npos) s.remove_prefix(close + 2);
  }
  if (s.starts_with("parse error")) {
    if (auto colon = s.find(": "); colon != std::string_view::npos) s.remove_prefix(colon + 2);
  }
  return std::string(s);
}

enum ListIndex : std::uint8_t { tiles_list = 0, zones_list = 1, doors_list = 2 };
constexpr std::array<std::string_view, 3> list_keys = {"tiles", "zones", "doors"};
constexpr std::array<std::size_t, 3> arity = {4, 3, 6};
constexpr std::array<std::size_t, 3> entry_limit = {max_tiles, max_zones, max_doors};
constexpr std::array<std::string_view, 3> entry_expected = {
    "an array of length 4", "an array of length 3", "an array of length 6"};

struct PendingDoor {
  std::int32_t plane, x, z, shape, angle;
};

constexpr std::array<std::pair<std::int32_t, std::int32_t>, 5> fixed_doors = {{
    {2924, 9654}, {2927, 9649}, {2931, 9640}, {3108, 3353}, {3109, 3353}}};

bool is_fixed_door(const PendingDoor& d) {
  if (d.plane != 0) return false;
  for (auto [x, z] : fixed_doors)
    if (d.x == x && d.z == z) return true;
  return false;
}

}  // namespace

// Receives the lexer's events and fills the map; the first failure in document order wins.
class Builder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  // `size` is the document's length, which bounds the number of tiles (ten bytes at least each).
  Builder(Source& source, std::uint64_t size) : source_(source) {
    tiles_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size / 10, max_tiles)));
  }

  bool null() { return value(Found{Found::Kind::Null}, false); }
  bool boolean(bool b) {
    Found f{Found::Kind::Bool};
    f.boolean = b;
    return value(f, false);
  }
  bool number_integer(number_integer_t i) {
    Found f{Found::Kind::Int};
    f.integer = i;
    return value(f, true);
  }
  bool number_unsigned(number_unsigned_t u) {
    Found f{Found::Kind::UInt};
    f.unsigned_integer = u;
    return value(f, true);
  }
  bool number_float(number_float_t, const string_t& lexeme) {
    Found f{Found::Kind::Real};
    f.text = &lexeme;
    return value(f, true);
  }
  bool string(string_t& s) {
    Found f{Found::Kind::String};
    f.text = &s;
    return value(f, false);
  }
  bool binary(binary_t&) { return fail("unexpected binary value", false); }
  bool start_object(std::size_t) { return value(Found{Found::Kind::Map}, false); }
  bool start_array(std::size_t) { return value(Found{Found::Kind::Sequence}, false); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }

  bool key(string_t& k) {
    if (skip_depth_ > 0) return true;
    // Only the document itself is an object that is not skipped.
    for (std::size_t i = 0; i < list_keys.size(); ++i) {
      if (k != list_keys[i]) continue;
      if (seen_ & (1u << i)) return fail("duplicate field `" + k + "`", false);
      seen_ |= 1u << i;
      pending_skip_ = false;
      pending_list_ = static_cast<ListIndex>(i);
      return true;
    }
    pending_skip_ = true;
    return true;
  }

  bool parse_error(std::size_t read_total, const std::string&, const nlohmann::detail::exception& ex) {
    // The lexer counts reading the end of input as a byte: past the bytes handed out means
    // that the end was what it stumbled on.
    at_end_failure_ = read_total > source_.consumed();
    const std::uint64_t consumed = source_.consumed();
    error_ = JsonError{describe_exception(ex.what()),
                       consumed == 0 ? Position{1, 0} : source_.position_of(consumed - 1)};
    return false;
  }

  Result<Map> finish(bool parsed) {
    if (source_.read_errno() != 0)
      return unexpected(Error::Io(std::error_code(source_.read_errno(), std::system_category())));
    if (source_.too_large()) return unexpected(Error::Configuration("collision data exceeds 64 MiB"));
    if (auto nul = source_.nul(); nul && (parsed || at_end_failure_))
      return unexpected(Error::Json(JsonError{"unexpected NUL byte", source_.position_of(*nul)}));
    if (error_) return unexpected(Error::Json(std::move(*error_)));
    if (!parsed) return unexpected(Error::Json(JsonError{"invalid JSON text", std::nullopt}));

    for (std::size_t i = 0; i < counts_.size(); ++i)
      if (counts_[i] > entry_limit[i])
        return unexpected(Error::Configuration("collision data exceeds entry limits"));
    if (bad_tile_) return unexpected(Error::Configuration("invalid collision tile"));

    map_.tiles_.build(tiles_);
    tiles_ = {};

    // Present whatever the file says.
    for (std::int32_t x = 2304; x <= 3392; x += 8)
      for (std::int32_t z = 2944; z <= 3584; z += 8) map_.zones_.insert(Map::Cell{0, x, z});

    for (const PendingDoor& d : doors_) {
      map_.doors_.insert_or_assign(Map::Cell{d.plane, d.x, d.z}, Door{d.shape, d.angle});
      if (is_fixed_door(d) || (d.shape != 0 && d.shape != 2)) continue;
      map_.clear_wall(d.plane, d.x, d.z, d.angle);
      if (d.shape == 2) map_.clear_wall(d.plane, d.x, d.z, static_cast<std::int32_t>(second_side(d.angle)));
    }
    return std::move(map_);
  }

 private:
  enum class FrameKind : std::uint8_t { DocumentObject, DocumentArray, List, Entry };
  struct Frame {
    FrameKind kind;
    ListIndex list;
    std::size_t count;  // elements begun so far
  };

  bool value(const Found& f, bool number) {
    if (skip_depth_ > 0) {
      if (f.container()) ++skip_depth_;
      return true;
    }
    if (depth_ == 0) {
      if (f.kind == Found::Kind::Map) return push(FrameKind::DocumentObject, tiles_list);
      if (f.kind == Found::Kind::Sequence) return push(FrameKind::DocumentArray, tiles_list);
      return type_error(f, "struct Data", number);
    }
    Frame& top = stack_[depth_ - 1];
    switch (top.kind) {
      case FrameKind::DocumentObject:
        if (pending_skip_) return skip(f);
        return begin_list(f, pending_list_, number);
      case FrameKind::DocumentArray: {
        const std::size_t i = top.count++;
        if (i >= list_keys.size()) return skip(f);
        return begin_list(f, static_cast<ListIndex>(i), number);
      }
      case FrameKind::List:
        if (f.kind != Found::Kind::Sequence) return type_error(f, entry_expected[top.list], number);
        ++counts_[top.list];
        return push(FrameKind::Entry, top.list);
      case FrameKind::Entry: {
        const std::size_t i = top.count++;
        if (i >= arity[top.list]) return skip(f);
        return integer(f, top.list, i, number);
      }
    }
    return true;
  }

  bool end() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    const Frame top = stack_[--depth_];
    switch (top.kind) {
      case FrameKind::DocumentObject:
        for (std::size_t i = 0; i < list_keys.size(); ++i)
          if (!(seen_ & (1u << i))) return fail("missing field `" + std::string(list_keys[i]) + "`", false);
        return true;
      case FrameKind::DocumentArray:
        if (top.count < list_keys.size())
          return fail("invalid length " + std::to_string(top.count) + ", expected struct Data with 3 elements", false);
        if (top.count > list_keys.size())
          return fail("invalid length " + std::to_string(top.count) + ", expected 3 elements in sequence", false);
        return true;
      case FrameKind::List: return true;
      case FrameKind::Entry: {
        const std::size_t n = arity[top.list];
        if (top.count < n)
          return fail("invalid length " + std::to_string(top.count) + ", expected " + std::string(entry_expected[top.list]),
                      false);
        if (top.count > n)
          return fail("invalid length " + std::to_string(top.count) + ", expected " + std::to_string(n) +
                          " elements in sequence",
                      false);
        commit(top.list);
        return true;
      }
    }
    return true;
  }

  bool push(FrameKind kind, ListIndex list) {
    stack_[depth_++] = Frame{kind, list, 0};
    return true;
  }

  bool skip(const Found& f) {
    if (f.container()) skip_depth_ = 1;
    return true;
  }

  bool begin_list(const Found& f, ListIndex list, bool number) {
    if (f.kind != Found::Kind::Sequence) return type_error(f, "a sequence", number);
    return push(FrameKind::List, list);
  }

  bool integer(const Found& f, ListIndex list, std::size_t i, bool number) {
    const bool wide = list == tiles_list && i == 3;
    const std::string_view expected = wide ? "i64" : "i32";
    std::int64_t v = 0;
    if (f.kind == Found::Kind::Int) {
      v = f.integer;
    } else if (f.kind == Found::Kind::UInt) {
      if (f.unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return value_error(f, expected);
      v = static_cast<std::int64_t>(f.unsigned_integer);
    } else {
      return type_error(f, expected, number);
    }
    if (!wide && !fits_i32(v)) return value_error(f, expected);
    values_[i] = v;
    return true;
  }

  void commit(ListIndex list) {
    const auto& v = values_;
    if (counts_[list] > entry_limit[list]) return;  // the load fails; only the counting goes on
    switch (list) {
      case tiles_list:
        if (bad_tile_) return;
        if (!tile_in_range(v[0], v[1], v[2]) || v[3] < std::numeric_limits<std::int32_t>::min() ||
            v[3] > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
          bad_tile_ = true;
          return;
        }
        tiles_.push_back((std::uint64_t{detail::TileStore::key(v[0], v[1], v[2])} << 32) |
                         static_cast<std::uint32_t>(v[3]));
        return;
      case zones_list:
        map_.zones_.insert(Map::Cell{static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]),
                                     static_cast<std::int32_t>(v[2])});
        return;
      case doors_list:
        doors_.push_back(PendingDoor{static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]),
                                     static_cast<std::int32_t>(v[2]), static_cast<std::int32_t>(v[3]),
                                     static_cast<std::int32_t>(v[4])});
        return;
    }
  }

  bool type_error(const Found& f, std::string_view expected, bool number) {
    return fail("invalid type: " + describe(f) + ", expected " + std::string(expected), number);
  }
  bool value_error(const Found& f, std::string_view expected) {
    return fail("invalid value: " + describe(f) + ", expected " + std::string(expected), true);
  }

  // Records a failure at the last byte of the token just read. A number is only known to
  // have ended once the lexer has read the byte after it.
  bool fail(std::string description, bool number) {
    std::uint64_t last = source_.consumed();
    if (last > 0) --last;
    if (number && !source_.eof_hit() && last > 0) --last;
    error_ = JsonError{std::move(description), source_.position_of(last)};
    return false;
  }

  Source& source_;
  Map map_;
  std::vector<std::uint64_t> tiles_;  // key << 32 | flags, in file order
  std::vector<PendingDoor> doors_;
  std::array<std::size_t, 3> counts_{};
  std::array<std::int64_t, 6> values_{};
  bool bad_tile_ = false;

  std::array<Frame, 3> stack_{};
  std::size_t depth_ = 0;
  std::size_t skip_depth_ = 0;
  unsigned seen_ = 0;
  bool pending_skip_ = false;
  ListIndex pending_list_ = tiles_list;

  std::optional<JsonError> error_;
  bool at_end_failure_ = false;
};

namespace {

Result<Map> read_document(Source& source, std::uint64_t size) {
  // The lexer would skip a byte-order mark silently.
  if (source.starts_with_bom()) return unexpected(Error::Json(JsonError{"expected value", Position{1, 1}}));
  try {
    Builder builder(source, size);
    SourceIterator first = SourceIterator::first(source);
    SourceIterator last = first;
    const bool parsed =
        nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true);
    return builder.finish(parsed);
  } catch (const std::bad_alloc&) {
    return unexpected(Error::Io(std::make_error_code(std::errc::not_enough_memory)));
  }
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<Map> Map::load(const std::filesystem::path& path) {
  // Non-blocking so that a FIFO in its place cannot hang the open; regular files ignore it.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return unexpected(Error::IoFromErrno());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unexpected(Error::IoFromErrno());
  if (S_ISDIR(st.st_mode)) return unexpected(Error::Io(std::make_error_code(std::errc::is_a_directory)));
  if (!S_ISREG(st.st_mode)) return unexpected(Error::Io(std::make_error_code(std::errc::invalid_argument)));
  if (static_cast<std::uint64_t>(st.st_size) > max_file_bytes)
    return unexpected(Error::Configuration("collision data exceeds 64 MiB"));
  Source source(fd.get(), max_file_bytes);
  return read_document(source, static_cast<std::uint64_t>(st.st_size));
}

Result<Map> Map::from_text(std::string_view text) {
  if (text.size() > max_file_bytes) return unexpected(Error::Configuration("collision data exceeds 64 MiB"));
  Source source(text);
  return read_document(source, text.size());
}

}  // namespace vantorra_sdk::routing
