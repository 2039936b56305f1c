// kxmpmeta_bench: each case of the component beside its toolkit floor, run in
// one process so that the ratios hold on a busy machine.
//
//   kxmpmeta_bench [--smoke] [Google Benchmark flags]
//   valgrind --tool=callgrind --callgrind-out-file=OUT kxmpmeta_bench --instructions=OUT [--smoke]
//
// Each case is one benchmark whose every iteration runs the measured side and
// the side it is measured against, one right after the other (in turns, which
// goes first), and takes the ratio of the two. Whatever slows the machine
// down slows both, so the median of those ratios holds where the times alone
// wander.
//
// Before anything is timed, both sides of every case that compares like with
// like run once and their packets are compared: the floor must build the same
// documents, or the ratio would compare different work. --smoke runs each
// case once at a tiny size, the check included, so the program is exercised
// without taking the time of a measurement. --instructions counts the
// instructions of a run of each side instead of timing it, which repeats
// exactly on a busy machine. After the cases, whole encodes run on 1, 2, 4, 8
// and the machine's core count of threads beside the same exempi calls made
// directly from as many threads (the benchmark filter "threads").
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/cases.hpp"
#include "bench/threads.hpp"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define KXMPMETA_BENCH_HAS_CALLGRIND 1
#else
#define KXMPMETA_BENCH_HAS_CALLGRIND 0
#endif

namespace Kelmaran::Bench {

namespace {

constexpr Sizes kFullSizes{10000, 100000, 2600, 100};
constexpr Sizes kSmokeSizes{10, 100, 10, 3};

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

const SideEntry& Find(const Suite& suite, const std::string& name) {
  for (const SideEntry& entry : suite.sides)
    if (entry.name == name) return entry;
  throw std::logic_error("no side named " + name);
}

// ---- the check that both sides build the same documents ----

bool Same(const std::string& what, const std::string& measured, const std::string& reference) {
  if (measured == reference) {
    std::printf("same packets on both sides: %-40s %8zu bytes\n", what.c_str(), measured.size());
    return true;
  }
  std::size_t at = 0;
  while (at < measured.size() && at < reference.size() && measured[at] == reference[at]) ++at;
  const std::size_t from = at > 60 ? at - 60 : 0;
  std::fprintf(stderr, "DIFFERENT packets for %s at byte %zu:\n  measured:  ...%s\n  reference: ...%s\n", what.c_str(),
               at, measured.substr(from, 160).c_str(), reference.substr(from, 160).c_str());
  return false;
}

/// Both sides of every case that compares like with like must leave the same packets.
bool CheckSamePackets(const Suite& suite) {
  bool ok = true;
  for (const Case& c : suite.cases) {
    if (!c.samePackets) continue;
    const std::string measured = Find(suite, c.measured).make()->Capture();
    const std::string reference = Find(suite, c.reference).make()->Capture();
    ok &= Same(c.label, measured, reference);
  }
  return ok;
}

// ---- the table ----

/// What a case came to: the two sides' figures and their ratio; negative when it did not run.
struct Outcome {
  double measured = -1;
  double reference = -1;
  double ratio = -1;
};

std::string Duration(double seconds) {
  char text[32];
  if (seconds >= 1e-3)
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  else if (seconds >= 1e-5)
    std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
  else
    std::snprintf(text, sizeof text, "%.0f ns", seconds * 1e9);
  return text;
}

std::string Instructions(double count) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f M", count / 1e6);
  return text;
}

void PrintTable(const std::vector<Case>& cases, const std::function<Outcome(const Case&)>& outcome,
                std::string (*show)(double), bool judge) {
  std::printf("\n%-38s %11s   %-28s %11s  %6s  %s\n", "case", "measured", "against", "", "ratio", "target");
  for (const Case& c : cases) {
    const Outcome o = outcome(c);
    if (o.ratio < 0) {
      std::printf("%-38s %11s   %-28s %11s  %6s\n", c.label.c_str(), "-", c.referenceLabel.c_str(), "-", "-");
      continue;
    }
    std::printf("%-38s %11s   %-28s %11s  %6.3f", c.label.c_str(), show(o.measured).c_str(), c.referenceLabel.c_str(),
                show(o.reference).c_str(), o.ratio);
    if (c.target > 0) std::printf("  <= %-5.2f %s", c.target, judge ? (o.ratio <= c.target ? "met" : "MISSED") : "");
    std::printf("\n");
  }
}

// ---- timing ----

/// Runs `body`; an exception skips the benchmark with its message instead of timing a failure.
template <class Body>
void Guarded(benchmark::State& state, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

/// Seconds of one run of `side`, its preparation not counted.
double TimeRun(Side& side) {
  if (side.NeedsPrepare()) side.Prepare();
  const auto start = std::chrono::steady_clock::now();
  side.Run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// The benchmark of one case: both sides in every iteration, in turns which goes first.
void DriveCase(benchmark::State& state, const SideEntry& measuredEntry, const SideEntry& referenceEntry) {
  Guarded(state, [&] {
    const std::unique_ptr<Side> measured = measuredEntry.make();
    const std::unique_ptr<Side> reference = referenceEntry.make();
    std::vector<double> measuredTimes, referenceTimes, ratios;
    bool measuredFirst = true;
    for (auto _ : state) {
      double m = 0, r = 0;
      if (measuredFirst) {
        m = TimeRun(*measured);
        r = TimeRun(*reference);
      } else {
        r = TimeRun(*reference);
        m = TimeRun(*measured);
      }
      measuredFirst = !measuredFirst;
      measuredTimes.push_back(m);
      referenceTimes.push_back(r);
      ratios.push_back(m / r);
      state.SetIterationTime(m + r);
    }
    state.counters["measured_us"] = Median(measuredTimes) * 1e6;
    state.counters["against_us"] = Median(referenceTimes) * 1e6;
    state.counters["ratio"] = Median(ratios);
  });
}

/// Shows the runs as usual and keeps each case's counters, per repetition or as the median aggregate.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  explicit CollectingReporter(bool color) : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      repetitions_[name] = std::max<std::size_t>(repetitions_[name], static_cast<std::size_t>(run.repetitions));
      if (run.run_type == Run::RT_Iteration)
        repetitionOutcomes_[name].push_back(OutcomeOf(run));
      else if (run.aggregate_name == "median")
        medians_[name] = OutcomeOf(run);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  /// The median over repetitions of each figure.
  Outcome Of(const std::string& name) const {
    if (auto it = repetitionOutcomes_.find(name); it != repetitionOutcomes_.end() && !it->second.empty()) {
      std::vector<double> m, r, q;
      for (const Outcome& o : it->second) m.push_back(o.measured), r.push_back(o.reference), q.push_back(o.ratio);
      return {Median(m), Median(r), Median(q)};
    }
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    return {};
  }

  std::size_t Repetitions() const {
    std::size_t most = 0;
    for (const auto& [name, count] : repetitions_) most = std::max(most, count);
    return most;
  }

 private:
  static Outcome OutcomeOf(const Run& run) {
    const auto counter = [&](const char* key) {
      auto it = run.counters.find(key);
      return it == run.counters.end() ? -1.0 : it->second.value;
    };
    return {counter("measured_us") * 1e-6, counter("against_us") * 1e-6, counter("ratio")};
  }

  std::map<std::string, std::vector<Outcome>> repetitionOutcomes_;
  std::map<std::string, Outcome> medians_;
  std::map<std::string, std::size_t> repetitions_;
};

int TimeAll(const Suite& suite, bool smoke) {
  for (const Case& c : suite.cases) {
    const SideEntry& measured = Find(suite, c.measured);
    const SideEntry& reference = Find(suite, c.reference);
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
        c.name.c_str(), [&measured, &reference](benchmark::State& state) { DriveCase(state, measured, reference); });
    b->UseManualTime()->Unit(benchmark::kMicrosecond);
    if (smoke) b->Iterations(1);
  }
  CollectingReporter reporter(isatty(STDOUT_FILENO) != 0);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTable(
      suite.cases, [&](const Case& c) { return reporter.Of(c.name); }, Duration, !smoke);
  std::printf(
      "measured, against: median time of one run of each side; ratio: median of the ratios of runs made\n"
      "one right after the other; medians over %zu repetition(s)%s\n",
      std::max<std::size_t>(reporter.Repetitions(), 1), smoke ? "; a smoke run, too small to judge the targets" : "");
  return 0;
}

// ---- instruction counts ----

#if KXMPMETA_BENCH_HAS_CALLGRIND
/// The instruction count of the dump that callgrind wrote last, read from `file`.
double DumpTotal(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    for (const char* key : {"totals: ", "summary: "})
      if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key)));
  throw std::runtime_error("no instruction total in " + file);
}

/// The names of the sides the cases use, each once, in case order.
std::vector<std::string> UsedSides(const Suite& suite, const std::string& filter) {
  std::vector<std::string> names;
  const std::regex pattern(filter.empty() ? "." : filter);
  for (const Case& c : suite.cases)
    if (std::regex_search(c.name, pattern))
      for (const std::string& name : {c.measured, c.reference})
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  return names;
}

/// Each side under callgrind, counting the instructions of its second run only: the counts
/// are zeroed before that run and dumped after it, one file per side for callgrind_annotate.
int CountAll(const Suite& suite, const std::string& outFile, const std::string& filter) {
  if (!RUNNING_ON_VALGRIND) {
    std::fprintf(stderr,
                 "kxmpmeta_bench: --instructions runs under callgrind:\n"
                 "  valgrind --tool=callgrind --callgrind-out-file=%s kxmpmeta_bench --instructions=%s\n",
                 outFile.c_str(), outFile.c_str());
    return 2;
  }
  std::map<std::string, double> counts;
  int dump = 0;
  for (const std::string& name : UsedSides(suite, filter)) {
    const std::unique_ptr<Side> side = Find(suite, name).make();
    // One run first, so the counted one finds what a long run finds: the
    // host's buffer grown, the allocator's pools filled.
    if (side->NeedsPrepare()) side->Prepare();
    side->Run();
    if (side->NeedsPrepare()) side->Prepare();
    CALLGRIND_ZERO_STATS;
    side->Run();
    CALLGRIND_DUMP_STATS_AT(name.c_str());
    counts[name] = DumpTotal(outFile + "." + std::to_string(++dump));
    std::printf("%-40s %14.0f instructions   (%s.%d)\n", name.c_str(), counts[name], outFile.c_str(), dump);
  }
  PrintTable(
      suite.cases,
      [&](const Case& c) {
        const auto m = counts.find(c.measured), r = counts.find(c.reference);
        if (m == counts.end() || r == counts.end()) return Outcome{};  // left out by the filter
        return Outcome{m->second, r->second, m->second / r->second};
      },
      Instructions, true);
  std::printf("instructions: the second run of each side, counted by callgrind\n");
  return 0;
}
#endif

}  // namespace

}  // namespace Kelmaran::Bench

int main(int argc, char** argv) {
  using namespace Kelmaran::Bench;
  bool smoke = false;
  std::string instructions;
  std::string filter;  // --benchmark_filter, which the instruction counts follow too
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke")
      smoke = true;
    else if (arg.rfind("--instructions=", 0) == 0)
      instructions = arg.substr(std::strlen("--instructions="));
    else
      args.push_back(argv[i]);
    if (arg.rfind("--benchmark_filter=", 0) == 0) filter = arg.substr(std::strlen("--benchmark_filter="));
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

  int status = 0;
  try {
    static Inputs inputs;
    const Sizes& sizes = smoke ? kSmokeSizes : kFullSizes;
    BuildEncodeInput(inputs.encode);
    BuildMarkerInput(inputs.markers, std::max(sizes.markersLarge, sizes.packetMarkers));
    BuildCustomInput(inputs.custom, sizes.customPairs);
    const Suite suite = MakeSuite(sizes, inputs);
    if (!CheckSamePackets(suite)) {
      status = 1;
    } else if (!instructions.empty()) {
#if KXMPMETA_BENCH_HAS_CALLGRIND
      // The check has run every code path once, so no side pays for the
      // first calls (symbol binding, first allocations) of another.
      status = CountAll(suite, instructions, filter);
#else
      std::fprintf(stderr, "kxmpmeta_bench: built without valgrind's callgrind.h; --instructions is not available\n");
      status = 2;
#endif
    } else {
      status = TimeAll(suite, smoke);
      // Whole encodes on many threads, unless a filter leaves them out.
      if (status == 0 && (filter.empty() || std::regex_search("threads", std::regex(filter))))
        status = RunThreads(inputs.encode, smoke);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kxmpmeta_bench: %s\n", e.what());
    status = 1;
  }
  benchmark::Shutdown();
  return status;
}
