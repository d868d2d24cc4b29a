// Reading and validating "sdk_state" messages against a plain DOM parse of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "vantorra_sdk/world/protocol.hpp"

namespace {

using vantorra_sdk::protocol::GatewayMessage;

// Deterministic pseudo-random numbers so every run measures the same bytes.
struct Rng {
  // Fixed starting state, so the sequence, and with it every generated message, is the same on
  // every run.
  std::uint64_t s = 0x9E3779B97F4A7C15ULL;
  // A xorshift step with shifts 13, 7 and 17 on 64 bits; the result is bits 11 to 42 of the new
  // state.
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<std::uint32_t>(s >> 11);
  }
  // Inclusive at both ends: range(1, 5) is 1 + next() % 5, one of 1..5.
  int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1)); }
};

// Builder picks item and option names with range(0, 9) and loc and NPC names with i % 8, so these
// tables must keep 10, 8, 8 and 10 entries.
const char* const item_names[] = {"Bronze axe",  "Logs",          "Oak logs",        "Coins",
                                  "Raw shrimps", "Tinderbox",     "Bucket of water", "Pot of flour",
                                  "Iron ore",    "Uncut sapphire"};
const char* const loc_names[] = {"Door", "Tree", "Oak", "Bank booth", "Large door", "Gate", "Ladder", "Rocks"};
const char* const npc_names[] = {"Banker", "Man", "Woman", "Giant rat", "Guard", "Cow", "Chicken", "Goblin"};
const char* const option_texts[] = {"Open",       "Close", "Chop down", "Talk-to", "Attack",
                                    "Pickpocket", "Use",   "Drop",      "Examine", "Withdraw-All"};

// Lengths of the lists in one message, in the order the braced initializers in realistic and
// at_limits give them.
struct Sizes {
  int skills, inventory, equipment, bank, locs, npcs, players, ground, messages, dialogs, dialog_options, tabs,
      components, text_lines, kit_ids;
};

// Appends to a string the caller owns and must keep alive; rng is public so the lambdas in
// state_message draw from the same single sequence.
class Builder {
 public:
  explicit Builder(std::string& out) : out_(out) {}
  // n option objects with opIndex 1..n; n = 0 gives "[]".
  void options(int n) {
    out_ += "[";
    for (int i = 0; i < n; ++i) {
      if (i) out_ += ",";
      out_ += R"({"text":")";
      out_ += option_texts[rng.range(0, 9)];
      out_ += R"(","opIndex":)" + std::to_string(i + 1) + "}";
    }
    out_ += "]";
  }
  void item(int slot, bool with_options) {
    out_ += R"({"slot":)" + std::to_string(slot) + R"(,"id":)" + std::to_string(rng.range(0, 30000)) + R"(,"name":")" +
            item_names[rng.range(0, 9)] + R"(","count":)" + std::to_string(rng.range(1, 100000));
    if (with_options) {
      out_ += R"(,"optionsWithIndex":)";
      options(rng.range(1, 5));
    }
    out_ += "}";
  }
  template <class F>
  void list(const char* key, int n, F&& each) {
    out_ += "\"";
    out_ += key;
    out_ += "\":[";
    for (int i = 0; i < n; ++i) {
      if (i) out_ += ",";
      each(i);
    }
    out_ += "],";
  }
  std::string coord() { return std::to_string(rng.range(3000, 3400)); }

  Rng rng;

 private:
  std::string& out_;
};

std::string state_message(const Sizes& n) {
  std::string out;
  // Reserved for the largest message, built by at_limits to just under 2,000,000 bytes.
  out.reserve(2200000);
  Builder b(out);
  out += R"({"type":"sdk_state","stateReceivedAt":1767225600123,"state":{"tick":418277,"revision":91,"inGame":true,)";
  out +=
      R"("player":{"name":"rustbot","worldX":3222,"worldZ":3218,"level":0,"hp":9,"maxHp":10,"isDead":false,"lifeId":3},)";
  b.list("skills", n.skills, [&](int i) {
    out += R"({"name":"skill)" + std::to_string(i) + R"(","level":)" + std::to_string(b.rng.range(1, 99)) +
           R"(,"baseLevel":)" + std::to_string(b.rng.range(1, 99)) + R"(,"experience":)" +
           std::to_string(b.rng.range(0, 13000000)) + "}";
  });
  b.list("inventory", n.inventory, [&](int i) { b.item(i, true); });
  b.list("equipment", n.equipment, [&](int i) { b.item(i, true); });
  b.list("nearbyLocs", n.locs, [&](int i) {
    out += R"({"id":)" + std::to_string(b.rng.range(1, 40000)) + R"(,"name":")" + loc_names[i % 8] + R"(","x":)" +
           b.coord() + R"(,"z":)" + b.coord() + R"(,"level":0,"distance":)" +
           std::to_string(b.rng.range(0, 15000) / 1000.0) + R"(,"optionsWithIndex":)";
    b.options(b.rng.range(1, 3));
    // Every third loc leaves out reachable, so the reader sees the field both present and absent.
    out += i % 3 == 0 ? "}" : R"(,"reachable":true})";
  });
  b.list("nearbyNpcs", n.npcs, [&](int i) {
    out += R"({"index":)" + std::to_string(i) + R"(,"name":")" + npc_names[i % 8] + R"(","x":)" + b.coord() +
           R"(,"z":)" + b.coord() + R"(,"optionsWithIndex":)";
    b.options(b.rng.range(1, 3));
    out += R"(,"reachable":false,"combatLevel":2})";
  });
  b.list("nearbyPlayers", n.players, [&](int i) {
    // i % 2048 keeps each index below 2048 even when the list is longer.
    out += R"({"index":)" + std::to_string(i % 2048) + R"(,"name":"player)" + std::to_string(i) + R"(","x":)" +
           b.coord() + R"(,"z":)" + b.coord() + R"(,"combatLevel":)" + std::to_string(b.rng.range(3, 126)) + "}";
  });
  b.list("groundItems", n.ground, [&](int) {
    out += R"({"id":)" + std::to_string(b.rng.range(1, 30000)) + R"(,"name":")" + item_names[b.rng.range(0, 9)] +
           R"(","count":)" + std::to_string(b.rng.range(1, 1000)) + R"(,"x":)" + b.coord() + R"(,"z":)" + b.coord() +
           "}";
  });
  b.list("gameMessages", n.messages, [&](int i) {
    out += R"({"text":"You swing your axe at the tree. \u00e9 )" + std::to_string(i) +
           R"(","sender":"","type":0,"tick":)" + std::to_string(418000 + i) + "}";
  });
  b.list("recentDialogs", n.dialogs, [&](int i) {
    out += R"({"text":["Good day, how may I help you?","If you need anything, just ask."],"tick":)" +
           std::to_string(418000 + i) + R"(,"interfaceId":604})";
  });
  out += R"("dialog":{"isOpen":true,"isWaiting":false,"pageId":"banker-greeting","text":"Good day.",)";
  b.list("options", n.dialog_options, [&](int i) {
    out += R"({"index":)" + std::to_string(i + 1) +
           R"(,"text":"I'd like to access my bank account, please.","componentId":)" + std::to_string(611 + i) + "}";
  });
  // Replaces the comma that list left with '}', closing the dialog object.
  out.back() = '}';
  out += R"(,"bank":{"isOpen":true,"noteMode":false,)";
  b.list("items", n.bank, [&](int i) { b.item(i, true); });
  out.back() = '}';
  out += R"(,"controls":{"activeTab":3,)";
  b.list("tabs", n.tabs, [&](int i) {
    out += R"({"index":)" + std::to_string(i) + R"(,"interfaceId":)" + std::to_string(3000 + i) + "}";
  });
  b.list("components", n.components, [&](int i) {
    out += R"({"id":)" + std::to_string(i * 7) + R"(,"label":"Component label )" + std::to_string(i) +
           R"(","button":)" + (i % 2 ? "true" : "false") +
           R"(,"options":[{"index":1,"text":"Use"},{"index":5,"text":"Drop"}],"slots":[)";
    // Every tenth component, from index 0, has 28 slots; the others have 2.
    for (int s = 0; s < (i % 10 == 0 ? 28 : 2); ++s) out += (s ? "," : "") + std::to_string(s);
    out += "]}";
  });
  b.list("text", n.text_lines, [&](int i) { out += R"("Interface text line )" + std::to_string(i) + "\""; });
  out += R"("design":{"male":true,"body":[0,10,18,26,33,36,42],"colors":[0,3,2,0,0],"kits":[)";
  for (int g = 0; g < 2; ++g) {
    out += g ? ",[" : "[";
    for (int p = 0; p < 7; ++p) {
      out += p ? ",[" : "[";
      // Two groups of seven arrays, each with kit_ids values p*300+k.
      for (int k = 0; k < n.kit_ids; ++k) out += (k ? "," : "") + std::to_string(p * 300 + k);
      out += "]";
    }
    out += "]";
  }
  // Closes the kits array, design and controls, then adds the modal fields and closes state and
  // the message.
  out += R"(],"colorCounts":[12,16,16,6,8]}},"modalOpen":false,"modalInterface":-1}})";
  return out;
}

const std::string& realistic() {
  // Values in Sizes order: 23 skills, 28 inventory items, 600 bank items, 460 locs and so on.
  static const std::string text = state_message({23, 28, 11, 600, 460, 90, 40, 60, 160, 20, 3, 14, 80, 20, 12});
  return text;
}

// Every list at its limit, the object list filled up to just below 2 MB.
const std::string& at_limits() {
  // Measures what 100 locs add and then sets locs to fill the gap: a base of 1,500,000 bytes with
  // 20,000 bytes per 100 locs gives (2,000,000 - 1,500,000) / 200 = 2,500 locs, truncated to an
  // int.
  static const std::string text = [] {
    Sizes n{32, 28, 14, 1000, 0, 2048, 2048, 2000, 100, 256, 256, 14, 512, 100, 256};
    const std::size_t base = state_message(n).size();
    n.locs = 100;
    const double per_loc = static_cast<double>(state_message(n).size() - base) / 100.0;
    n.locs = static_cast<int>((2000000.0 - static_cast<double>(base)) / per_loc);
    return state_message(n);
  }();
  return text;
}

// Only a parse that yields a state which then validates is timed to completion; any other outcome
// ends the run with an error.
void read_and_validate(benchmark::State& bench, const std::string& text) {
  for (auto _ : bench) {
    auto message = GatewayMessage::parse(text);
    if (!message) {
      bench.SkipWithError(message.error().message().c_str());
      return;
    }
    auto* state = std::get_if<GatewayMessage::State>(&message->kind);
    if (state == nullptr || !state->state.validate()) {
      bench.SkipWithError("state did not validate");
      return;
    }
    benchmark::DoNotOptimize(state);
  }
  // Iterations times message size, from which the library derives the bytes_per_second counter the
  // Reporter reads.
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * text.size()));
}

void reference_parse(benchmark::State& bench, const std::string& text) {
  for (auto _ : bench) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  // Same byte count as read_and_validate, so the two throughputs compare directly.
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * text.size()));
}

void BM_ReadValidate_Realistic(benchmark::State& s) { read_and_validate(s, realistic()); }
void BM_NlohmannParse_Realistic(benchmark::State& s) { reference_parse(s, realistic()); }
void BM_ReadValidate_AtLimits(benchmark::State& s) { read_and_validate(s, at_limits()); }
void BM_NlohmannParse_AtLimits(benchmark::State& s) { reference_parse(s, at_limits()); }

BENCHMARK(BM_ReadValidate_Realistic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannParse_Realistic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadValidate_AtLimits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse_AtLimits)->Unit(benchmark::kMillisecond);

// Keeps the throughput of every run so the summary can compare them.
class Reporter : public benchmark::ConsoleReporter {
 public:
  // The table is printed first; throughput is recorded afterwards from the same runs.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
        mb_per_s[run.benchmark_name()] = it->second / 1e6;
    }
  }
  std::map<std::string, double> mb_per_s;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Calling both here builds the messages before timing starts, so no benchmark's first iteration
  // pays for generating them.
  std::printf("message sizes: realistic %zu bytes, at limits %zu bytes\n", realistic().size(), at_limits().size());
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* name : {"Realistic", "AtLimits"}) {
    const auto ours = reporter.mb_per_s.find(std::string("BM_ReadValidate_") + name);
    const auto ref = reporter.mb_per_s.find(std::string("BM_NlohmannParse_") + name);
    // Skipped when either run was filtered out or failed.
    if (ours == reporter.mb_per_s.end() || ref == reporter.mb_per_s.end()) continue;
    // A ratio above 1 means read plus validate moved more bytes per second than the reference
    // parse.
    std::printf("%-10s read+validate %8.1f MB/s   nlohmann::json::parse %8.1f MB/s   ratio %.2fx\n", name, ours->second,
                ref->second, ours->second / ref->second);
  }
  benchmark::Shutdown();
  return 0;
}
