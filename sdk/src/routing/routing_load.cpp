// Reading the collision document: a handler on the JSON reader's events builds the map as
// entries arrive, so a file at the limits never exists as a JSON tree.
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "routing_keys.hpp"
#include "vantorra_sdk/account/files.hpp"
#include "vantorra_sdk/detail/json_events.hpp"
#include "vantorra_sdk/json/failures.hpp"
#include "vantorra_sdk/routing/routing.hpp"

namespace vantorra_sdk::routing {

namespace {

using error::JsonError;
using json::Found;
using Position = std::pair<std::size_t, std::size_t>;

// Memory the kernel may back with huge pages: faulting in tens of MiB four KiB at a time
// costs as much as reading them. Rounded up to whole huge pages.
constexpr std::size_t huge_page = std::size_t{2} << 20;
std::size_t huge_round_up(std::size_t n) { return (n + huge_page - 1) / huge_page * huge_page; }
void* map_huge(std::size_t bytes) {
  void* p = ::mmap(nullptr, huge_round_up(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  ::madvise(p, huge_round_up(bytes), MADV_HUGEPAGE);
  return p;
}
void unmap_huge(void* p, std::size_t bytes) { ::munmap(p, huge_round_up(bytes)); }

// For the large vectors of the loader; small ones come from the heap as usual.
template <class T>
struct HugePages {
  using value_type = T;
  HugePages() = default;
  template <class U>
  HugePages(const HugePages<U>&) {}
  T* allocate(std::size_t n) {
    if (n * sizeof(T) < huge_page) return std::allocator<T>().allocate(n);
    return static_cast<T*>(map_huge(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) {
    if (n * sizeof(T) < huge_page) return std::allocator<T>().deallocate(p, n);
    unmap_huge(p, n * sizeof(T));
  }
  friend bool operator==(const HugePages&, const HugePages&) { return true; }
};

// Line and column (both from 1) of the byte at `offset`; a newline byte still counts to the
// line it ends. An offset at the end names the last byte, and an empty text gives column 0.
Position position_at(std::string_view text, std::size_t offset) {
  if (text.empty()) return {1, 0};
  offset = std::min(offset, text.size() - 1);
  std::size_t lines = 0;
  std::size_t line_start = 0;
  const char* p = text.data();
  const char* const end = text.data() + offset;
  while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
    ++lines;
    p = static_cast<const char*>(nl) + 1;
    line_start = static_cast<std::size_t>(p - text.data());
  }
  return {lines + 1, offset - line_start + 1};
}

enum ListIndex : std::uint8_t { tiles_list = 0, zones_list = 1, doors_list = 2 };
constexpr std::array<std::string_view, 3> list_keys = {"tiles", "zones", "doors"};
constexpr std::array<std::size_t, 3> arity = {4, 3, 6};
constexpr std::array<std::size_t, 3> entry_limit = {max_tiles, max_zones, max_doors};
constexpr std::array<std::string_view, 3> entry_expected = {"an array of length 4", "an array of length 3",
                                                            "an array of length 6"};

struct PendingDoor {
  std::int32_t plane, x, z, shape, angle;
};

constexpr std::array<std::pair<std::int32_t, std::int32_t>, 5> fixed_doors = {
    {{2924, 9654}, {2927, 9649}, {2931, 9640}, {3108, 3353}, {3109, 3353}}};

bool is_fixed_door(const PendingDoor& d) {
  if (d.plane != 0) return false;
  for (auto [x, z] : fixed_doors)
    if (d.x == x && d.z == z) return true;
  return false;
}

}  // namespace

// Receives the reader's events and fills the map; the first failure in document order wins.
class Builder {
 public:
  // `size` is the document's length, which bounds the number of tiles (ten bytes at least each).
  explicit Builder(std::uint64_t size) {
    tiles_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size / 10, max_tiles)));
  }

  bool null() { return value(Found{Found::Kind::Null}); }
  bool boolean(bool b) {
    Found f{Found::Kind::Bool};
    f.boolean = b;
    return value(f);
  }
  bool integer(std::int64_t i) {
    if (entry_value(i)) return true;
    Found f{Found::Kind::Int};
    f.integer = i;
    return value(f);
  }
  bool unsigned_integer(std::uint64_t u) {
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
        entry_value(static_cast<std::int64_t>(u)))
      return true;
    Found f{Found::Kind::UInt};
    f.unsigned_integer = u;
    return value(f);
  }
  bool real(double, std::string_view lexeme) {
    Found f{Found::Kind::Real};
    f.text = lexeme;
    return value(f);
  }
  bool string(std::string_view s) {
    Found f{Found::Kind::String};
    f.text = s;
    return value(f);
  }
  bool start_object() { return value(Found{Found::Kind::Map}); }
  bool start_array() {
    // The common case first: an entry begins.
    if (skip_depth_ == 0 && depth_ > 0 && stack_[depth_ - 1].kind == FrameKind::List) {
      const ListIndex list = stack_[depth_ - 1].list;
      ++counts_[list];
      return push(FrameKind::Entry, list);
    }
    return value(Found{Found::Kind::Sequence});
  }
  bool end_object() { return end(); }
  bool end_array() {
    if (skip_depth_ == 0 && stack_[depth_ - 1].kind == FrameKind::Entry &&
        stack_[depth_ - 1].count == arity[stack_[depth_ - 1].list]) {
      --depth_;
      commit(stack_[depth_].list);
      return true;
    }
    return end();
  }

  bool key(std::string_view k) {
    if (skip_depth_ > 0) return true;
    // Only the document itself is an object that is not skipped.
    for (std::size_t i = 0; i < list_keys.size(); ++i) {
      if (k != list_keys[i]) continue;
      if (seen_ & (1u << i)) return fail(json::duplicate_field_text(k));
      seen_ |= 1u << i;
      pending_skip_ = false;
      pending_list_ = static_cast<ListIndex>(i);
      return true;
    }
    pending_skip_ = true;
    return true;
  }

  // Reads the whole document; the text is not needed afterwards.
  std::optional<JsonError> read(std::string_view text) {
    // Neither is JSON text, and both are named for what they are.
    if (auto mark = json::byte_order_mark_failure(text)) return mark;
    const auto failure = json::read_events(text, *this);
    if (!failure) return std::nullopt;
    using Kind = json::EventFailure::Kind;
    // The reader stops at the first NUL, which no JSON text holds, and reports a syntax fault
    // there exactly when the text before the NUL reads or runs out where the NUL stands; only
    // then does the NUL count.
    if (failure->kind == Kind::Syntax && failure->offset < text.size() && text[failure->offset] == '\0')
      return JsonError{"unexpected NUL byte", position_at(text, failure->offset)};
    const Position at = position_at(text, failure->offset);
    switch (failure->kind) {
      case Kind::Handler: return JsonError{std::move(error_), at};
      case Kind::Overflow:
        return JsonError{"number overflow parsing '" +
                             std::string(text.substr(failure->token, failure->offset + 1 - failure->token)) + "'",
                         at};
      case Kind::Syntax:
      case Kind::Depth: break;
    }
    return JsonError{failure->description, at};
  }

  Result<Map> finish() {
    for (std::size_t i = 0; i < counts_.size(); ++i)
      if (counts_[i] > entry_limit[i]) return unexpected(Error::Configuration("collision data exceeds entry limits"));
    if (bad_tile_) return unexpected(Error::Configuration("invalid collision tile"));

    map_.tiles_.build(tiles_);
    tiles_ = decltype(tiles_){};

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

  // The common case: an integer of an entry that is in range. Anything else takes the long way.
  bool entry_value(std::int64_t v) {
    if (skip_depth_ > 0 || depth_ == 0) return false;
    Frame& top = stack_[depth_ - 1];
    if (top.kind != FrameKind::Entry || top.count >= arity[top.list]) return false;
    if (!(top.list == tiles_list && top.count == 3) && !fits_i32(v)) return false;
    values_[top.count++] = v;
    return true;
  }

  bool value(const Found& f) {
    if (skip_depth_ > 0) {
      if (f.container()) ++skip_depth_;
      return true;
    }
    if (depth_ == 0) {
      if (f.kind == Found::Kind::Map) return push(FrameKind::DocumentObject, tiles_list);
      if (f.kind == Found::Kind::Sequence) return push(FrameKind::DocumentArray, tiles_list);
      return type_error(f, "struct Data");
    }
    Frame& top = stack_[depth_ - 1];
    switch (top.kind) {
      case FrameKind::DocumentObject:
        if (pending_skip_) return skip(f);
        return begin_list(f, pending_list_);
      case FrameKind::DocumentArray: {
        const std::size_t i = top.count++;
        if (i >= list_keys.size()) return skip(f);
        return begin_list(f, static_cast<ListIndex>(i));
      }
      case FrameKind::List:
        if (f.kind != Found::Kind::Sequence) return type_error(f, entry_expected[top.list]);
        ++counts_[top.list];
        return push(FrameKind::Entry, top.list);
      case FrameKind::Entry: {
        const std::size_t i = top.count++;
        if (i >= arity[top.list]) return skip(f);
        return integer(f, top.list, i);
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
          if (!(seen_ & (1u << i))) return fail(json::missing_field_text(list_keys[i]));
        return true;
      case FrameKind::DocumentArray:
        if (top.count < list_keys.size())
          return fail(json::invalid_length(top.count, json::length_phrase("Data", list_keys.size())));
        if (top.count > list_keys.size())
          return fail(json::invalid_length(top.count, json::in_sequence_phrase(list_keys.size())));
        return true;
      case FrameKind::List: return true;
      case FrameKind::Entry: {
        const std::size_t n = arity[top.list];
        if (top.count < n) return fail(json::invalid_length(top.count, entry_expected[top.list]));
        if (top.count > n) return fail(json::invalid_length(top.count, json::in_sequence_phrase(n)));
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

  bool begin_list(const Found& f, ListIndex list) {
    if (f.kind != Found::Kind::Sequence) return type_error(f, "a sequence");
    return push(FrameKind::List, list);
  }

  bool integer(const Found& f, ListIndex list, std::size_t i) {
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
      return type_error(f, expected);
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

  // A real is shown as the document wrote it.
  bool type_error(const Found& f, std::string_view expected) {
    return fail(json::invalid_type(json::describe(f), expected));
  }
  bool value_error(const Found& f, std::string_view expected) {
    return fail(json::invalid_value(json::describe(f), expected));
  }

  // The reader names the place: the last byte of the token just reported.
  bool fail(std::string description) {
    error_ = std::move(description);
    return false;
  }

  Map map_;
  std::vector<std::uint64_t, HugePages<std::uint64_t>> tiles_;  // key << 32 | flags, in file order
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

  std::string error_;
};

namespace {

// Room for the whole file.
class FileBuffer {
 public:
  FileBuffer() = default;
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;
  ~FileBuffer() { release(); }

  char* allocate(std::size_t capacity) {
    release();
    data_ = static_cast<char*>(map_huge(capacity));
    capacity_ = capacity;
    return data_;
  }
  char* data() const { return data_; }
  void release() {
    if (data_ != nullptr) unmap_huge(data_, capacity_);
    data_ = nullptr;
  }

 private:
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
};

}  // namespace

Result<Map> Map::load(const std::filesystem::path& path) {
  try {
    FileBuffer buffer;
    auto got = files::read_limited(path, static_cast<std::size_t>(max_file_bytes),
                                   [&buffer](std::size_t capacity) { return buffer.allocate(capacity); });
    if (!got) return unexpected(std::move(got.error()));
    if (got->over_limit) return unexpected(Error::Configuration("collision data exceeds 64 MiB"));
    Builder builder(got->size);
    if (auto failure = builder.read(std::string_view(buffer.data(), got->size)))
      return unexpected(Error::Json(std::move(*failure)));
    // The bytes go before the tile store is built, which keeps the peak down.
    buffer.release();
    return builder.finish();
  } catch (const std::bad_alloc&) {
    return unexpected(Error::Io(std::make_error_code(std::errc::not_enough_memory)));
  }
}

Result<Map> Map::from_text(std::string_view text) {
  if (text.size() > max_file_bytes) return unexpected(Error::Configuration("collision data exceeds 64 MiB"));
  try {
    Builder builder(text.size());
    if (auto failure = builder.read(text)) return unexpected(Error::Json(std::move(*failure)));
    return builder.finish();
  } catch (const std::bad_alloc&) {
    return unexpected(Error::Io(std::make_error_code(std::errc::not_enough_memory)));
  }
}

}  // namespace vantorra_sdk::routing
