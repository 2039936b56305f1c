// A command's run over media files (probe, tag, show): which files, by how
// many worker processes, and how each file's result is reported: a line per
// file in the order the files were given, or with --json one JSON object per
// file as each ends; then, for a run over several files or a list, a summary
// on standard error.
//
// The work on a file is made by the command once per worker (or once for the
// run without workers), so each worker owns what it keeps between files: its
// probe child, its component objects.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/command.hpp"
#include "app/command_line.hpp"
#include "app/file_list.hpp"

namespace kxmpmeta::cli {

/// How a run over files goes, from the options every such command takes.
struct RunOptions {
  unsigned workers = 0;  ///< -P; 0: DefaultWorkers()
  bool recursive = false;
  std::string filesFrom;
  bool nul = false;
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  bool dryRun = false;  ///< tag only
};

/// The workers of a run without -P: one per processor this process may run on, at most 8.
unsigned DefaultWorkers();

/// A command's own `options`, then those of a run over files into `run`; `dryRun` adds --dry-run.
std::vector<Option> WithRunOptions(std::vector<Option> options, RunOptions& run, bool dryRun = false);

/// The files of a run: the command's MEDIA, the list's, the folders' under -r (see GatherFiles). Throws
/// UsageError for options that exclude each other, a list that cannot be read, or no file at all.
std::vector<RunFile> RunFiles(const std::vector<std::string>& media, const RunOptions& options);

/// Whether a run's output has the form of one over several files: more than one file, or any list or -r,
/// whatever it holds.
bool IsSeveral(const std::vector<RunFile>& files, const RunOptions& options);

/// What became of a file, as its JSON object's "status" and the summary say it.
enum class FileStatus {
  kTagged,
  kStripped,
  kUntouched,  ///< strip: a file that holds no packet, left as it was
  kCopied,
  kSidecar,
  kProbed,
  kShown,
  kSkipped,
  kRefused,
  kFailed
};

/// The status's name: "tagged", "copied", ...
const char* StatusName(FileStatus status);

/// What a file's work gives when it does not throw.
struct FileResult {
  FileStatus status = FileStatus::kTagged;
  std::string message = {};      ///< its line's text after "FILE: "; none when empty
  std::string output = {};       ///< what the command prints of the file without --json (a job, a packet)
  bool separated = false;        ///< its output follows an earlier one after an empty line
  std::string jsonFields = {};   ///< members added to its JSON object, as JSON text: "\"job\": {...}"
  std::optional<int> kept = {};  ///< old properties a merge kept, where the command merges
};

/// What a file's work sees of its run.
class FileContext {
 public:
  /// What the work says goes to `live` as it is said, when given; otherwise it is kept for the file's report.
  FileContext(const RunFile& file, const RunOptions& options, bool several, Progress& progress,
              ProgressClock clock = std::chrono::steady_clock::now, std::ostream* live = nullptr);
  const RunFile& file() const { return file_; }
  const RunOptions& options() const { return options_; }
  /// Whether the run has the form of one over several files (see IsSeveral).
  bool several() const { return several_; }
  Progress& progress() { return progress_; }
  /// "kxmpmeta: FILE: note: TEXT" on standard error, before the file's line; none with -q.
  void Note(const std::string& text);
  /// "kxmpmeta: FILE: WHAT (N ms)" on standard error under -v, the time since the file's last step.
  void Step(const std::string& what);
  /// What Note and Step said and kept, taken away.
  std::string TakeSaid();

 private:
  void Say(const std::string& line);

  const RunFile& file_;
  const RunOptions& options_;
  bool several_;
  Progress& progress_;
  ProgressClock clock_;
  std::chrono::steady_clock::time_point last_;
  std::ostream* live_;
  std::string said_;
};

/// The work on file `index` of the run; throws to refuse the file or fail.
using FileWork = std::function<FileResult(std::size_t index, FileContext& context)>;
/// Makes the work of one worker, in the worker, or of the run without workers.
using MakeFileWork = std::function<FileWork()>;

/// Runs the work over `files` with the options' workers (none for one file or -P 1), and reports each file:
/// without --json, what it printed and its line on standard output, or its problem on standard error, in the
/// order of `files`; with --json, its JSON object as it ends. Two names of one file are never worked on at
/// once. Returns the worst exit status of the files.
int RunOverFiles(const std::vector<RunFile>& files, const RunOptions& options, const MakeFileWork& make,
                 Console console, ProgressClock clock = std::chrono::steady_clock::now);

}  // namespace kxmpmeta::cli
