// The files a run goes over: the MEDIA named on the command line, then those
// of a list (--files-from), with the folders among them gone through under
// -r. A name from a list is only ever a path: it is never read as an option
// or a job, and nothing of it reaches a shell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxmpmeta::cli {

/// One file of a run.
struct RunFile {
  std::string path;
  bool found = false;        ///< found in a folder that -r went through, not named: skipped when the command
                             ///< does not take its format
  std::string skipped = {};  ///< why the walk leaves it alone (a link to a folder, a hidden entry), or empty
  std::string problem = {};  ///< why it could not be gone through (a folder that cannot be read), or empty
};

/// Where a run's files come from.
struct FileSources {
  std::vector<std::string> media;  ///< the names given on the command line, in order
  std::string list;                ///< --files-from: a file, or "-" for standard input; empty for none
  bool nul = false;                ///< the list's names end with a NUL byte instead of a line feed
  bool recursive = false;          ///< folders are gone through
};

/// The most bytes a list may hold.
inline constexpr std::uint64_t kMaxListSize = std::uint64_t{1} << 30;

/// The names of the list at `path` ("-": standard input), one a line or, with `nul`, each ended by a NUL
/// byte. Empty lines are left out; a last name needs no end. Throws UsageError naming the list when it
/// cannot be read, is larger than kMaxListSize, holds a NUL byte in a line (a list for -0), an empty name
/// in a NUL-separated list, or a name longer than the system takes.
std::vector<std::string> ReadFileList(const std::string& path, bool nul);

/// The files of a run, in order: each name of `sources.media`, then each of the list; under -r, in place of
/// each folder, its entries in the order of their names' bytes, folders gone through as they come. A walk
/// follows no symbolic link to a folder, and leaves hidden entries (names starting with a dot, as the
/// program's own temporaries do) and anything that is not a regular file alone, each as a skipped file.
std::vector<RunFile> GatherFiles(const FileSources& sources);

}  // namespace kxmpmeta::cli
