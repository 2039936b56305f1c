// The record a sidecar set keeps in its folder's lock file while its files
// are put in place: which temporary goes to which name, and which backup
// holds the old file. It is on the disk, with the temporaries' names, before
// the first rename, so a run stopped outright between two renames leaves
// enough for the next run into the folder to finish the set (forward: the
// temporaries were complete) or, if it was putting the old files back, to
// finish that.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kxmpmeta::cli {

/// One file of a set, by its names in the set's folder.
struct IntendedFile {
  std::string target;
  std::string temporary;
  std::string backup;  // empty: there was no old file
};

/// Which way a set was going.
enum class IntentWay { kForward, kBack };

/// What a record says.
struct Intent {
  IntentWay way = IntentWay::kForward;
  std::vector<IntendedFile> files;
};

/// Writes `intent` into the lock file `fd` in place of what it held, and syncs it; throws naming `lockPath`.
void WriteIntent(int fd, const Intent& intent, const std::string& lockPath);

/// Empties the lock file `fd`; a run that finds it empty has nothing to finish.
void ClearIntent(int fd);

/// The record in the lock file `fd`: nothing when it is empty. One that is not of this form, or names a file
/// that is not a temporary or backup of its target, is no record: nothing in the folder is touched for it.
std::optional<Intent> ReadIntent(int fd);

/// Carries out `intent` in `dir`: forward, renames each temporary still there over its name, then removes
/// the backups; back, puts each backup still there back, removes what was new where there was no old file,
/// and the temporaries left. Returns the names it changed; throws when a rename fails.
std::vector<std::string> FinishIntent(const std::string& dir, const Intent& intent);

}  // namespace kxmpmeta::cli
