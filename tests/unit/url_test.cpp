/*
 * Checks the URL parser against a JSON table of expected results kept beside the tests, then
 * checks what the table cannot express. Each table row gives an input and either a null href,
 * meaning parsing must fail, or the expected getter strings, which the test rebuilds from the
 * parsed fields. The two later tests cover present-but-empty versus absent components, and the
 * refusal of input that is not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "vantorra_sdk/url/url.hpp"

namespace {
namespace url = vantorra_sdk::url;

// Expected results come from a browser-grade reference parser; tests/tools/url_cases.mjs
// regenerates the table.
nlohmann::json load_cases() {
  // The macro is pasted onto the literal at compile time, so the table is found relative to the
  // source tree whatever directory the test runs from.
  std::ifstream in(VANTORRA_TEST_SOURCE_DIR "/unit/url_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

// These helpers yield "" for both an absent and an empty component, and "?a" for a query of "a".
// That is why the table alone cannot tell those two cases apart.
std::string search_of(const url::Url& u) { return u.query && !u.query->empty() ? "?" + *u.query : ""; }
std::string hash_of(const url::Url& u) { return u.fragment && !u.fragment->empty() ? "#" + *u.fragment : ""; }

TEST(Url, MatchesTheReferenceTable) {
  const auto cases = load_cases();
  ASSERT_TRUE(cases.is_array());
  // Keeps an empty or cut-short table from passing with no checks run.
  ASSERT_GE(cases.size(), 50u);
  for (const auto& c : cases) {
    const std::string input = c.at("input");
    // Dumping as JSON quotes the input and escapes control bytes, so failures show exactly which
    // input broke.
    SCOPED_TRACE(nlohmann::json(input).dump());
    const auto parsed = url::parse(input);
    if (c.at("href").is_null()) {
      // The streamed message is only evaluated when the expectation fails, that is when parsed
      // holds a value.
      EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->href();
      continue;
    }
    // Stops this test before the dereferences below would touch an empty optional.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->href(), c.at("href").get<std::string>());
    EXPECT_EQ(parsed->scheme + ":", c.at("protocol").get<std::string>());
    EXPECT_EQ(parsed->username, c.at("username").get<std::string>());
    EXPECT_EQ(parsed->password, c.at("password").get<std::string>());
    EXPECT_EQ(parsed->host.value_or(""), c.at("hostname").get<std::string>());
    // The table gives the port as a string, with "" for no port.
    EXPECT_EQ(parsed->port ? std::to_string(*parsed->port) : "", c.at("port").get<std::string>());
    EXPECT_EQ(parsed->pathname(), c.at("pathname").get<std::string>());
    EXPECT_EQ(search_of(*parsed), c.at("search").get<std::string>());
    EXPECT_EQ(hash_of(*parsed), c.at("hash").get<std::string>());
  }
}

// What the table's getters cannot show: a lone "?" or "#" is an empty component, not an absent
// one, and a URL without "//" has no host at all.
TEST(Url, TellsEmptyComponentsFromAbsentOnes) {
  struct Case {
    std::string_view input;
    bool host;
    bool query;
    bool fragment;
    bool opaque;
  };
  const Case cases[] = {
      {"https://a/", true, false, false, false}, {"https://a/?", true, true, false, false},
      {"https://a/#", true, false, true, false}, {"https://a?#", true, true, true, false},
      {"sc:x", false, false, false, true},       {"sc:/x", false, false, false, false},
      {"sc://", true, false, false, false},      {"file:x", true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    const auto u = url::parse(c.input);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->host.has_value(), c.host);
    EXPECT_EQ(u->query.has_value(), c.query);
    EXPECT_EQ(u->fragment.has_value(), c.fragment);
    EXPECT_EQ(u->opaque_path.has_value(), c.opaque);
  }
  // Beyond presence, these present values must be empty strings.
  EXPECT_TRUE(url::parse("sc://")->host->empty());
  EXPECT_TRUE(url::parse("https://a?")->query->empty());
}

TEST(Url, RefusesTextThatIsNotUtf8) {
  // A stray byte, a cut sequence, a surrogate, an overlong "/".
  for (std::string_view input : {"https://a/\xff", "https://\xc3(/", "sc:\xed\xa0\x80", "https://a/\xc0\xaf"}) {
    // Ill-formed bytes make the whole parse fail; they are not replaced.
    EXPECT_FALSE(url::parse(input).has_value());
  }
}

}  // namespace
