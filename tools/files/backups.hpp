// The old files of a sidecar set kept under second names until the new ones
// are in place, so that a failed rename can put them back; and the backups
// that runs stopped outright left, removed only when they hold nothing the
// file itself does not.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "files/temporaries.hpp"

namespace kxmpmeta::cli {

/// The old file at one name of a set, kept under a backup name (see TemporaryRole::kBackup) while it lives.
class Backup {
 public:
  /// Names the old file at `target` a second time: a hard link; a copy, synced, where the system refuses the
  /// link (another user's file, an immutable one); a symlink of the same target for a symlink. Nothing when
  /// there is no old file. First it makes sure a rename over `target` can succeed: in a sticky folder
  /// another user's file cannot be replaced, nor a link made to it removed. Throws when it cannot.
  explicit Backup(std::string target);
  ~Backup();
  Backup(Backup&& other) noexcept;
  Backup& operator=(Backup&&) = delete;
  Backup(const Backup&) = delete;

  const std::string& target() const { return target_; }
  /// The backup's path; empty when there was no old file, or once it is put back.
  const std::string& path() const { return path_; }
  /// Puts the old file back at the target, or removes the new one where there was none; 0 or an errno value.
  int Restore();
  /// Leaves the backup to the user: nothing removes it any more.
  void KeepForUser();
  /// Removes the backup, the new file being in place; 0 or an errno value (the backup then stays).
  int Drop();

 private:
  void MakeCopy(const struct stat& old);

  std::string target_;
  std::string path_;
  Temporary copy_;              // the copy, when the old file had to be copied
  RemovedOnStop registration_;  // a hard link's name, removed by a stop signal once the set is whole
};

/// Removes from `dir` the backups that runs stopped outright left, telling `notice` of each, where they hold
/// nothing their file does not: a second name of the file itself, or the same bytes. One that differs may be
/// the only copy of an old file, and stays.
void RemoveRedundantBackups(const std::string& dir, const Notice& notice);

}  // namespace kxmpmeta::cli
