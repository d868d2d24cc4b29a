// Loading a collision file at the entry limits beside a plain DOM parse of the same file, and
// the searches that walking asks for. Peak memory is measured in fresh child processes (this
// binary started again with --peak-rss-child), one per reader, so neither sees the other's pages.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "vantorra_sdk/routing/routing.hpp"

// The process environment, handed unchanged to the child that child_peak_rss starts.
extern char** environ;

namespace {

using vantorra_sdk::routing::Map;
namespace fs = std::filesystem;

// Set once by main before any benchmark or child runs; the loaders, the reference parses and the
// child's command line all read the file from this path.
fs::path collision_path;

// 2,000,000 tiles over the fixed plane-0 block and the same ground on planes 1 and 2, mostly open
// with some walls and a few blocked tiles; 200,000 zones (the block on every plane, then more);
// 100,000 doors inside the block.
void generate(const fs::path& path) {
  // A fixed seed, so every run writes the same flags and doors and the timings compare like for
  // like.
  std::mt19937 rng(7);
  std::string out;
  // 48 MiB reserved up front, so the whole document grows in one buffer instead of reallocating as
  // it is built.
  out.reserve(48u << 20);
  // Appends one array of integers and a comma: entry({0, 2304, 2944, 0}) adds "[0,2304,2944,0],".
  // close_list removes the last trailing comma.
  auto entry = [&out](std::initializer_list<long long> values) {
    out += '[';
    bool first = true;
    for (long long v : values) {
      if (!first) out += ',';
      first = false;
      out += std::to_string(v);
    }
    out += "],";
  };
  auto close_list = [&out] {
    // Drops the last entry's comma; on an empty list the last character is the opening '[', which
    // stays, so the list reads "[]".
    if (out.back() == ',') out.pop_back();
    out += ']';
  };
  out += "{\"tiles\":[";
  std::size_t tiles = 0;
  // Each plane spans x 2304..3399 and z 2944..3591, 1096 x 648 = 710,208 tiles; the guard on all
  // three loops stops as soon as max_tiles tiles are written, even partway through a plane.
  for (int plane = 0; plane < 3 && tiles < vantorra_sdk::routing::max_tiles; ++plane)
    for (int x = 2304; x < 3400 && tiles < vantorra_sdk::routing::max_tiles; ++x)
      for (int z = 2944; z < 3592 && tiles < vantorra_sdk::routing::max_tiles; ++z, ++tiles) {
        // A draw in 0..999 picks the flags: values 0..139 fall into six bands of 10 or 30 with one
        // flag set each, and the other 860 leave the tile at 0, so about 86% of tiles carry no
        // flags.
        const unsigned r = rng() % 1000;
        long long flags = 0;
        if (r < 10)
          flags = 0x100;
        else if (r < 40)
          flags = 0x2;
        else if (r < 70)
          flags = 0x8;
        else if (r < 100)
          flags = 0x20;
        else if (r < 130)
          flags = 0x80;
        else if (r < 140)
          flags = 0x80000000ll | 0x400;
        // Fields in the order plane, x, z, flags.
        entry({plane, x, z, flags});
      }
  close_list();
  out += ",\"zones\":[";
  std::size_t zones = 0;
  // The block on planes 0 to 3 at every eighth x and z: x takes (3392-2304)/8+1 = 137 values and z
  // (3584-2944)/8+1 = 81, so 4 x 137 x 81 = 44,388 zones, written without checking max_zones.
  for (int plane = 0; plane < 4; ++plane)
    for (int x = 2304; x <= 3392; x += 8)
      for (int z = 2944; z <= 3584; z += 8, ++zones) entry({plane, x, z});
  // The rest, up to max_zones, comes from rows below z 2944 on planes 1 to 3; zones keeps counting
  // from the block's total, so the limit covers both loops.
  for (int plane = 1; plane < 4 && zones < vantorra_sdk::routing::max_zones; ++plane)
    for (int x = 0; x < 16384 && zones < vantorra_sdk::routing::max_zones; x += 8)
      for (int z = 0; z < 2944 && zones < vantorra_sdk::routing::max_zones; z += 8, ++zones) entry({plane, x, z});
  close_list();
  out += ",\"doors\":[";
  // Exactly max_doors doors, all on plane 0 at random tiles inside the block, each followed by two
  // values in 0..3 and one in 0..99.
  for (std::size_t i = 0; i < vantorra_sdk::routing::max_doors; ++i)
    entry({0, 2304 + static_cast<long long>(rng() % 1096), 2944 + static_cast<long long>(rng() % 648),
           static_cast<long long>(rng() % 4), static_cast<long long>(rng() % 4), static_cast<long long>(rng() % 100)});
  close_list();
  out += "}\n";
  // The temporary stream writes the whole document and closes at the end of this statement, so the
  // file is complete before main reads its size.
  std::ofstream(path, std::ios::binary) << out;
}

// Copies the whole file into memory through its stream buffer; the reference benchmarks and the
// reference child use it, so their time and memory include holding the full text.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Built from empty tile, zone and door lists on first call and reused by every BlockOnly
// benchmark, to set against routing on the loaded file.
const Map& block_only_map() {
  static const Map map = *Map::from_text(R"({"tiles":[],"zones":[],"doors":[]})");
  return map;
}
const Map& loaded_map() {
  // Loaded lazily on first call, after main has generated the file; a failed load ends the
  // process, since none of the LoadedMap benchmarks could run without it.
  static const Map map = [] {
    auto m = Map::load(collision_path);
    if (!m) {
      std::fprintf(stderr, "load failed: %s\n", m.error().message().c_str());
      std::exit(1);
    }
    return std::move(*m);
  }();
  return map;
}

// Each iteration loads from disk, so the time covers reading the file as well as building the Map;
// MinTime(3) keeps it running for at least three seconds.
void BM_LoadCollisionFile(benchmark::State& state) {
  for (auto _ : state) {
    auto map = Map::load(collision_path);
    // An errored run is left out by CollectingReporter, so the summary prints 0.0 ms for it.
    if (!map) state.SkipWithError(map.error().message().c_str());
    benchmark::DoNotOptimize(map);
  }
}
BENCHMARK(BM_LoadCollisionFile)->Unit(benchmark::kMillisecond)->MinTime(3);

// Reads the file into a string and builds a full nlohmann::json tree; the summary divides this
// time by BM_LoadCollisionFile's.
void BM_ReferenceDomParse(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = read_file(collision_path);
    nlohmann::json doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_ReferenceDomParse)->Unit(benchmark::kMillisecond)->MinTime(3);

// The same reference fed from the file as a stream, the other common way to call it.
void BM_ReferenceDomParseStream(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream in(collision_path, std::ios::binary);
    // Parses straight from the stream, without first holding the text in a string.
    nlohmann::json doc = nlohmann::json::parse(in);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_ReferenceDomParseStream)->Unit(benchmark::kMillisecond)->MinTime(3);

// The lexer alone, with a handler that keeps nothing: the floor under any reader built on it.
struct NoopHandler {
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;
  // Every callback returns true so sax_parse runs to the end while storing nothing; the aliases
  // above are the types nlohmann's SAX interface asks a handler for.
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  // Returning false stops sax_parse at the first error, which then returns false.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};
void BM_LexerOnly(benchmark::State& state) {
  for (auto _ : state) {
    // The file is read inside the loop, as in BM_ReferenceDomParse, so the two differ only by
    // building the tree.
    std::string text = read_file(collision_path);
    NoopHandler handler;
    benchmark::DoNotOptimize(nlohmann::json::sax_parse(text, &handler));
  }
}
BENCHMARK(BM_LexerOnly)->Unit(benchmark::kMillisecond)->MinTime(3);

// From the middle of the block towards a target nowhere near it: the search runs to its limit.
void worst_case(benchmark::State& state, const Map& map) {
  for (auto _ : state) {
    auto r = map.route(0, 2848, 3264, 0, 0, 0);
    // Only a failure with exactly this text counts; a found route or any other error skips the
    // run, so the time always covers a search that ran to its limit.
    if (r || r.error().text() != "search limit exceeded") state.SkipWithError("expected the search limit");
    benchmark::DoNotOptimize(r);
  }
}
void BM_RouteWorstCase_BlockOnly(benchmark::State& state) { worst_case(state, block_only_map()); }
void BM_RouteWorstCase_LoadedMap(benchmark::State& state) { worst_case(state, loaded_map()); }
BENCHMARK(BM_RouteWorstCase_BlockOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RouteWorstCase_LoadedMap)->Unit(benchmark::kMillisecond);

void route_400(benchmark::State& state, const Map& map) {
  std::size_t tiles = 0;
  for (auto _ : state) {
    // The same two fixed points inside the block on both maps; path_tiles lets a reader check that
    // both found a route of the same length.
    auto r = map.route(0, 2600, 3100, 2800, 3300, 0);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      // Every iteration makes the same call, so after one failure there is nothing more to
      // measure.
      break;
    }
    tiles = r->size();
    benchmark::DoNotOptimize(r);
  }
  // Set after the loop from the last path; stays 0 if the first call failed.
  state.counters["path_tiles"] = static_cast<double>(tiles);
}
void BM_Route400Steps_BlockOnly(benchmark::State& state) { route_400(state, block_only_map()); }
void BM_Route400Steps_LoadedMap(benchmark::State& state) { route_400(state, loaded_map()); }
BENCHMARK(BM_Route400Steps_BlockOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Route400Steps_LoadedMap)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------

// The high-water mark of this process's own memory. (getrusage's ru_maxrss would not do: it
// survives exec and so would include the parent's pages.)
long peak_rss_kib() {
  // VmHWM is this process's peak resident set in kB: from "VmHWM:    123456 kB", strtol skips the
  // spaces after the six-character tag and stops at " kB", giving 123456.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  // -1 when the line is absent.
  return -1;
}

// Runs in the child: builds the map or the tree once, keeps it alive until the peak is read, then
// prints the peak on stdout for the parent; any other mode, "idle" from main, only prints it,
// giving a bare process's baseline.
int run_child(const std::string& mode, const fs::path& path) {
  if (mode == "load") {
    auto map = Map::load(path);
    // Exits with 1 and prints nothing, which the parent turns into -1.
    if (!map) return 1;
    benchmark::DoNotOptimize(map);
    std::printf("%ld\n", peak_rss_kib());
  } else if (mode == "reference") {
    std::string text = read_file(path);
    nlohmann::json doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
    std::printf("%ld\n", peak_rss_kib());
  } else {
    std::printf("%ld\n", peak_rss_kib());
  }
  return 0;
}

// Starts this binary again in child mode and returns the peak RSS it reports, in KiB.
long child_peak_rss(const std::string& mode) {
  int fds[2];
  // Both ends close on exec, so the child holds only the dup2 copy on its stdout.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // The child is this same binary, found through /proc rather than argv[0].
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string flag = "--peak-rss-child", path = collision_path.string();
  std::string mode_arg = mode;
  // Four arguments, matching the argc == 4 check in main.
  char* argv[] = {self.data(), flag.data(), mode_arg.data(), path.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's own write end must be closed before reading, or read would never see end of file
  // after the child exits.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  std::string output;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) output.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A crashed child or one that exited non-zero gives -1 instead of a size.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::strtol(output.c_str(), nullptr, 10);
}

// Records each run's time by base name while still printing the usual console table.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Only plain iterations that did not fail are kept; aggregate rows such as a mean are skipped.
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration) {
        // Drop arguments such as "/min_time:3.000" from the name.
        const std::string name = r.benchmark_name();
        // Trimming at the first '/' turns "BM_LoadCollisionFile/min_time:3.000" into the key main
        // looks up; a later run under the same key overwrites the earlier one.
        ms[name.substr(0, name.find('/'))] = r.GetAdjustedRealTime();
      }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ms;  // every benchmark here reports milliseconds
};

}  // namespace

int main(int argc, char** argv) {
  // Checked first: a child neither generates the file nor runs benchmarks, it only reports its own
  // peak for the path it was given.
  if (argc == 4 && std::string(argv[1]) == "--peak-rss-child") return run_child(argv[2], argv[3]);

  char dir_template[] = "/tmp/routing-bench-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 1;
  const fs::path dir = dir_template;
  collision_path = dir / "collision.json";
  // Written before any child starts, since the children and the benchmarks all read this one path.
  generate(collision_path);
  const auto file_bytes = fs::file_size(collision_path);

  // The three children run one after another, each waited for, and all before any benchmark runs
  // in this process.
  const long idle_kib = child_peak_rss("idle");
  const long load_kib = child_peak_rss("load");
  const long reference_kib = child_peak_rss("reference");

  benchmark::Initialize(&argc, argv);
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Removed only after every benchmark has run, since loaded_map may first load the file during
  // the LoadedMap benchmarks.
  fs::remove_all(dir);

  // A benchmark that was filtered out or failed has no entry and reads as 0.0; checking count
  // first keeps operator[] from inserting.
  auto t = [&](const char* name) { return reporter.ms.count(name) ? reporter.ms[name] : 0.0; };
  const double load_ms = t("BM_LoadCollisionFile");
  const double ref_ms = t("BM_ReferenceDomParse");
  std::printf("\nCollision file: %.1f MiB, 2,000,000 tiles, 200,000 zones, 100,000 doors\n",
              static_cast<double>(file_bytes) / (1 << 20));
  std::printf("load (Map::load, streaming):           %8.1f ms\n", load_ms);
  std::printf("reference (read + nlohmann::json::parse): %8.1f ms\n", ref_ms);
  // Printed only when the load time is known, so a missing run never divides by zero.
  if (load_ms > 0) std::printf("reference / load:                      %8.2f x   (target >= 3)\n", ref_ms / load_ms);
  const double stream_ms = t("BM_ReferenceDomParseStream");
  std::printf("reference from std::ifstream:          %8.1f ms\n", stream_ms);
  if (load_ms > 0) std::printf("reference from std::ifstream / load:  %8.2f x\n", stream_ms / load_ms);
  std::printf("lexer alone (read + sax_parse, no-op handler): %8.1f ms\n", t("BM_LexerOnly"));
  std::printf("peak RSS, each in a fresh child process (VmHWM):\n");
  std::printf("  idle child:  %8.1f MiB\n", idle_kib / 1024.0);
  std::printf("  load:        %8.1f MiB\n", load_kib / 1024.0);
  std::printf("  reference:   %8.1f MiB\n", reference_kib / 1024.0);
  // Printed only for a positive reference peak, which leaves out a failed child's -1.
  if (reference_kib > 0)
    std::printf("  load / reference: %.3f   (target < 0.333)\n",
                static_cast<double>(load_kib) / static_cast<double>(reference_kib));
  std::printf("worst-case search (500,000-tile limit), block only: %8.2f ms   (target < 50)\n",
              t("BM_RouteWorstCase_BlockOnly"));
  std::printf("worst-case search (500,000-tile limit), loaded map: %8.2f ms   (target < 50)\n",
              t("BM_RouteWorstCase_LoadedMap"));
  std::printf("400-step route, block only:                          %8.2f ms\n", t("BM_Route400Steps_BlockOnly"));
  std::printf("400-step route, loaded map:                          %8.2f ms\n", t("BM_Route400Steps_LoadedMap"));
  return 0;
}
