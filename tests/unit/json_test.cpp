/*
 * Exercises the SDK's JSON layer in four parts. The writer makes compact text with sorted keys for
 * dynamic values, fixed escape rules, and reals that read back to the same bits. The lossless
 * parser builds a json::Value that keeps member order, repeated keys and the int, unsigned and
 * real kinds. The event reader calls handler methods in document order and can be stopped by the
 * handler or by a depth limit. The typed-record reader is driven by RecordTraits specialisations
 * under two regimes. Parser tests check a tree by writing it back, so the writer's output is the
 * reference.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "vantorra_sdk/detail/json_events.hpp"
#include "vantorra_sdk/json/json.hpp"

namespace {
namespace json = vantorra_sdk::json;
using nlohmann::json_literals::operator""_json;

// ---------------------------------------------------------------------------------------------
// Writer

TEST(JsonWriter, CompactSortedAndEscaped) {
  // One row: a dynamic value and the exact text the writer must give for it.
  struct Case {
    nlohmann::json value;
    std::string_view text;
  };
  nlohmann::json control = std::string("\x01\x1f\x7f\b\t\n\f\r", 8);
  // Keys sort by byte value, so "B" comes before "a". "/" and non-ASCII text pass unescaped, and
  // malformed UTF-8 is replaced rather than copied. Integer extremes print exactly. Integral reals
  // keep ".0" up to 1e15 and switch to an exponent from 1e16 on. Infinity and NaN become null.
  const Case cases[] = {
      {R"({"b":1,"a":[true,false,null],"B":"x"})"_json, R"({"B":"x","a":[true,false,null],"b":1})"},
      {R"({"inventory":1,"inGame":2,"modalOpen":3,"modalInterface":4})"_json,
       R"({"inGame":2,"inventory":1,"modalInterface":4,"modalOpen":3})"},
      {nlohmann::json("quote\" back\\ slash/ é ✓"), R"("quote\" back\\ slash/ é ✓")"},
      {control, R"("\u0001\u001f)"
                "\x7f"
                R"(\b\t\n\f\r")"},
      {nlohmann::json(std::string("bad \xff\xc3 end")), "\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\""},
      {nlohmann::json(std::string("cut \xe2\x9c")), "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {nlohmann::json(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808"},
      {nlohmann::json(std::uint64_t{18446744073709551615ULL}), "18446744073709551615"},
      {nlohmann::json(3.0), "3.0"},
      {nlohmann::json(-0.0), "-0.0"},
      {nlohmann::json(0.1), "0.1"},
      {nlohmann::json(1.5e-7), "1.5e-7"},
      {nlohmann::json(0.0001), "0.0001"},
      {nlohmann::json(1e15), "1000000000000000.0"},
      {nlohmann::json(1e16), "1e16"},
      {nlohmann::json(1e17), "1e17"},
      {nlohmann::json(123456.789), "123456.789"},
      {nlohmann::json(1.7976931348623157e308), "1.7976931348623157e308"},
      {nlohmann::json(5e-324), "5e-324"},
      {nlohmann::json(std::numeric_limits<double>::infinity()), "null"},
      {nlohmann::json(std::nan("")), "null"},
      {nlohmann::json::object(), "{}"},
      {nlohmann::json::array(), "[]"},
  };
  // The expected text is streamed as a label, so a failure shows which row broke.
  for (const auto& c : cases) EXPECT_EQ(json::write(c.value), c.text) << c.text;
}

TEST(JsonWriter, RealsReadBackToTheSameBits) {
  // A fixed seed makes the 20000 samples the same on every run.
  std::mt19937_64 rng(20261215);
  for (int i = 0; i < 20000; ++i) {
    // Random 64-bit patterns reinterpreted as doubles reach subnormals, negatives and extreme
    // exponents. Non-finite ones are skipped, since the writer turns them into null.
    double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    std::string text = json::format_real(d);
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed) << text;
    ASSERT_NE(parsed->as_real(), nullptr) << text;
    // Bit patterns are compared instead of doubles, so -0.0 written as 0.0 would be caught.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*parsed->as_real()), std::bit_cast<std::uint64_t>(d)) << text;
  }
}

// Unlike the dynamic writer, ObjectWriter emits members in the order of the calls.
TEST(JsonWriter, ObjectWriterKeepsTheOrderGiven) {
  std::string out;
  {
    // out is read only after this scope ends, and by then the expected text is complete with its
    // closing brace.
    json::ObjectWriter w(out);
    w.member("type", "sdk_action").member("actionId", "rust-1").member("count", std::int64_t{-2});
    // A nested dynamic value still gets sorted keys: "z","a" comes out as "a","z".
    w.member("action", R"({"z":1,"a":2})"_json);
  }
  EXPECT_EQ(out, R"({"type":"sdk_action","actionId":"rust-1","count":-2,"action":{"a":2,"z":1}})");
}

// ---------------------------------------------------------------------------------------------
// Lossless parse

TEST(JsonParse, KeepsOrderDuplicatesAndNumberKinds) {
  // Key "b" appears twice. 1 must read as unsigned, -1 as signed, 1.0 and 1e3 as reals, and one
  // past the u64 maximum falls back to a real.
  auto v = json::parse(R"( {"b":1,"a":-1,"b":18446744073709551615,"r":1.0,"e":1e3,"big":18446744073709551616} )");
  ASSERT_TRUE(v);
  const json::Object& o = *v->as_object();
  ASSERT_EQ(o.size(), 6u);
  EXPECT_EQ(o[0].first, "b");
  EXPECT_EQ(o[2].first, "b");
  // A non-negative integer is kept as unsigned even when it is small.
  EXPECT_EQ(*o[0].second.as_uint(), 1u);
  EXPECT_EQ(*o[1].second.as_int(), -1);
  EXPECT_EQ(*o[2].second.as_uint(), 18446744073709551615ULL);
  EXPECT_NE(o[3].second.as_real(), nullptr);
  EXPECT_NE(o[4].second.as_real(), nullptr);
  EXPECT_NE(o[5].second.as_real(), nullptr);
}

TEST(JsonParse, RefusesWhatIsNotExactlyOneJsonText) {
  // A failing input, the start of its description, and the 1-based line and column reported.
  struct Case {
    std::string text;
    std::string_view description_starts;
    std::size_t line, column;
  };
  // 127 nested arrays parse but 128 fail, which marks the default depth limit; the failure points
  // at column 128, the 128th bracket.
  const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  ASSERT_TRUE(json::parse(deep_ok));
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", "expected value", 1, 1},
      {"{} x", "syntax error", 1, 4},
      {std::string("{}\0", 3), "control character", 1, 3},
      {"{\"a\":1,}", "syntax error", 1, 8},
      {"\"\xff\"", "syntax error", 1, 2},
      {R"("\ud800")", "syntax error", 1, 8},
      {"1e400", "number overflow", 1, 5},
      {"\n  tru", "syntax error", 2, 5},
      {"\v{}", "syntax error", 1, 1},
      {too_deep, "recursion limit exceeded", 1, 128},
      {"", "syntax error", 1, 0},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    // starts_with is used because a description may go on past the part under test.
    EXPECT_TRUE(r.error().description.starts_with(c.description_starts)) << c.text << " -> " << r.error().description;
    ASSERT_TRUE(r.error().position.has_value()) << c.text;
    EXPECT_EQ(r.error().position->first, c.line) << c.text;
    // The label shows message(), so a wrong column can be compared with the formatted text.
    EXPECT_EQ(r.error().position->second, c.column) << c.text << " -> " << r.error().message();
  }
}

TEST(JsonParse, EscapesNumbersAndLiterals) {
  struct Case {
    std::string_view text;
    std::string_view written;  // the tree written back; empty when the text must fail
  };
  const Case cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {R"("\u0041\u00e9\u2713\ud83d\ude00")", "\"A\u00e9\u2713\U0001F600\""},
      {R"("\u0000")", R"("\u0000")"},
      {"\"\xF0\x9F\x98\x80 \xE2\x9C\x93\"", "\"\U0001F600 \u2713\""},
      {R"(["\ude00"])", ""},
      {R"(["\ud83dx"])", ""},
      {R"(["\ud83d\u0041"])", ""},
      {R"(["\u12g4"])", ""},
      {R"(["\x"])", ""},
      {"\"tab\there\"", ""},
      {"\"\xC0\x80\"", ""},
      {"\"\xED\xA0\x80\"", ""},
      {"\"\xF4\x90\x80\x80\"", ""},
      {"\"\xE2\x9C\"", ""},
      {R"("open)", ""},
      {"[0,-0,-1,9223372036854775807,-9223372036854775808,18446744073709551615]",
       "[0,0,-1,9223372036854775807,-9223372036854775808,18446744073709551615]"},
      {"[-9223372036854775809,18446744073709551616,-0.0,1E2,1e+2,2.5e-1]",
       "[-9.223372036854776e18,1.8446744073709552e19,-0.0,100.0,100.0,0.25]"},
      {"01", ""},
      {"-", ""},
      {"1.", ""},
      {".5", ""},
      {"+1", ""},
      {"1e", ""},
      {"1e+", ""},
      {"-x", ""},
      {"[true,false,null]", "[true,false,null]"},
      {"nul", ""},
      {"trUe", ""},
      {"[1 2]", ""},
      {R"({"a" 1})", ""},
      {R"({1:2})", ""},
      {R"({"a":1)", ""},
      {"[1,]", ""},
      {"[", ""},
      {"]", ""},
      {" { \"a\" : [ ] , \"b\" : { } } ", R"({"a":[],"b":{}})"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    // An empty expected text marks a row that must fail; every valid row writes something
    // non-empty, so nothing is lost by this.
    if (c.written.empty()) {
      EXPECT_FALSE(v) << c.text;
      continue;
    }
    // The streamed v.error() is evaluated only if the assertion fails, so it is never called on a
    // success.
    ASSERT_TRUE(v) << c.text << " -> " << v.error().message();
    std::string out;
    json::write(out, *v);
    EXPECT_EQ(out, c.written) << c.text;
  }
  // Nested containers of every shape keep their members and elements.
  auto v = json::parse(R"({"a":[{"b":[1,[2,{"c":[]}]],"d":{}},3],"e":[[[]]],"f":{"g":{"h":null}}})");
  ASSERT_TRUE(v);
  std::string out;
  json::write(out, *v);
  EXPECT_EQ(out, R"({"a":[{"b":[1,[2,{"c":[]}]],"d":{}},3],"e":[[[]]],"f":{"g":{"h":null}}})");
}

TEST(JsonParse, UnderflowReadsAsZeroAndWhitespaceIsAllowed) {
  // All four whitespace bytes are accepted around the value; 1e-400 underflows to 0.0, while 1e400
  // fails.
  auto v = json::parse(" \t\r\n1e-400\n");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->as_real(), 0.0);
}

TEST(JsonParse, RoundTripThroughTheWriterIsStable) {
  const std::string text = R"({"a":[1,-2,3.5,"x\u0001y",{"k":null}],"b":true})";
  auto v = json::parse(text);
  ASSERT_TRUE(v);
  std::string out;
  json::write(out, *v);
  EXPECT_EQ(out, text);
  EXPECT_EQ(json::write(json::to_dynamic(*v)), text);
}

// Nesting as deep as a caller lets the parser go: writing, both conversions, copying, comparing
// and destroying the tree use a bounded stack.
TEST(JsonTree, DeepNestingNeedsNoDeepStack) {
  // 100000 levels alternate between arrays and objects, far past the parser's default limit.
  constexpr std::size_t depth = 100000;
  std::string text;
  // Even levels open "[1," and odd ones open an object with "a":true before key "k". With a depth
  // of 2 the text is [1,{"a":true,"k":null}].
  for (std::size_t i = 0; i < depth; ++i) text += i % 2 == 0 ? "[1," : R"({"a":true,"k":)";
  text += "null";
  for (std::size_t i = depth; i-- > 0;) text += i % 2 == 0 ? "]" : "}";
  // A depth limit of the size_t maximum lifts the default limit that rejects 128 levels.
  const json::ParseOptions unbounded{std::numeric_limits<std::size_t>::max()};
  auto tree = json::parse(text, unbounded);
  ASSERT_TRUE(tree) << tree.error().message();
  std::string written;
  json::write(written, *tree);
  // Writing back gives the same text because "a" already sorts before "k".
  EXPECT_EQ(written, text);

  nlohmann::json dynamic = json::to_dynamic(*tree);
  EXPECT_EQ(json::write(dynamic), text);
  EXPECT_TRUE(json::from_dynamic(dynamic) == *tree);

  json::Value copy = *tree;
  EXPECT_TRUE(copy == *tree);
  // A tree that differs only at the bottom.
  nlohmann::json* innermost = &dynamic;
  while (innermost->is_structured()) innermost = innermost->is_array() ? &innermost->back() : &(*innermost)["k"];
  *innermost = 0;
  const json::Value other = json::from_dynamic(dynamic);
  EXPECT_FALSE(other == *tree);
  // Assigning over an existing deep tree also exercises freeing the old one.
  copy = other;
  EXPECT_TRUE(copy == other);
  EXPECT_EQ(json::write(json::to_dynamic(std::move(copy))), json::write(dynamic));
}

TEST(JsonTree, EqualityKeepsKindsOrderAndRepeatedKeys) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // Equality is strict: 1 differs from 1.0, [[]] from [{}], member order matters, and a repeated
  // key counts as a member.
  const Case cases[] = {
      {R"([1,{"a":[],"b":"x"}])", R"([1,{"a":[],"b":"x"}])", true},
      {"1", "1.0", false},
      {"[[1],[2]]", "[[1],[3]]", false},
      {"[[]]", "[{}]", false},
      {"[1,2]", "[1]", false},
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", false},
      {R"({"a":1,"a":1})", R"({"a":1})", false},
      {R"({"a":1})", R"({"b":1})", false},
  };
  for (const auto& c : cases) {
    auto a = json::parse(c.a);
    auto b = json::parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(*a == *b, c.equal) << c.a << " == " << c.b;
    // Both directions are checked so that a one-sided comparison would show.
    EXPECT_EQ(*b == *a, c.equal) << c.b << " == " << c.a;
  }
}

// ---------------------------------------------------------------------------------------------
// Events

// Writes down every event; refuses the one numbered `stop_at` (from 0).
struct EventLog {
  // Events as space-separated tokens, such as u12345 for an unsigned or k'key' for a key.
  std::string log;
  std::size_t events = 0;
  std::size_t stop_at = std::numeric_limits<std::size_t>::max();

  // Each event is logged, even the refused one, and counted. The call returns false only for event
  // number stop_at; with stop_at 1, event 0 passes and event 1 is refused.
  bool note(std::string e) {
    if (!log.empty()) log.push_back(' ');
    log += e;
    return events++ != stop_at;
  }
  bool null() { return note("null"); }
  bool boolean(bool b) { return note(b ? "true" : "false"); }
  bool integer(std::int64_t i) { return note("i" + std::to_string(i)); }
  bool unsigned_integer(std::uint64_t u) { return note("u" + std::to_string(u)); }
  // Both the parsed value and the raw lexeme are logged, so a row can show "1.50" read as 1.5.
  bool real(double d, std::string_view lexeme) {
    return note("r" + json::format_real(d) + "'" + std::string(lexeme) + "'");
  }
  bool string(std::string_view s) { return note("s'" + std::string(s) + "'"); }
  bool key(std::string_view k) { return note("k'" + std::string(k) + "'"); }
  bool start_object() { return note("{"); }
  bool end_object() { return note("}"); }
  bool start_array() { return note("["); }
  bool end_array() { return note("]"); }
};

TEST(JsonEvents, ReportValuesInDocumentOrderWithTheirNumberKinds) {
  struct Case {
    std::string_view text;
    std::string_view events;
  };
  // Rows: -0 is reported as integer 0, non-negative integers as unsigned, and integers out of
  // range as reals that keep their lexeme. The escaped key comes out decoded, an empty key is
  // reported, and raw UTF-8 text passes through unchanged.
  const Case cases[] = {
      {"[0,-0,-1,18446744073709551615,-9223372036854775808]",
       "[ u0 i0 i-1 u18446744073709551615 i-9223372036854775808 ]"},
      {"[18446744073709551616,-9223372036854775809,1.50,2E1,-0.0]",
       "[ r1.8446744073709552e19'18446744073709551616' r-9.223372036854776e18'-9223372036854775809' r1.5'1.50' "
       "r20.0'2E1' r-0.0'-0.0' ]"},
      {R"({"a\u0062":"x\ny","":{},"c":[[],null,true,false]})",
       "{ k'ab' s'x\ny' k'' { } k'c' [ [ ] null true false ] }"},
      {" \"\xE2\x9C\x93\" ", "s'\xE2\x9C\x93'"},
  };
  for (const auto& c : cases) {
    EventLog log;
    // read_events gives an empty optional on success and an EventFailure when reading stops.
    EXPECT_FALSE(json::read_events(c.text, log)) << c.text;
    EXPECT_EQ(log.log, c.events) << c.text;
  }
  // No depth limit unless one is given.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EventLog log;
  EXPECT_FALSE(json::read_events(deep, log));
  // Without a limit, 100000 levels give 200000 events: one start and one end for each level.
  EXPECT_EQ(log.events, 200000u);
  // The same log is reused; its stop_at is never reached, so only the limit of 3 can stop this
  // read. It fails on the fourth bracket, at offset 3.
  auto limited = json::read_events(deep, log, 3);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->kind, json::EventFailure::Kind::Depth);
  EXPECT_EQ(limited->offset, 3u);
}

TEST(JsonEvents, AHandlerStopsTheReadingAtTheTokenItRefused) {
  // Keys are reported at their closing quote, before the colon is looked at; the failure names
  // the refused token's first and last bytes.
  const std::string_view text = R"({"key" :[12345, "str", true, {}]})";
  struct Case {
    std::size_t stop_at;
    std::string_view events;
    std::size_t token, offset;
  };
  // Events are numbered 0 "{", 1 key, 2 "[", 3 12345, 4 "str", 5 true, 6 "{", 7 "}", 8 "]", 9 "}".
  // Refusing event 1 names bytes 1 to 5, the quotes around key, and refusing 12345 names bytes 9
  // to 13.
  const Case cases[] = {
      {0, "{", 0, 0},
      {1, "{ k'key'", 1, 5},
      {3, "{ k'key' [ u12345", 9, 13},
      {4, "{ k'key' [ u12345 s'str'", 16, 20},
      {5, "{ k'key' [ u12345 s'str' true", 23, 26},
      {7, "{ k'key' [ u12345 s'str' true { }", 30, 30},
      {9, "{ k'key' [ u12345 s'str' true { } ] }", 32, 32},
  };
  for (const auto& c : cases) {
    EventLog log;
    log.stop_at = c.stop_at;
    auto failure = json::read_events(text, log);
    ASSERT_TRUE(failure) << c.stop_at;
    EXPECT_EQ(failure->kind, json::EventFailure::Kind::Handler) << c.stop_at;
    EXPECT_EQ(log.log, c.events) << c.stop_at;
    EXPECT_EQ(failure->token, c.token) << c.stop_at;
    EXPECT_EQ(failure->offset, c.offset) << c.stop_at;
  }
  // A syntax fault after the refused token is never reached.
  EventLog log;
  // Refusing event 1, the integer 1, stops the read before the missing comma and bracket are seen,
  // so the kind is Handler and not a syntax failure.
  log.stop_at = 1;
  auto failure = json::read_events("[1 2", log);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, json::EventFailure::Kind::Handler);
}

// ---------------------------------------------------------------------------------------------
// Typed-record reader

struct Inner {
  std::string text;
  std::int32_t op = 0;
};
// The defaults matter: small's 7 is kept when the field is absent, since its presence is Default.
struct Sample {
  std::vector<Inner> list;
  std::int64_t tick = 0;
  std::optional<std::uint64_t> revision;
  bool flag = false;
  std::optional<Inner> inner;
  std::int32_t small = 7;
};
struct Walk {
  std::int32_t x = 0;
  std::int32_t z = 0;
  std::int32_t tolerance = 2;
};
struct Component {
  std::int32_t component_id = 0;
  std::optional<std::int32_t> option_index;
  std::int32_t slot = 0;
};
// body is a fixed array of 7, which the reader requires to have exactly that length.
struct Design {
  bool male = false;
  std::array<std::int32_t, 7> body{};
};
struct Empty {};
}  // namespace

// Fields with no Presence are required, as the "missing field `opIndex`" row shows. The order of
// the fields is also the order of the array form.
template <>
struct vantorra_sdk::json::RecordTraits<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr std::array fields{json::field<&Inner::text>("text"), json::field<&Inner::op>("opIndex")};
};
template <>
struct vantorra_sdk::json::RecordTraits<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr std::array fields{
      json::field<&Sample::list>("list", json::Presence::Default),
      json::field<&Sample::tick>("tick"),
      json::field<&Sample::revision>("revision", json::Presence::Optional),
      json::field<&Sample::flag>("flag"),
      json::field<&Sample::inner>("inner", json::Presence::Optional),
      json::field<&Sample::small>("small", json::Presence::Default),
  };
};
template <>
struct vantorra_sdk::json::RecordTraits<Walk> {
  static constexpr std::string_view name = "Walk";
  static constexpr std::array fields{json::field<&Walk::x>("x"), json::field<&Walk::z>("z"),
                                     json::field<&Walk::tolerance>("tolerance", json::Presence::Default)};
};
template <>
struct vantorra_sdk::json::RecordTraits<Component> {
  // Messages use this name, not the C++ type name.
  static constexpr std::string_view name = "ComponentInput";
  static constexpr std::array fields{json::field<&Component::component_id>("component_id"),
                                     json::field<&Component::option_index>("option_index", json::Presence::Optional),
                                     json::field<&Component::slot>("slot", json::Presence::Default)};
};
template <>
struct vantorra_sdk::json::RecordTraits<Design> {
  static constexpr std::string_view name = "DesignInput";
  static constexpr std::array fields{json::field<&Design::male>("male"), json::field<&Design::body>("body")};
};
template <>
struct vantorra_sdk::json::RecordTraits<Empty> {
  static constexpr std::string_view name = "Empty";
  // The element type is spelled out because an empty brace list gives class template argument
  // deduction nothing to deduce from.
  static constexpr std::array<json::Field<Empty>, 0> fields{};
};

namespace {

// Folds both stages into one string: "parse: " and a message for bad text, "ok" on success, or the
// record reader's message.
template <class T>
std::string failure_of(std::string_view text, json::Regime regime) {
  auto v = json::parse(text);
  if (!v) return "parse: " + v.error().message();
  auto r = json::read<T>(*v, regime);
  return r ? std::string("ok") : r.error().message();
}

TEST(JsonRecords, GatewayRegimeRules) {
  const auto g = json::gateway_regime;
  struct Case {
    std::string_view text;
    std::string_view result;
  };
  // Gateway rows: unknown keys, even deeply nested ones or "Tick", are skipped. A repeated key
  // fails even when the second value has the wrong type. A real or string is never taken as an
  // integer, and ranges are checked per type. Null satisfies Optional fields, and arrays may stand
  // for records.
  const Case cases[] = {
      {R"({"tick":1,"flag":true})", "ok"},
      {R"({"flag":true,"other":{"deep":[1,{"x":null}]},"tick":1,"Tick":"skipped"})", "ok"},
      {R"({"flag":true})", "missing field `tick`"},
      {R"({"q":1})", "missing field `tick`"},
      {R"({"tick":1,"tick":2,"flag":true})", "duplicate field `tick`"},
      {R"({"tick":1,"flag":true,"tick":"x"})", "duplicate field `tick`"},
      {R"({"tick":1.0,"flag":true})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"tick":"5","flag":true})", "invalid type: string \"5\", expected i64"},
      {R"({"tick":9223372036854775808,"flag":true})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"tick":-5,"flag":true,"revision":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"tick":1,"flag":true,"revision":18446744073709551615})", "ok"},
      {R"({"tick":1,"flag":true,"revision":null,"inner":null})", "ok"},
      {R"({"tick":1,"flag":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"tick":1,"flag":true,"list":null})", "invalid type: null, expected a sequence"},
      {R"({"tick":1,"flag":true,"list":[{"text":"a"}]})", "missing field `opIndex`"},
      {R"({"tick":1,"flag":true,"small":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"tick":1,"flag":true,"inner":5})", "invalid type: integer `5`, expected struct Inner"},
      {R"({"tick":1,"flag":true,"inner":["t",3]})", "ok"},
      {R"({"tick":1,"flag":true,"inner":["t"]})", "invalid length 1, expected struct Inner with 2 elements"},
      {R"({"tick":1,"flag":true,"inner":["t",3,4]})", "invalid length 3, expected 2 elements in sequence"},
      {R"([[],1,null,true])", "invalid length 4, expected struct Sample with 6 elements"},
      {R"([[],1,null,true,null])", "ok"},
      {R"([[],1])", "invalid length 2, expected struct Sample with 6 elements"},
      {R"([])", "invalid length 1, expected struct Sample with 6 elements"},
      {R"([null,1,null,true,null])", "invalid type: null, expected a sequence"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of<Sample>(c.text, g), c.result) << c.text;
}

TEST(JsonRecords, ArgumentRegimeRules) {
  const auto a = json::argument_regime;
  // fewer keeps UnknownKeys::Fail but picks the FewerElements wording for arrays that are too
  // long, as the last rows contrast with a.
  const auto fewer = json::Regime{json::UnknownKeys::Fail, json::TooLong::FewerElements};
  struct Case {
    std::string_view text;
    std::string_view walk;
  };
  const Case walk_cases[] = {
      {R"({"x":3222,"z":3218})", "ok"},
      {R"({"x":3222,"z":3218,"tolerance":null})", "invalid type: null, expected i32"},
      {R"({"x":1,"y":2,"z":3})", "unknown field `y`, expected one of `x`, `z`, `tolerance`"},
      {R"({"x":1})", "missing field `z`"},
      {R"({"x":1,"q":2})", "unknown field `q`, expected one of `x`, `z`, `tolerance`"},
      {R"({"z":true,"x":1.5})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"x":-2147483648,"z":0})", "ok"},
      {R"([3222,3218])", "ok"},
      {R"([3222])", "invalid length 1, expected struct Walk with 3 elements"},
      {R"([1,2,3,4])", "invalid length 4, expected 3 elements in sequence"},
      {R"(null)", "invalid type: null, expected struct Walk"},
  };
  for (const auto& c : walk_cases) {
    // Tool arguments come through the dynamic value, which sorts keys.
    auto dyn = nlohmann::json::parse(c.text);
    // from_dynamic sees the keys sorted, so x is checked before z and the error names 1.5 rather
    // than z's true.
    auto r = json::read<Walk>(json::from_dynamic(dyn), a);
    EXPECT_EQ(r ? std::string("ok") : r.error().message(), c.walk) << c.text;
  }
  // One element is too few, because the Optional option_index cannot be dropped from the array
  // form. Two are enough, because the trailing Default slot can.
  EXPECT_EQ(failure_of<Component>("[5]", a), "invalid length 1, expected struct ComponentInput with 3 elements");
  EXPECT_EQ(failure_of<Component>("[5,null]", a), "ok");
  // Null for a Default field is a type error; only an absent key takes the default.
  EXPECT_EQ(failure_of<Component>(R"({"component_id":5,"slot":null})", a), "invalid type: null, expected i32");
  EXPECT_EQ(failure_of<Empty>(R"({"verbose":true})", a), "unknown field `verbose`, there are no fields");
  EXPECT_EQ(failure_of<Empty>("[0]", a), "invalid length 1, expected 0 elements in sequence");
  EXPECT_EQ(failure_of<Empty>("[0]", fewer), "invalid length 1, expected fewer elements in array");
  EXPECT_EQ(failure_of<Empty>("null", a), "invalid type: null, expected struct Empty");
  EXPECT_EQ(failure_of<Design>(R"({"male":true,"body":[1,2,3,4,5,6]})", a),
            "invalid length 6, expected an array of length 7");
  EXPECT_EQ(failure_of<Design>(R"({"male":true,"body":[1,2,3,4,5,6,7,8]})", a),
            "invalid length 8, expected 7 elements in sequence");
  EXPECT_EQ(failure_of<Design>(R"({"male":true,"body":[1,2,3,4,5,6,7,8]})", fewer),
            "invalid length 8, expected fewer elements in array");
  EXPECT_EQ(failure_of<Design>(R"({"male":true,"body":{}})", a), "invalid type: map, expected an array of length 7");
}

TEST(JsonRecords, ReadValuesAndWriteEveryField) {
  // The inner keys come in reverse order of its fields and are still matched by name.
  auto v = json::parse(R"({"tick":-5,"flag":false,"inner":{"opIndex":2,"text":"open"}})");
  ASSERT_TRUE(v);
  auto s = json::read<Sample>(*v);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->tick, -5);
  EXPECT_EQ(s->small, 7);
  ASSERT_TRUE(s->inner);
  EXPECT_EQ(s->inner->text, "open");
  // Every field is written, absent Optional ones as null, and the text comes out with sorted keys
  // rather than in field order.
  EXPECT_EQ(json::write(json::write_record(*s)),
            R"({"flag":false,"inner":{"opIndex":2,"text":"open"},"list":[],"revision":null,"small":7,"tick":-5})");
}

}  // namespace
