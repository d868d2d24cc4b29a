/*
 * Holds the JSON tree type's out-of-line work and the conversions around it. Parsing feeds
 * read_events into a TreeBuilder, which keeps finished values on stacks until each container
 * closes, and position_of turns the offset of a failure into a line and column. Copying,
 * destruction, comparison, conversion to and from nlohmann::json and writing all walk trees with
 * an explicit list of open containers, so deep nesting does not grow the call stack. Copy and
 * release take the plain recursive path until a thread-local depth reaches 128. The writers emit
 * compact JSON with shortest round-trip reals, and the last part turns a mismatched Value into
 * Reader failures worded by the describe helpers.
 */
#include "vantorra_sdk/json/json.hpp"

#include "vantorra_sdk/detail/json_events.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

namespace vantorra_sdk::json {

// Linear scan in member order, so with repeated keys the first one wins; any value that is not an
// object gives nullptr.
const Value* Value::find(std::string_view key) const {
  if (const Object* obj = as_object())
    for (const auto& [k, v] : *obj)
      if (k == key) return &v;
  return nullptr;
}

namespace {

// The building blocks of a copy of a tree: the dynamic value or a Value as the copy.
void open_array(nlohmann::json& to, std::size_t size) {
  to = nlohmann::json::array();
  to.get_ref<nlohmann::json::array_t&>().reserve(size);
}
// The size goes unused here.
void open_object(nlohmann::json& to, std::size_t) { to = nlohmann::json::object(); }
nlohmann::json& append(nlohmann::json& array) { return array.get_ref<nlohmann::json::array_t&>().emplace_back(); }
// A repeated key comes back to its earlier value, which the later one replaces.
nlohmann::json& add_member(nlohmann::json& object, const std::string& key) { return object[key]; }
// Null and any container type reaching the default arm become null in the dynamic value.
void set_scalar(nlohmann::json& to, const Value& from) {
  switch (from.type()) {
    case Value::Type::Bool: to = *from.as_bool(); break;
    case Value::Type::Int: to = *from.as_int(); break;
    case Value::Type::UInt: to = *from.as_uint(); break;
    case Value::Type::Real: to = *from.as_real(); break;
    case Value::Type::String: to = *from.as_string(); break;
    default: to = nullptr;
  }
}
// A mutable source moves its string out and leaves every other type to the const overload.
void set_scalar(nlohmann::json& to, Value& from) {
  if (std::string* s = from.as_string())
    to = std::move(*s);
  else
    set_scalar(to, static_cast<const Value&>(from));
}

void open_array(Value& to, std::size_t size) {
  to = Value(Array{});
  to.as_array()->reserve(size);
}
void open_object(Value& to, std::size_t size) {
  to = Value(Object{});
  to.as_object()->reserve(size);
}
Value& append(Value& array) { return array.as_array()->emplace_back(); }
// Appends, so repeated keys stay as separate members in their order, unlike the dynamic overload
// where the later value replaces the earlier.
Value& add_member(Value& object, const std::string& key) {
  return object.as_object()->emplace_back(key, Value()).second;
}
void set_scalar(Value& to, const Value& from) { to = from; }

// Copies a tree container by container: each open one keeps its place in the source and its
// copy, so no call nests deeper than one level. A mutable source gives up its strings.
template <class Source, class Target>
void copy_tree(Source& root, Target& out) {
  // One entry per container being filled: its source, the index of the next child to copy, and the
  // copy it fills.
  struct Open {
    Source* from;
    std::size_t next;
    Target* to;
  };
  std::vector<Open> open;
  // Containers are opened at their source size and queued only when they have children; scalars
  // are set at once.
  auto place = [&open](Source& from, Target& to) {
    if (const auto* a = from.as_array()) {
      open_array(to, a->size());
      if (!a->empty()) open.push_back({&from, 0, &to});
    } else if (const auto* o = from.as_object()) {
      open_object(to, o->size());
      if (!o->empty()) open.push_back({&from, 0, &to});
    } else {
      set_scalar(to, from);
    }
  };
  place(root, out);
  // Always works on the innermost open container. A container leaves the list once its index
  // reaches its size, which hands the walk back to its parent.
  while (!open.empty()) {
    Open& top = open.back();
    if (auto* elements = top.from->as_array()) {
      if (top.next == elements->size()) {
        open.pop_back();
        continue;
      }
      // place may push onto open and move its entries, so top is not used again in this step.
      place((*elements)[top.next++], append(*top.to));
    } else {
      auto& members = *top.from->as_object();
      if (top.next == members.size()) {
        open.pop_back();
        continue;
      }
      auto& member = members[top.next++];
      place(member.second, add_member(*top.to, member.first));
    }
  }
}

// Copying and destroying recurse, which costs least, down to this many levels of nesting and
// work from a list of their own below them.
constexpr unsigned recursion_limit = 128;
// Counts the nested copy and release calls now running on this thread.
thread_local unsigned recursion_depth = 0;

// Raises the depth for the lifetime of one call and lowers it on every exit, exceptions included.
class OneLevelDeeper {
 public:
  OneLevelDeeper() { ++recursion_depth; }
  OneLevelDeeper(const OneLevelDeeper&) = delete;
  OneLevelDeeper& operator=(const OneLevelDeeper&) = delete;
  ~OneLevelDeeper() { --recursion_depth; }
};

}  // namespace

// Below the limit the contents are copied directly, and children are copied through this same
// function one level deeper. At the limit the rest of the tree goes through copy_tree, which does
// not nest.
void Value::copy_nested(const Value& other) {
  if (recursion_depth < recursion_limit) {
    OneLevelDeeper deeper;
    data_ = other.data_;
    return;
  }
  copy_tree(other, *this);
}

// Same split as copy_nested: plain release below the limit, and the list-driven teardown at it.
void Value::release_nested() noexcept {
  if (recursion_depth < recursion_limit) {
    OneLevelDeeper deeper;
    data_ = nullptr;
    return;
  }
  // Containers inside this one move to a list and are taken apart from there, one level at a
  // time, so no destructor below meets a nested container.
  std::vector<Value> pending;
  // Moves each non-empty array or object child of v onto pending. Scalars and empty containers
  // stay, since destroying them cannot recurse.
  auto detach = [&pending](Value& v) {
    auto take = [&pending](Value& child) {
      const Array* a = child.as_array();
      const Object* o = child.as_object();
      if ((a != nullptr && !a->empty()) || (o != nullptr && !o->empty())) pending.push_back(std::move(child));
    };
    if (Array* a = v.as_array())
      for (Value& e : *a) take(e);
    else if (Object* o = v.as_object())
      for (auto& m : *o) take(m.second);
  };
  try {
    detach(*this);
    // Each popped container gives up its nested containers before it is destroyed at the end of
    // the step. Example: [[[1]]] at the limit sends the middle array to pending, which then gives
    // up the inner one, which holds only a scalar.
    while (!pending.empty()) {
      Value next = std::move(pending.back());
      pending.pop_back();
      detach(next);
    }
  } catch (const std::bad_alloc&) {
    // Out of memory for the list: what is still nested goes the recursive way.
  }
  // Whatever is still held here, including anything left after a failed allocation, is dropped in
  // one assignment.
  data_ = nullptr;
}

// Compares with a list of pairs rather than recursion. Objects are matched member by member in
// stored order, so the same keys in a different order compare unequal, and a type difference
// anywhere, Int against UInt included, gives false.
bool operator==(const Value& a, const Value& b) {
  // A scalar on the left is compared in one step without the list.
  if (!a.is_container()) return a.data_ == b.data_;
  std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->type() != y->type()) return false;
    if (const Array* xa = x->as_array()) {
      const Array& ya = *y->as_array();
      if (xa->size() != ya.size()) return false;
      for (std::size_t i = 0; i < xa->size(); ++i) pending.emplace_back(&(*xa)[i], &ya[i]);
    } else if (const Object* xo = x->as_object()) {
      const Object& yo = *y->as_object();
      if (xo->size() != yo.size()) return false;
      for (std::size_t i = 0; i < xo->size(); ++i) {
        if ((*xo)[i].first != yo[i].first) return false;
        pending.emplace_back(&(*xo)[i].second, &yo[i].second);
      }
    } else if (x->data_ != y->data_) {
      return false;
    }
  }
  return true;
}

std::pair<std::size_t, std::size_t> position_of(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 0;
  const std::size_t end = offset < text.size() ? offset + 1 : text.size();
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return {line, column};
}

namespace {

// Builds the tree from the reader's events. Finished elements and members wait on two scratch
// stacks until their container closes, so each array or object is allocated once at its final
// size.
class TreeBuilder {
 public:
  bool null() { return put(Value(nullptr)); }
  bool boolean(bool b) { return put(Value(b)); }
  bool integer(std::int64_t i) { return put(Value::integer(i)); }
  bool unsigned_integer(std::uint64_t u) { return put(Value::unsigned_integer(u)); }
  // The number's source text is dropped; only the double goes into the tree.
  bool real(double d, std::string_view) { return put(Value::real(d)); }
  bool string(std::string_view s) { return put(Value(std::string(s))); }
  // Opens a member with a null value. The next put fills it, because put writes into the last
  // member while an object frame is on top.
  bool key(std::string_view k) {
    members_.emplace_back(std::string(k), Value());
    return true;
  }
  bool start_object() {
    // start marks where this container's members begin on the shared stack; deeper containers push
    // and pop above it.
    frames_.push_back({true, members_.size()});
    return true;
  }
  bool start_array() {
    frames_.push_back({false, values_.size()});
    return true;
  }
  bool end_object() {
    // Everything from the frame's start to the top belongs to this object. It is moved out in
    // order and erased, and the finished object goes to its parent through put. Example: in
    // {"a":{"b":1}} the inner close takes only b, and put then fills a.
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(frames_.back().start);
    frames_.pop_back();
    Object o(std::make_move_iterator(first), std::make_move_iterator(members_.end()));
    members_.erase(first, members_.end());
    return put(Value(std::move(o)));
  }
  bool end_array() {
    const auto first = values_.begin() + static_cast<std::ptrdiff_t>(frames_.back().start);
    frames_.pop_back();
    Array a(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
    values_.erase(first, values_.end());
    return put(Value(std::move(a)));
  }

  Value root;

 private:
  struct Frame {
    bool object;
    std::size_t start;
  };

  // With no open frame the value is the document root. Inside an object it fills the member opened
  // by the last key, and inside an array it is pushed as the next element.
  bool put(Value v) {
    if (frames_.empty())
      root = std::move(v);
    else if (frames_.back().object)
      members_.back().second = std::move(v);
    else
      values_.push_back(std::move(v));
    return true;
  }

  std::vector<Frame> frames_;
  std::vector<Value> values_;
  std::vector<Member> members_;
};

}  // namespace

expected<Value, JsonError> parse(std::string_view text, ParseOptions options) {
  // Both are refused with descriptions of their own, whatever comes before or after them.
  if (auto mark = byte_order_mark_failure(text)) return unexpected(std::move(*mark));
  // The first NUL byte anywhere, even inside what would be a string, is reported at its own
  // position.
  if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
    auto offset = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
    return unexpected(JsonError{"control character or NUL byte outside a string", position_of(text, offset)});
  }
  try {
    TreeBuilder builder;
    // The builder never refuses, so every failure has its description.
    if (auto failure = read_events(text, builder, options.max_depth))
      return unexpected(JsonError{failure->description, position_of(text, failure->offset)});
    return std::move(builder.root);
  } catch (const std::bad_alloc&) {
    // An allocation failure anywhere in building gives a message without a computed position.
    return unexpected(JsonError{"out of memory", {}});
  }
}

// ---------------------------------------------------------------------------------------------

nlohmann::json to_dynamic(const Value& value) {
  nlohmann::json out;
  // Duplicate member keys collapse here, and the later value wins.
  copy_tree(value, out);
  return out;
}

nlohmann::json to_dynamic(Value&& value) {
  nlohmann::json out;
  // The non-const source lets copy_tree move string contents out of value instead of copying them.
  copy_tree(value, out);
  return out;
}

Value from_dynamic(const nlohmann::json& root) {
  using T = nlohmann::json::value_t;
  // Same scheme as copy_tree, with a dynamic iterator in place of an index.
  struct Open {
    const nlohmann::json* from;
    nlohmann::json::const_iterator next;
    Value* to;
  };
  std::vector<Open> open;
  // Scalars are set and the lambda returns. Arrays and objects leave the switch to be opened, and
  // are queued only when non-empty. Types with no case become null.
  auto place = [&open](const nlohmann::json& from, Value& to) {
    switch (from.type()) {
      case T::boolean: to = Value(from.get<bool>()); return;
      case T::number_integer: to = Value::integer(from.get<std::int64_t>()); return;
      case T::number_unsigned: to = Value::unsigned_integer(from.get<std::uint64_t>()); return;
      case T::number_float: to = Value::real(from.get<double>()); return;
      case T::string: to = Value(from.get_ref<const std::string&>()); return;
      case T::array: open_array(to, from.size()); break;
      case T::object: open_object(to, from.size()); break;
      default: to = Value(nullptr); return;
    }
    if (!from.empty()) open.push_back({&from, from.begin(), &to});
  };
  Value out;
  place(root, out);
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == top.from->end()) {
      open.pop_back();
      continue;
    }
    const auto it = top.next++;
    if (top.from->is_array())
      place(*it, append(*top.to));
    else
      place(it.value(), add_member(*top.to, it.key()));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  return utf8::sequence_length(s.data() + i, s.data() + s.size());
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy the longest run that needs no escape in one go.
    std::size_t run = i;
    while (run < s.size()) {
      auto c = static_cast<unsigned char>(s[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    // The run reached the end of s, so there is nothing left to escape.
    if (i >= s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t len = utf8_sequence(s, i);
      if (len == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(s.data() + i, len);
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(hex_digits[c >> 4]);
        out.push_back(hex_digits[c & 0xF]);
    }
    ++i;
  }
  out.push_back('"');
}

void write_real(std::string& out, double value) {
  // Infinities and NaN have no JSON form, so they are written as null.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Shortest digits that read back to the same double, laid out as decimal where the
  // exponent is small and with ".0" on whole values.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  bool negative = false;
  if (!sci.empty() && sci[0] == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  // from_chars does not take a leading plus sign, so it is skipped; a minus sign is read as part
  // of the number.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (negative) out.push_back('-');
  // Zero is written as 0.0, and negative zero keeps its sign as -0.0.
  if (digits == "0") {
    out += "0.0";
    return;
  }
  const int length = static_cast<int>(digits.size());
  const int point = exp10 + 1;  // digits before the decimal point
  // Examples: 100 comes out of to_chars as 1e+02, with digits 1 and point 3, giving 100.0. 1234.5
  // has digits 12345 and point 4, giving 1234.5. 1e20 has point 21, past 16, and gives 1e20.
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    // The written exponent, point - 1, has neither a plus sign nor leading zeros.
    out += std::to_string(point - 1);
  }
}

std::string format_real(double value) {
  std::string out;
  write_real(out, value);
  return out;
}

namespace {

void write_scalar(std::string& out, const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case T::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    case T::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case T::number_float: write_real(out, value.get<double>()); break;
    case T::string: write_string(out, value.get_ref<const std::string&>()); break;
    // Null and any type with no case are written as null.
    default: out += "null";
  }
}

void write_scalar(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::Type::Bool: out += *value.as_bool() ? "true" : "false"; break;
    case Value::Type::Int: out += std::to_string(*value.as_int()); break;
    case Value::Type::UInt: out += std::to_string(*value.as_uint()); break;
    case Value::Type::Real: write_real(out, *value.as_real()); break;
    case Value::Type::String: write_string(out, *value.as_string()); break;
    default: out += "null";
  }
}

}  // namespace

// Both writers keep the containers still open on a list of their own rather than on the stack.
void write(std::string& out, const nlohmann::json& root) {
  // An open container and the iterator of its next child.
  struct Open {
    const nlohmann::json* container;
    nlohmann::json::const_iterator next;
  };
  std::vector<Open> open;
  const nlohmann::json* value = &root;
  // Each pass writes one scalar or a container's opening bracket, then finds the next value to
  // write.
  while (value != nullptr) {
    if (value->is_array() || value->is_object()) {
      out.push_back(value->is_array() ? '[' : '{');
      open.push_back({value, value->begin()});
    } else {
      write_scalar(out, *value);
    }
    // The next value to write, after the containers that end before it.
    value = nullptr;
    while (value == nullptr && !open.empty()) {
      Open& top = open.back();
      const bool array = top.container->is_array();
      if (top.next == top.container->end()) {
        out.push_back(array ? ']' : '}');
        open.pop_back();
        continue;
      }
      // A comma goes before every child except the first of its container.
      if (top.next != top.container->begin()) out.push_back(',');
      const auto it = top.next++;
      if (!array) {
        write_string(out, it.key());
        out.push_back(':');
      }
      value = &it.value();
    }
  }
}

std::string write(const nlohmann::json& value) {
  std::string out;
  write(out, value);
  return out;
}

// Same walk over a Value tree, keyed by index. Members are written in stored order, repeated keys
// included.
void write(std::string& out, const Value& root) {
  struct Open {
    const Value* container;
    std::size_t next;
  };
  std::vector<Open> open;
  const Value* value = &root;
  while (value != nullptr) {
    if (value->as_array() != nullptr || value->as_object() != nullptr) {
      out.push_back(value->as_array() != nullptr ? '[' : '{');
      open.push_back({value, 0});
    } else {
      write_scalar(out, *value);
    }
    value = nullptr;
    while (value == nullptr && !open.empty()) {
      Open& top = open.back();
      const Array* elements = top.container->as_array();
      const std::size_t size = elements != nullptr ? elements->size() : top.container->as_object()->size();
      if (top.next == size) {
        out.push_back(elements != nullptr ? ']' : '}');
        open.pop_back();
        continue;
      }
      if (top.next > 0) out.push_back(',');
      const std::size_t i = top.next++;
      if (elements != nullptr) {
        value = &(*elements)[i];
      } else {
        const Member& member = (*top.container->as_object())[i];
        write_string(out, member.first);
        out.push_back(':');
        value = &member.second;
      }
    }
  }
}

// Writes a comma before every member except the first, then the quoted key and a colon.
void ObjectWriter::key(std::string_view k) {
  if (!first_) out_.push_back(',');
  first_ = false;
  write_string(out_, k);
  out_.push_back(':');
}
ObjectWriter& ObjectWriter::member(std::string_view k, const nlohmann::json& value) {
  key(k);
  write(out_, value);
  return *this;
}
ObjectWriter& ObjectWriter::member(std::string_view k, std::string_view text) {
  key(k);
  write_string(out_, text);
  return *this;
}
ObjectWriter& ObjectWriter::member(std::string_view k, bool value) {
  key(k);
  out_ += value ? "true" : "false";
  return *this;
}
ObjectWriter& ObjectWriter::member(std::string_view k, std::int64_t value) {
  key(k);
  out_ += std::to_string(value);
  return *this;
}
ObjectWriter& ObjectWriter::member(std::string_view k, std::uint64_t value) {
  key(k);
  out_ += std::to_string(value);
  return *this;
}
// Hands back the buffer just after the colon; the caller appends the member's value as raw JSON
// text.
std::string& ObjectWriter::member_raw(std::string_view k) {
  key(k);
  return out_;
}
// Only the first call writes the closing brace; later calls do nothing.
void ObjectWriter::close() {
  if (closed_) return;
  closed_ = true;
  out_.push_back('}');
}

// ---------------------------------------------------------------------------------------------

std::string describe_found(const Value& value) {
  // Fills a Found from the value and lets describe word it. Strings show their contents,
  // containers only their kind.
  Found found{Found::Kind::Null};
  // Holds the formatted real so the text that found is set from stays alive until describe
  // returns.
  std::string real;
  switch (value.type()) {
    case Value::Type::Null: break;
    case Value::Type::Bool:
      found.kind = Found::Kind::Bool;
      found.boolean = *value.as_bool();
      break;
    case Value::Type::Int:
      found.kind = Found::Kind::Int;
      found.integer = *value.as_int();
      break;
    case Value::Type::UInt:
      found.kind = Found::Kind::UInt;
      found.unsigned_integer = *value.as_uint();
      break;
    case Value::Type::Real:
      // The tree keeps the number, not its text: it is shown in its shortest form.
      found.kind = Found::Kind::Real;
      real = format_real(*value.as_real());
      found.text = real;
      break;
    case Value::Type::String:
      found.kind = Found::Kind::String;
      found.text = *value.as_string();
      break;
    case Value::Type::Array: found.kind = Found::Kind::Sequence; break;
    case Value::Type::Object: found.kind = Found::Kind::Map; break;
  }
  return describe(found);
}

// Each fail_ helper returns whatever r.fail gives back for the built message.
bool fail_type(Reader& r, const Value& found, std::string_view expected) {
  return r.fail(invalid_type(describe_found(found), expected));
}
bool fail_value(Reader& r, const Value& found, std::string_view expected) {
  return r.fail(invalid_value(describe_found(found), expected));
}
bool fail_length(Reader& r, std::size_t n, std::string_view expected) { return r.fail(invalid_length(n, expected)); }
bool fail_too_long(Reader& r, std::size_t total, std::size_t fields) {
  // Example: 5 elements where 3 fit give invalid length 5, expected 3 elements in sequence, or
  // expected fewer elements in array under FewerElements.
  if (r.regime.too_long == TooLong::FewerElements) return fail_length(r, total, "fewer elements in array");
  return fail_length(r, total, in_sequence_phrase(fields));
}

// Accepts an Int as is and a UInt up to INT64_MAX. A larger UInt, such as 2^63, is refused as an
// invalid value, and anything else as an invalid type.
bool read_i64(const Value& v, std::int64_t& out, Reader& r, std::string_view expected) {
  if (auto* i = v.as_int()) return out = *i, true;
  if (auto* u = v.as_uint()) {
    if (*u > static_cast<std::uint64_t>(INT64_MAX)) return fail_value(r, v, expected);
    out = static_cast<std::int64_t>(*u);
    return true;
  }
  return fail_type(r, v, expected);
}

// Only a UInt is accepted. Any value held as Int is refused as an invalid value, so Int -1 gives
// invalid value: integer `-1`, expected followed by the given text.
bool read_u64(const Value& v, std::uint64_t& out, Reader& r, std::string_view expected) {
  if (auto* u = v.as_uint()) return out = *u, true;
  if (v.as_int()) return fail_value(r, v, expected);
  return fail_type(r, v, expected);
}

}  // namespace vantorra_sdk::json
