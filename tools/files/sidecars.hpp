// The sidecar files of one encode, replaced as a set. Each is written and
// synced under a temporary name first; the replacement keeps the old files
// under backup names (hard links, or copies where a link is refused) until
// every rename has succeeded, and puts them back when one fails. An exclusive
// lock on DIR/.kxmpmeta.lock, held from the set's making to its end (and the
// file removed then), keeps two runs into the same folder from mixing their
// files.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "files/temporaries.hpp"

namespace kxmpmeta::cli {

/// The name of the lock file every run takes in the sidecars' folder.
inline constexpr std::string_view kSidecarLockName = ".kxmpmeta.lock";

/// The three sidecars of one encode, replaced as a set: all old or all new.
class SidecarSet {
 public:
  /// Creates DIR if missing and waits for its lock; throws std::runtime_error with a clear message.
  explicit SidecarSet(std::string dir);
  /// Writes one file's content to a temporary in DIR and syncs it; throws naming the file that failed.
  void Add(std::string_view name, std::string_view utf8);
  /// Replaces the named files as one set; on failure every one is as it was and the error names the cause.
  void Commit();
  /// Removes temporaries not committed, and the lock file, and lets the lock go.
  ~SidecarSet();
  SidecarSet(const SidecarSet&) = delete;
  SidecarSet& operator=(const SidecarSet&) = delete;

 private:
  // A sidecar written and synced under a temporary name, waiting for the commit.
  struct WrittenSidecar {
    std::string name;
    Temporary temporary;
  };
  void RemoveStaleTemporaries() const;

  std::string dir_;
  timespec started_{};
  std::string lockPath_;
  int lock_ = -1;
  RemovedOnStop lockRegistration_;
  std::vector<WrittenSidecar> written_;
  bool committed_ = false;
};

}  // namespace kxmpmeta::cli
