// The sidecar files of one encode, replaced as a set. Each is written and
// synced under a temporary name first; the replacement keeps the old files
// under backup names (hard links, or copies where a link is refused) until
// every rename has succeeded, and puts them back when one fails. An exclusive
// lock on DIR/.kxmpmeta.lock, held from the set's making to its end (and the
// file removed then), keeps two runs into the same folder from mixing their
// files; while the files are renamed, the lock file holds the record of what
// goes where (see intent.hpp), which the next run finishes if this one is
// stopped outright.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "files/backups.hpp"
#include "files/intent.hpp"
#include "files/temporaries.hpp"

namespace kxmpmeta::cli {

/// The name of the lock file every run takes in the sidecars' folder.
inline constexpr std::string_view kSidecarLockName = ".kxmpmeta.lock";

/// The three sidecars of one encode, replaced as a set: all old or all new.
class SidecarSet {
 public:
  /// Creates DIR if missing (and syncs the folder that holds it), waits for its lock, finishes the set a run
  /// stopped outright left half in place, and removes what stopped runs left of their own; `notice` is told of
  /// each (standard error when empty). Throws std::runtime_error with a clear message.
  explicit SidecarSet(std::string dir, Notice notice = {});
  /// Writes one file's content to a temporary in DIR and syncs it; throws naming the file that failed.
  void Add(std::string_view name, std::string_view utf8);
  /// Replaces the named files as one set (Replace, then Finish).
  void Commit();
  /// Puts every new file in place, the old ones kept under backup names. When a rename fails, the old ones
  /// are put back; when one of them cannot be, the error says which files are old and which new, and that
  /// old file is left under its backup name for good.
  void Replace();
  /// Lets the old files go once the new set is to stay. Throws NotDurable, the set in place, when the folder
  /// cannot be synced.
  void Finish();
  /// Puts the old files back after Replace (the file they go with could not be replaced); throws saying
  /// which files are old and which new when one cannot be.
  void PutBack();
  /// Removes temporaries not put in place, and the lock file, and lets the lock go.
  ~SidecarSet();
  SidecarSet(const SidecarSet&) = delete;
  SidecarSet& operator=(const SidecarSet&) = delete;

 private:
  // A sidecar written and synced under a temporary name, waiting for the commit.
  struct WrittenSidecar {
    std::string name;
    Temporary temporary;
  };
  void TakeLock();
  void FinishInterruptedSet();
  void RecordIntent(IntentWay way);
  void FailMixed(std::string message, std::size_t replaced);

  std::string dir_;
  Notice notice_;
  std::string lockPath_;
  int lock_ = -1;
  RemovedOnStop lockRegistration_;
  std::vector<WrittenSidecar> written_;
  std::vector<Backup> backups_;
  Intent intent_;  // which temporary goes to which name, once the set is being put in place
  bool replaced_ = false;
  bool finished_ = false;
  bool recordKept_ = false;  // a backup could not be removed: the record stays for the next run
};

}  // namespace kxmpmeta::cli
