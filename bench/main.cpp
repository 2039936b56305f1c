// kxmpmeta_bench: each case of the component beside its toolkit floor, run in
// one process so that the ratios hold on a busy machine.
//
//   kxmpmeta_bench [--smoke] [Google Benchmark flags]
//   valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=OUT
//     kxmpmeta_bench --instructions=OUT [--smoke]     (one command line)
//
// Before anything is timed, both sides of every case that compares like with
// like run once and their packets are compared: the floor must build the same
// documents, or the ratio would compare different work. --smoke runs each
// case once at a tiny size, the check included, so the program is exercised
// without taking the time of a measurement. --instructions counts the
// instructions of one run of each side instead of timing it, which repeats
// exactly on a busy machine.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/cases.hpp"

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

/// Runs `body`; an exception skips the benchmark with its message instead of timing a failure.
template <class Body>
void Guarded(benchmark::State& state, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

/// The Google Benchmark body of one side.
void Drive(benchmark::State& state, const SideEntry& entry) {
  Guarded(state, [&] {
    const std::unique_ptr<Side> side = entry.make();
    const bool prepare = side->NeedsPrepare();
    for (auto _ : state) {
      if (prepare) {
        state.PauseTiming();
        side->Prepare();
        state.ResumeTiming();
      }
      side->Run();
    }
  });
}

// ---- the check that both sides build the same documents ----

bool Same(const std::string& what, const std::string& component, const std::string& floor) {
  if (component == floor) {
    std::printf("same packets on both sides: %-40s %8zu bytes\n", what.c_str(), component.size());
    return true;
  }
  std::size_t at = 0;
  while (at < component.size() && at < floor.size() && component[at] == floor[at]) ++at;
  const std::size_t from = at > 60 ? at - 60 : 0;
  std::fprintf(stderr, "DIFFERENT packets for %s at byte %zu:\n  measured:  ...%s\n  reference: ...%s\n", what.c_str(),
               at, component.substr(from, 160).c_str(), floor.substr(from, 160).c_str());
  return false;
}

const SideEntry& Find(const Suite& suite, const std::string& name) {
  for (const SideEntry& entry : suite.sides)
    if (entry.name == name) return entry;
  throw std::logic_error("no side named " + name);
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

/// The names of the sides the cases use, each once, in case order.
std::vector<std::string> UsedSides(const Suite& suite) {
  std::vector<std::string> names;
  for (const Case& c : suite.cases)
    for (const std::string& name : {c.measured, c.reference})
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  return names;
}

/// Shows the runs as usual and keeps each benchmark's CPU time per iteration.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  explicit CollectingReporter(bool color) : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        samples_[name].push_back(run.cpu_accumulated_time / static_cast<double>(run.iterations));
      else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians_[name] = run.GetAdjustedCPUTime() * SecondsPer(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  /// Median CPU seconds per iteration, or a negative value when the benchmark did not run.
  double Median(const std::string& name) const {
    if (auto it = samples_.find(name); it != samples_.end() && !it->second.empty()) {
      std::vector<double> v = it->second;
      std::sort(v.begin(), v.end());
      const std::size_t n = v.size();
      return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    return -1;
  }

  std::size_t Repetitions(const std::string& name) const {
    auto it = samples_.find(name);
    return it == samples_.end() ? 0 : it->second.size();
  }

 private:
  static double SecondsPer(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return 1e-9;
      case benchmark::kMicrosecond:
        return 1e-6;
      case benchmark::kMillisecond:
        return 1e-3;
      default:
        return 1;
    }
  }

  std::map<std::string, std::vector<double>> samples_;
  std::map<std::string, double> medians_;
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

/// Prints each case beside what it is measured against; `value` gives a side's figure, negative when missing.
void PrintTable(const std::vector<Case>& cases, const std::function<double(const std::string&)>& value,
                std::string (*show)(double), bool judge) {
  std::printf("\n%-38s %11s   %-28s %11s  %6s  %s\n", "case", "measured", "against", "", "ratio", "target");
  for (const Case& c : cases) {
    const double measured = value(c.measured);
    const double reference = value(c.reference);
    if (measured < 0 || reference <= 0) {
      std::printf("%-38s %11s   %-28s %11s  %6s\n", c.label.c_str(), "-", c.referenceLabel.c_str(), "-", "-");
      continue;
    }
    const double ratio = measured / reference;
    std::printf("%-38s %11s   %-28s %11s  %6.3f", c.label.c_str(), show(measured).c_str(), c.referenceLabel.c_str(),
                show(reference).c_str(), ratio);
    if (c.target > 0) std::printf("  <= %-5.2f %s", c.target, judge ? (ratio <= c.target ? "met" : "MISSED") : "");
    std::printf("\n");
  }
}

int TimeAll(const Suite& suite, bool smoke) {
  for (const std::string& name : UsedSides(suite)) {
    const SideEntry& entry = Find(suite, name);
    benchmark::internal::Benchmark* b =
        benchmark::RegisterBenchmark(name.c_str(), [&entry](benchmark::State& state) { Drive(state, entry); });
    b->Unit(benchmark::kMicrosecond);
    if (smoke) b->Iterations(1);
  }
  CollectingReporter reporter(isatty(STDOUT_FILENO) != 0);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTable(
      suite.cases, [&](const std::string& name) { return reporter.Median(name); }, Duration, !smoke);
  std::size_t repetitions = 0;
  for (const Case& c : suite.cases) repetitions = std::max(repetitions, reporter.Repetitions(c.measured));
  std::printf("times: median CPU time per run over %zu repetition(s)%s\n", repetitions,
              smoke ? "; a smoke run, too small to judge the targets" : "");
  return 0;
}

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

/// Each side once under callgrind, counting the instructions of its measured run only.
int CountAll(const Suite& suite, const std::string& outFile) {
  if (!RUNNING_ON_VALGRIND) {
    std::fprintf(stderr,
                 "kxmpmeta_bench: --instructions runs under callgrind:\n"
                 "  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=%s %s --instructions=%s\n",
                 outFile.c_str(), "kxmpmeta_bench", outFile.c_str());
    return 2;
  }
  std::map<std::string, double> counts;
  int dump = 0;
  for (const std::string& name : UsedSides(suite)) {
    const std::unique_ptr<Side> side = Find(suite, name).make();
    if (side->NeedsPrepare()) side->Prepare();
    CALLGRIND_TOGGLE_COLLECT;
    side->Run();
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(name.c_str());
    counts[name] = DumpTotal(outFile + "." + std::to_string(++dump));
    std::printf("%-40s %14.0f instructions\n", name.c_str(), counts[name]);
  }
  PrintTable(
      suite.cases, [&](const std::string& name) { return counts.count(name) ? counts[name] : -1.0; }, Instructions,
      true);
  std::printf("instructions: one run of each side, counted by callgrind\n");
  return 0;
}
#endif

}  // namespace

}  // namespace Kelmaran::Bench

int main(int argc, char** argv) {
  using namespace Kelmaran::Bench;
  bool smoke = false;
  std::string instructions;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke")
      smoke = true;
    else if (arg.rfind("--instructions=", 0) == 0)
      instructions = arg.substr(std::strlen("--instructions="));
    else
      args.push_back(argv[i]);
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
    if (!instructions.empty()) {
#if KXMPMETA_BENCH_HAS_CALLGRIND
      status = CountAll(suite, instructions);
#else
      std::fprintf(stderr, "kxmpmeta_bench: built without valgrind's callgrind.h; --instructions is not available\n");
      status = 2;
#endif
    } else {
      status = CheckSamePackets(suite) ? TimeAll(suite, smoke) : 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kxmpmeta_bench: %s\n", e.what());
    status = 1;
  }
  benchmark::Shutdown();
  return status;
}
