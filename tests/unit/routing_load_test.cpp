// Reading the collision file: the document rules, the value and entry limits, the file itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "collision_doc.hpp"
#include "vantorra_sdk/routing/routing.hpp"

namespace {

using test_support::CollisionDoc;
using vantorra_sdk::Error;
using vantorra_sdk::routing::Map;
namespace fs = std::filesystem;

// 34 bytes long. Faults just after it are therefore reported at column 35 or later.
constexpr const char* empty_doc = R"({"tiles":[],"zones":[],"doors":[]})";

struct Failure {
  Error::Kind kind;
  std::string message;
  // Set only when the error carries JSON source information, that is, a line and column. Other
  // errors leave it empty.
  std::optional<std::pair<std::size_t, std::size_t>> position;
};

std::optional<Failure> failure_of(const vantorra_sdk::Result<Map>& r) {
  if (r) return std::nullopt;
  Failure f{r.error().kind(), r.error().message(), std::nullopt};
  if (auto* j = r.error().json_source()) f.position = j->position;
  return f;
}

struct JsonCase {
  const char* what;
  std::string text;
  std::string description;
  std::size_t line;
  std::size_t column;
};

// Expects each case to fail as a Json error whose message is the description followed by " at line
// L column C".
void expect_json_failures(const std::vector<JsonCase>& cases) {
  for (const auto& c : cases) {
    auto f = failure_of(Map::from_text(c.text));
    ASSERT_TRUE(f) << c.what;
    EXPECT_EQ(f->kind, Error::Kind::Json) << c.what << ": " << f->message;
    EXPECT_EQ(f->message, "invalid JSON: " + c.description + " at line " + std::to_string(c.line) + " column " +
                              std::to_string(c.column))
        << c.what;
  }
}

TEST(CollisionDocument, TheDocumentAndItsThreeKeys) {
  // Positions point at the byte where the fault is found. For example, a missing field is reported
  // at the closing brace, so the 23-byte document without tiles gives column 23.
  expect_json_failures({
      {"a number", "5", "invalid type: integer `5`, expected struct Data", 1, 1},
      {"a string", R"(  "x")", "invalid type: string \"x\", expected struct Data", 1, 5},
      {"null", "null", "invalid type: null, expected struct Data", 1, 4},
      {"empty object", "{}", "missing field `tiles`", 1, 2},
      {"missing tiles named first", R"({"zones":[],"doors":[]})", "missing field `tiles`", 1, 23},
      {"missing zones", R"({"doors":[],"tiles":[]})", "missing field `zones`", 1, 23},
      {"missing doors", R"({"tiles":[],"zones":[]})", "missing field `doors`", 1, 23},
      {"keys are case-sensitive", R"({"Tiles":[],"tiles ":[],"zones":[],"doors":[]})", "missing field `tiles`", 1, 46},
      {"repeated key, before its value is looked at", R"({"tiles":[],"tiles":{)", "duplicate field `tiles`", 1, 19},
      {"repeated key after all three", R"({"tiles":[],"zones":[],"doors":[],"zones":5})", "duplicate field `zones`", 1,
       41},
      {"escapes are resolved before comparing", R"({"tiles":[],"zones":[],"doors":[],"\u0074iles":[]})",
       "duplicate field `tiles`", 1, 46},
      {"a list that is an object", R"({"tiles":{},"zones":[],"doors":[]})", "invalid type: map, expected a sequence", 1,
       10},
      {"a list that is null", R"({"tiles":[],"zones":null,"doors":[]})", "invalid type: null, expected a sequence", 1,
       24},
      {"array form too short", "[[],[]]", "invalid length 2, expected struct Data with 3 elements", 1, 7},
      {"array form empty", "[]", "invalid length 0, expected struct Data with 3 elements", 1, 2},
      {"array form too long", R"([[],[],[],{"a":[1]},2])", "invalid length 5, expected 3 elements in sequence", 1, 22},
      {"array form with a wrong list", "[[],5,[]]", "invalid type: integer `5`, expected a sequence", 1, 5},
  });
}

TEST(CollisionDocument, EntriesAreArraysOfExactlyTheirIntegers) {
  // A tile entry holds four values, plane, x, z and flags. The flags value is read as i64 and the
  // other three as i32. Zones hold three values and doors six, all read as i32.
  auto tiles = [](std::string entry) { return R"({"tiles":[)" + entry + R"(],"zones":[],"doors":[]})"; };
  auto doors = [](std::string entry) { return R"({"tiles":[],"zones":[],"doors":[)" + entry + "]}"; };
  // Columns below count from the entry's first byte, which is the 11th (tiles) or 33rd (doors).
  expect_json_failures({
      {"entry not an array", tiles("5"), "invalid type: integer `5`, expected an array of length 4", 1, 11},
      {"entry an object", tiles(R"({"plane":0})"), "invalid type: map, expected an array of length 4", 1, 11},
      {"tile too short", tiles("[0,1,2]"), "invalid length 3, expected an array of length 4", 1, 17},
      {"tile too long", tiles("[0,1,2,3,[4],5]"), "invalid length 6, expected 4 elements in sequence", 1, 25},
      {"a type fault comes before the length", tiles("[0,true,2,3,4]"), "invalid type: boolean `true`, expected i32", 1,
       17},
      {"fraction", tiles("[0,1.0,2,3]"), "invalid type: floating point `1.0`, expected i32", 1, 16},
      {"exponent", tiles("[0,1,1e3,3]"), "invalid type: floating point `1e3`, expected i32", 1, 18},
      {"string", tiles(R"([0,"1",2,3])"), "invalid type: string \"1\", expected i32", 1, 16},
      {"string with escapes", tiles(R"([0,"a\n\u0001\"",2,3])"), R"(invalid type: string "a\n\u0001\"", expected i32)",
       1, 26},
      {"null", tiles("[null,1,2,3]"), "invalid type: null, expected i32", 1, 15},
      {"nested array", tiles("[0,1,[2],3]"), "invalid type: sequence, expected i32", 1, 16},
      {"above i32", tiles("[0,2147483648,2,3]"), "invalid value: integer `2147483648`, expected i32", 1, 23},
      {"below i32", tiles("[0,1,-2147483649,3]"), "invalid value: integer `-2147483649`, expected i32", 1, 26},
      {"above i64 flags", tiles("[0,1,2,9223372036854775808]"),
       "invalid value: integer `9223372036854775808`, expected i64", 1, 36},
      {"below i64 is a real", tiles("[0,1,2,-9223372036854775809]"),
       "invalid type: floating point `-9223372036854775809`, expected i64", 1, 37},
      {"past u64 is a real", tiles("[0,1,2,18446744073709551616]"),
       "invalid type: floating point `18446744073709551616`, expected i64", 1, 37},
      {"the second zone", R"({"tiles":[],"zones":[[0,0,0],[0,0]],"doors":[]})",
       "invalid length 2, expected an array of length 3", 1, 34},
      {"door without its sixth value", doors("[0,1,2,0,0]"), "invalid length 5, expected an array of length 6", 1, 43},
      {"door sixth value out of range", doors("[0,1,2,0,0,2147483648]"),
       "invalid value: integer `2147483648`, expected i32", 1, 53},
  });
}

TEST(CollisionDocument, SyntaxTrailingTextNulAndByteOrderMark) {
  using namespace std::string_literals;
  const std::string doc = empty_doc;
  struct Case {
    const char* what;
    std::string text;
    std::size_t line;
    std::size_t column;
  };
  const Case syntax[] = {
      {"empty", "", 1, 0},
      {"trailing text", doc + " x", 1, 36},
      {"second document", doc + "\n{}", 2, 1},
      {"trailing comma", R"({"tiles":[],"zones":[],"doors":[],})", 1, 35},
      {"cut short", R"({"tiles":[[0,1)", 1, 14},
      {"a syntax fault before a NUL wins", doc + " x\0"s, 1, 36},
  };
  for (const auto& c : syntax) {
    auto f = failure_of(Map::from_text(c.text));
    ASSERT_TRUE(f) << c.what;
    EXPECT_EQ(f->kind, Error::Kind::Json) << c.what;
    EXPECT_EQ(f->position, (std::pair<std::size_t, std::size_t>{c.line, c.column})) << c.what << ": " << f->message;
  }
  // Trailing spaces, tabs, carriage returns and newlines after the document are accepted.
  EXPECT_TRUE(Map::from_text(doc + " \n\t\r "));

  // A NUL byte is reported at its own column. When a syntax or value fault comes before it in the
  // text, that earlier fault is reported instead.
  expect_json_failures({
      {"byte-order mark", "\xEF\xBB\xBF" + doc, "expected value", 1, 1},
      {"NUL after the document", doc + "\0"s, "unexpected NUL byte", 1, 35},
      {"NUL inside a key", "{\"ti\0les\":[]}"s, "unexpected NUL byte", 1, 5},
      {"NUL on a later line", "{\"tiles\":[],\n\"zones\":[],\0"s, "unexpected NUL byte", 2, 12},
      {"a fault before a NUL wins", "[[],[],5\0"s, "invalid type: integer `5`, expected a sequence", 1, 8},
      {"real overflow before a NUL", "[[],[],[[1e999\0"s, "number overflow parsing '1e999'", 1, 14},
  });
}

TEST(CollisionDocument, PositionsCountLinesAndColumns) {
  const std::string text = "{\n  \"tiles\": [\n    [0, 1, 2, 3.5]\n  ],\n  \"zones\": [],\n  \"doors\": []\n}\n";
  expect_json_failures({{"multi-line", text, "invalid type: floating point `3.5`, expected i64", 3, 17}});
}

TEST(CollisionDocument, ArrayFormUnknownKeysAndAcceptedValues) {
  // In the array form, each list holds entries of the same shape as in the object form. Here the
  // tile at plane 0, x 1, z 2 gets flags 3.
  auto array_form = Map::from_text("[[[0,1,2,3]],[[1,8,8]],[[1,9,9,0,0,0]]]");
  ASSERT_TRUE(array_form) << array_form.error();
  EXPECT_EQ(array_form->tile_flags(0, 1, 2), 3u);
  EXPECT_TRUE(array_form->has_zone(1, 8, 8));
  EXPECT_TRUE(array_form->door(1, 9, 9));

  // Unknown keys are skipped whole, with any nesting. A "tiles" inside them does not count as a
  // repeated key.
  auto skipped = Map::from_text(
      R"({"meta":{"tiles":5,"x":[[{"zones":null}]]},"tiles":[],"extra":[1,2,3],"zones":[],"doors":[],"z":"q"})");
  EXPECT_TRUE(skipped) << skipped.error();

  struct Case {
    std::int64_t flags;
    std::uint32_t stored;
  };
  // The flags are stored as their low 32 bits. For example, -1 and 4294967295 both give
  // 0xFFFFFFFF, and -2147483648 and 2147483648 both give 0x80000000.
  const Case flags[] = {{0, 0},
                        {-1, 0xFFFFFFFFu},
                        {4294967295, 0xFFFFFFFFu},
                        {-2147483648, 0x80000000u},
                        {2147483648, 0x80000000u},
                        {0x240108, 0x240108u}};
  for (const auto& c : flags) {
    CollisionDoc doc;
    // Plane 3 with x and z at 16383 is the largest tile position that is accepted.
    doc.tile(3, 16383, 16383, c.flags);
    auto map = Map::from_text(doc.text());
    ASSERT_TRUE(map) << c.flags << ": " << map.error();
    EXPECT_EQ(map->tile_flags(3, 16383, 16383), c.stored) << c.flags;
  }

  // Zones and doors are taken as they are, whatever their values.
  CollisionDoc loose;
  // Zones and doors get no range check, so extreme i32 values load and can be looked up.
  loose.zones = {{-9, -5, 2147483647}};
  loose.doors = {{7, -1, -2147483648, 5, -9, 2147483647}};
  auto map = Map::from_text(loose.text());
  ASSERT_TRUE(map) << map.error();
  EXPECT_TRUE(map->has_zone(-9, -5, 2147483647));
  // A door is looked up by its first three values. The remaining ones come back as the Door.
  EXPECT_EQ(map->door(7, -1, -2147483648), (vantorra_sdk::routing::Door{5, -9}));
}

TEST(CollisionDocument, EveryTileKeepsTheFlagsOfItsLastEntry) {
  // Many repeats over a few zones of every plane, and the corners of the coordinate range.
  std::mt19937 rng(11);
  CollisionDoc doc;
  std::map<std::array<std::int64_t, 3>, std::uint32_t> expected;
  for (int i = 0; i < 20000; ++i) {
    // Planes 0 to 3, x 0 to 23 and z 16360 to 16383 keep the entries inside a small area, so most
    // positions are written many times.
    const std::int64_t plane = rng() % 4, x = rng() % 24, z = 16383 - rng() % 24;
    // rng() gives 0 to 4294967295, so subtracting 2^31 covers the whole signed 32-bit range.
    const std::int64_t flags = static_cast<std::int64_t>(rng()) - 2147483648;
    doc.tile(plane, x, z, flags);
    // Each later write replaces the map value, which models the rule that the last entry for a
    // tile wins.
    expected[{plane, x, z}] = static_cast<std::uint32_t>(flags);
  }
  doc.tile(3, 16383, 0, 5).tile(0, 0, 16383, 6);
  expected[{3, 16383, 0}] = 5;
  expected[{0, 0, 16383}] = 6;
  auto map = Map::from_text(doc.text());
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(map->tile_count(), expected.size());
  // The scan covers x up to 31 and z from 16351, wider than the area written, so untouched tiles
  // are also checked to read 0.
  for (std::int64_t plane = 0; plane < 4; ++plane)
    for (std::int64_t x = 0; x < 32; ++x)
      for (std::int64_t z = 16383 - 32; z <= 16383; ++z) {
        auto it = expected.find({plane, x, z});
        ASSERT_EQ(map->tile_flags(plane, x, z), it == expected.end() ? 0u : it->second)
            << plane << "," << x << "," << z;
      }
  EXPECT_EQ(map->tile_flags(3, 16383, 0), 5u);
  EXPECT_EQ(map->tile_flags(0, 0, 16383), 6u);
  // Positions outside the valid range read as 0 instead of failing.
  EXPECT_EQ(map->tile_flags(0, -1, 16383), 0u);
  EXPECT_EQ(map->tile_flags(4, 0, 16383), 0u);
}

TEST(CollisionDocument, TilesOutsideTheirRangesFailAfterTheWholeDocumentReads) {
  struct Case {
    std::array<std::int64_t, 4> tile;
    bool ok;
  };
  // Valid ranges are plane 0 to 3, x and z 0 to 16383, and flags -2147483648 to 4294967295. A
  // value outside any of them fails the whole load as a Configuration error.
  const Case cases[] = {
      {{0, 0, 0, 0}, true},           {{3, 16383, 16383, 0}, true},
      {{-1, 0, 0, 0}, false},         {{4, 0, 0, 0}, false},
      {{0, -1, 0, 0}, false},         {{0, 16384, 0, 0}, false},
      {{0, 0, -1, 0}, false},         {{0, 0, 16384, 0}, false},
      {{0, 0, 0, 4294967296}, false}, {{0, 0, 0, -2147483649}, false},
      {{0, 0, 0, 4294967295}, true},  {{0, 0, 0, -2147483648}, true},
  };
  for (const auto& c : cases) {
    CollisionDoc doc;
    // A valid tile comes before the case's tile, so a rejection cannot come from the first entry
    // alone.
    doc.tile(0, 5, 5, 1);
    doc.tiles.push_back(c.tile);
    auto f = failure_of(Map::from_text(doc.text()));
    // A one-tile document used only to name the case in failure messages.
    const std::string what = CollisionDoc{{c.tile}}.text();
    if (c.ok) {
      EXPECT_FALSE(f) << what << ": " << f->message;
    } else {
      ASSERT_TRUE(f) << what;
      EXPECT_EQ(f->kind, Error::Kind::Configuration) << what;
      EXPECT_EQ(f->message, "invalid configuration: invalid collision tile") << what;
    }
  }
  // A malformed value anywhere in the document comes first.
  auto f = failure_of(Map::from_text(R"({"tiles":[[9,0,0,0]],"zones":[[0,0,0.5]],"doors":[]})"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, Error::Kind::Json) << f->message;
}

TEST(CollisionDocument, EntryLimitsAreCountedBeforeAnyEntryIsChecked) {
  // The first tile is out of range: at a limit that is what fails, past one the count does.
  struct Case {
    std::size_t tiles, zones, doors;
    const char* message;
  };
  // 200000 zones and 100000 doors are each still allowed, so the bad tile is what fails. One more
  // zone or door fails on the count before the tile is checked.
  const Case cases[] = {
      {1, 200000, 100000, "invalid configuration: invalid collision tile"},
      {1, 200001, 0, "invalid configuration: collision data exceeds entry limits"},
      {1, 0, 100001, "invalid configuration: collision data exceeds entry limits"},
  };
  for (const auto& c : cases) {
    auto f = failure_of(Map::from_text(test_support::counted_collision_doc(c.tiles, c.zones, c.doors, true)));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, Error::Kind::Configuration);
    EXPECT_EQ(f->message, c.message) << c.zones << " zones, " << c.doors << " doors";
  }
}

// ---------------------------------------------------------------------------------------------
// The file

class CollisionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name includes the process id and the test name, so parallel runs and different tests use
    // separate directories. Removing it first clears anything left by an earlier run.
    dir_ = fs::temp_directory_path() / ("routing-load-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    // Binary mode writes the text byte for byte, so NUL bytes and newline positions stay as the
    // position checks expect.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  fs::path dir_;
};

TEST_F(CollisionFile, ReadsAFileAndReportsFileSystemErrors) {
  auto map = Map::load(write("collision.json", R"({"tiles":[[1,9,9,8]],"zones":[[1,8,8]],"doors":[]})"));
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(map->tile_flags(1, 9, 9), 8u);

  // Loading a FIFO must return a Configuration-free Io error, EINVAL, with no writer attached.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string message;
  };
  const Case cases[] = {
      {dir_ / "missing.json", "file access failed: No such file or directory (os error 2)"},
      {dir_, "file access failed: Is a directory (os error 21)"},
      {dir_ / "fifo", "file access failed: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    auto f = failure_of(Map::load(c.path));
    ASSERT_TRUE(f) << c.path;
    EXPECT_EQ(f->kind, Error::Kind::Io) << c.path;
    EXPECT_EQ(f->message, c.message) << c.path;
  }
}

TEST_F(CollisionFile, SizeLimitIsTestedBeforeParsing) {
  // Padded with NUL bytes to the size asked for: a file that is read fails on the first NUL.
  auto padded = [&](const std::string& name, off_t size) {
    const fs::path p = write(name, empty_doc);
    // truncate extends the file with zero bytes, so the document is followed by NULs up to the
    // requested size.
    EXPECT_EQ(::truncate(p.c_str(), size), 0);
    return p;
  };
  // 67108864 bytes is exactly 64 MiB. It is still read, and the parse stops at the first NUL, at
  // column 35.
  auto at_limit = failure_of(Map::load(padded("at.json", 67108864)));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->message, "invalid JSON: unexpected NUL byte at line 1 column 35");

  // One byte over the limit is refused as a Configuration error, before any byte is parsed.
  auto over = failure_of(Map::load(padded("over.json", 67108865)));
  ASSERT_TRUE(over);
  EXPECT_EQ(over->kind, Error::Kind::Configuration);
  EXPECT_EQ(over->message, "invalid configuration: collision data exceeds 64 MiB");
}

TEST_F(CollisionFile, PositionsStayRightAcrossTheReadBlocks) {
  // The file is read in blocks of 256 KiB; put the end of a bad number and of a bad string on
  // each byte around the first two block ends, after many lines.
  for (std::size_t block_end : {std::size_t{1} << 18, std::size_t{1} << 19}) {
    // The bad value's last byte is placed at each of six indices, from three before the block end
    // to two after it.
    for (std::size_t end = block_end - 3; end <= block_end + 2; ++end) {
      for (bool number : {true, false}) {
        std::string text = "{\"tiles\":[],\"zones\":[[0,0,";
        const std::string bad = number ? "2147483648" : "\"q\"";
        // The padding is sized so the bad value occupies indices end+1-bad.size() through end,
        // putting its last byte at index end.
        const std::size_t pad = end + 1 - text.size() - bad.size();
        // A newline every 100 padding bytes spreads the text over many lines, so both line and
        // column counting are tested across blocks.
        for (std::size_t i = 0; i < pad; ++i) text += (i % 100 == 99) ? '\n' : ' ';
        text += bad + "]],\"doors\":[]}";
        std::size_t line = 1, last_newline = 0;
        // Counts the lines before index end and remembers where the last of them starts. The
        // expected column is then end - last_newline + 1; with no newline before it, index 30
        // gives column 31.
        for (std::size_t i = 0; i < end; ++i)
          if (text[i] == '\n') ++line, last_newline = i + 1;
        const std::string what = "last byte at " + std::to_string(end) + (number ? " (number)" : " (string)");
        auto f = failure_of(Map::load(write("c.json", text)));
        ASSERT_TRUE(f) << what;
        EXPECT_EQ(f->position, (std::pair<std::size_t, std::size_t>{line, end - last_newline + 1}))
            << what << ": " << f->message;
      }
    }
  }
}

}  // namespace
