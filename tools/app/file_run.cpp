/*
 * Runs a command's work over its files and reports how each one ended. RunFiles checks the options
 * and gathers the files; RunOverFiles settles those already skipped or refused, then does the rest
 * in this process or in workers. Both ways go through DoFile, which turns the work's result or
 * failure into a FileReport for the one RunReporter. FileContext carries what the work says:
 * straight to the error stream here, or gathered into the report in a worker.
 */
#include "app/file_run.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <utility>

#include "app/run_report.hpp"
#include "base/errors.hpp"
#include "base/printable.hpp"
#include "base/worker_pool.hpp"

namespace kxmpmeta::cli {

namespace {

constexpr unsigned kMostDefaultWorkers = 8;

// StatusName indexes this by the enum's value, so the order must follow FileStatus. The assertion
// below catches a missing name but not two swapped ones.
constexpr const char* kStatusNames[] = {"tagged", "stripped", "untouched", "copied",  "sidecar",
                                        "probed", "shown",    "skipped",   "refused", "failed"};
static_assert(std::size(kStatusNames) == static_cast<std::size_t>(FileStatus::kFailed) + 1);

std::string Milliseconds(std::chrono::steady_clock::duration taken) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", std::chrono::duration<double, std::milli>(taken).count());
  return text;
}

// The work on one file, however it ends.
FileReport DoFile(std::size_t index, const FileWork& work, FileContext& context) {
  // Declared outside the lambda so it outlives the call; if the work throws, it keeps its default
  // value and the outcome carries the reason.
  FileResult result;
  const Outcome outcome = OutcomeOf([&] {
    result = work(index, context);
    return std::string();
  });
  return ReportOf(outcome, std::move(result), context.TakeSaid());
}

// What the run needs of each file, the same in the program and in its workers.
struct Run {
  // References only: the lists belong to RunOverFiles's caller and must last for the whole run.
  const std::vector<RunFile>& files;
  const RunOptions& options;
  bool several;
  ProgressClock clock;
};

// The files in the program itself, one after another; what a file's work says goes out as it is said.
void RunHere(const Run& run, const std::vector<std::size_t>& work, const MakeFileWork& make, Progress& progress,
             RunReporter& reporter, std::ostream& err) {
  // Made once and used for all files, so what the maker sets up is shared between them.
  const FileWork each = make();
  for (const std::size_t i : work) {
    progress.Begin(i, run.files[i].path);
    FileContext context(run.files[i], run.options, run.several, progress, run.clock, &err);
    reporter.Done(i, DoFile(i, each, context));
  }
}

// Which file a path names, so that two names of one file are never worked on at once.
using FileKey = std::pair<dev_t, ino_t>;

// Indexed like run.files, with keys only for the files to be worked on. stat follows links, so
// hard links and symbolic links to one file share a key. A file it cannot reach has no key and
// waits for no other.
std::vector<std::optional<FileKey>> KeysOf(const Run& run, const std::vector<std::size_t>& work) {
  std::vector<std::optional<FileKey>> keys(run.files.size());
  for (const std::size_t i : work) {
    struct stat st {};
    if (::stat(run.files[i].path.c_str(), &st) == 0) keys[i] = FileKey{st.st_dev, st.st_ino};
  }
  return keys;
}

// The files handed out to `workers` worker processes as they free up, in the files' order but for a file
// whose other name is being worked on, which waits for it.
void RunInWorkers(const Run& run, const std::vector<std::size_t>& work, const MakeFileWork& make, std::size_t workers,
                  Progress& progress, RunReporter& reporter) {
  const std::vector<std::optional<FileKey>> keys = KeysOf(run, work);
  WorkerPool pool(workers, [&run, &make]() -> Serve {
    // In the worker: its own work, and a progress line that draws nothing (the program draws the run's).
    auto each = std::make_shared<FileWork>(make());
    // A stream without a buffer discards what is written to it. The serving lambda captures it
    // beside `silent`, so it lives as long as the progress line made on it.
    auto nowhere = std::make_shared<std::ostream>(nullptr);
    auto silent = std::make_shared<Progress>(Console{*nowhere, *nowhere, false}, 1, run.clock);
    return [&run, each, nowhere, silent](const std::string& request) {
      const std::size_t i = std::stoul(request);
      // With no live stream given, the context gathers what is said, and it travels back inside
      // the encoded report.
      FileContext context(run.files[i], run.options, run.several, *silent, run.clock);
      return Encoded(DoFile(i, *each, context));
    };
  });
  std::deque<std::size_t> waiting(work.begin(), work.end());
  std::multiset<FileKey> inWork;
  // Each turn fills the idle workers, then waits for one answer. When no worker is busy, inWork is
  // empty and any waiting file can be sent, so Receive is not called with nothing under way.
  while (!waiting.empty() || pool.Busy() > 0) {
    while (pool.HasIdle()) {
      // Takes the first file whose key is free. With a, a link to a, and c on two workers, a and c
      // are sent first; the link goes out once a has come back.
      const auto next = std::find_if(waiting.begin(), waiting.end(),
                                     [&](std::size_t i) { return !keys[i] || inWork.count(*keys[i]) == 0; });
      if (next == waiting.end()) break;
      const std::size_t i = *next;
      waiting.erase(next);
      if (keys[i]) inWork.insert(*keys[i]);
      pool.Send(i, std::to_string(i));
    }
    auto [i, outcome] = pool.Receive();
    // The key went in when the file was sent, so find succeeds; dropping it frees the file's other
    // names for the next turn.
    if (keys[i]) inWork.erase(inWork.find(*keys[i]));
    // Only a kDone answer holds an encoded report. For any other kind the report is built from the
    // outcome alone, with an empty result and nothing said.
    reporter.Done(i, outcome.kind == OutcomeKind::kDone ? Decoded(outcome.text) : ReportOf(outcome, {}, ""));
    progress.Finished(reporter.done(), run.files[i].path);
  }
}

}  // namespace

unsigned DefaultWorkers() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // The affinity mask counts only the processors this process may run on. If it cannot be read,
  // the online count stands in, and if that fails too, the clamp turns -1 into 1. So 4 processors
  // give 4 workers and 32 give 8.
  long processors = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
  if (processors <= 0) processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<unsigned>(std::clamp<long>(processors, 1, kMostDefaultWorkers));
}

// Puts the shared options after the command's own, which is also their order in the help. They
// point into `o`, which must outlive the parse. --parallel starts at 1, leaving 0 to mean that the
// default applies.
std::vector<Option> WithRunOptions(std::vector<Option> options, RunOptions& o, bool dryRun) {
  const Option run[] = {
      {.names = "-P,--parallel",
       .help = "work on N files at once, each in a worker process of its own (default: the processors this "
               "program may use, at most " +
               std::to_string(kMostDefaultWorkers) + ")",
       .value = Count{&o.workers, 1, static_cast<unsigned>(kMaxWorkers)},
       .typeName = "N"},
      {.names = "-r,--recursive",
       .help = "go through the folders among the files and the folders in them, in the order of their names; "
               "links to folders are not followed, and hidden entries and files the command does not take are "
               "skipped and counted",
       .value = &o.recursive},
      {.names = "--files-from",
       .help = "also take the files named in LIST, one a line (- for standard input)",
       .value = &o.filesFrom,
       .typeName = "LIST",
       .nonEmpty = true},
      {.names = "-0,--null",
       .help = "the names in LIST end with a NUL byte, not a line feed (as find -print0 writes them)",
       .value = &o.nul},
      {.names = "--json",
       .help = "one JSON object per file on standard output, as each file ends, and nothing else there",
       .value = &o.json},
      {.names = "-q,--quiet", .help = "report only the files that fail", .value = &o.quiet},
      {.names = "-v,--verbose",
       .help = "report each step of each file, and its time, on standard error",
       .value = &o.verbose}};
  options.insert(options.end(), std::begin(run), std::end(run));
  if (dryRun)
    options.push_back({.names = "--dry-run",
                       .help = "do everything but the writing (probe, job, encode, the format's checks, the "
                               "files' checks and free space) and say for each file what would be done",
                       .value = &o.dryRun});
  return options;
}

// Contradictory options are refused before GatherFiles runs, so a list on standard input is not
// consumed for a run that cannot start.
std::vector<RunFile> RunFiles(const std::vector<std::string>& media, const RunOptions& o) {
  if (o.quiet && o.verbose) throw UsageError("-q and -v exclude each other");
  if (o.nul && o.filesFrom.empty())
    throw UsageError("-0 says how the names of a --files-from list end, and none is given");
  if (media.empty() && o.filesFrom.empty()) throw UsageError("no media file given");
  return GatherFiles({media, o.filesFrom, o.nul, o.recursive});
}

// Goes by how the files were asked for as well as their number: -r on a folder holding one file
// still counts as several.
bool IsSeveral(const std::vector<RunFile>& files, const RunOptions& o) {
  return files.size() > 1 || !o.filesFrom.empty() || o.recursive;
}

const char* StatusName(FileStatus status) { return kStatusNames[static_cast<std::size_t>(status)]; }

// last_ is set by calling clock_, so the class must declare clock_ first: members are initialised
// in the order of their declaration.
FileContext::FileContext(const RunFile& file, const RunOptions& options, bool several, Progress& progress,
                         ProgressClock clock, std::ostream* live)
    : file_(file),
      options_(options),
      several_(several),
      progress_(progress),
      clock_(std::move(clock)),
      last_(clock_()),
      live_(live) {}

void FileContext::Say(const std::string& line) {
  if (live_ == nullptr) {
    said_ += line;
    return;
  }
  // Takes the progress line off the terminal first, so the text does not run into it.
  progress_.Clear();
  *live_ << line << std::flush;
}

void FileContext::Note(const std::string& text) {
  if (!options_.quiet) Say("kxmpmeta: " + Printable(file_.path) + ": note: " + PrintableLines(text) + "\n");
}

// Reports the time since the previous step, or since the context was made for the first: steps
// ending at 2 ms and 5 ms show 2.0 and 3.0.
void FileContext::Step(const std::string& what) {
  const auto now = clock_();
  if (options_.verbose)
    Say("kxmpmeta: " + Printable(file_.path) + ": " + what + " (" + Milliseconds(now - last_) + ")\n");
  last_ = now;
}

std::string FileContext::TakeSaid() { return std::exchange(said_, {}); }

int RunOverFiles(const std::vector<RunFile>& files, const RunOptions& options, const MakeFileWork& make,
                 Console console, ProgressClock clock) {
  // Done before the progress line and the reporter are built, since both are given this console.
  // It is a copy, so the caller's stays as it was.
  if (options.quiet) console.terminal = false;
  const Run run{files, options, IsSeveral(files, options), clock};
  Progress progress(console, files.size(), clock);
  RunReporter reporter(files, options, console, progress, clock);
  std::vector<std::size_t> work;
  // Files settled by the gathering are reported before any work starts, ahead of the others
  // whatever their place in the list. A problem is looked at before a skip.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i].problem.empty())
      reporter.Done(i, ReportOf({OutcomeKind::kRefused, files[i].problem}, {}, ""));
    else if (!files[i].skipped.empty())
      reporter.Done(i, ReportOf({}, {.status = FileStatus::kSkipped, .message = files[i].skipped}, ""));
    else
      work.push_back(i);
  }
  // Never more workers than files to work on. A single file gives 1 and runs in this process even
  // under -P 4; none gives 0, and neither branch below runs.
  const std::size_t workers =
      std::min<std::size_t>(options.workers > 0 ? options.workers : DefaultWorkers(), work.size());
  if (workers > 1)
    RunInWorkers(run, work, make, workers, progress, reporter);
  else if (!work.empty())
    RunHere(run, work, make, progress, reporter, console.err);
  progress.Clear();
  reporter.Summarise(run.several);
  return reporter.worst();
}

}  // namespace kxmpmeta::cli
