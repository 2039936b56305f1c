#include "files/sidecars.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "base/printable.hpp"
#include "base/test_stop.hpp"
#include "base/wrapped.hpp"
#include "files/attributes.hpp"
#include "files/folders.hpp"
#include "files/intent.hpp"
#include "files/locks.hpp"

namespace kxmpmeta::cli {

namespace fs = std::filesystem;

SidecarSet::SidecarSet(std::string dir, Notice notice) : dir_(std::move(dir)), notice_(std::move(notice)) {
  if (!notice_) notice_ = [](const std::string& line) { std::cerr << "kxmpmeta: " << PrintableLines(line) << '\n'; };
  MakeFolder(dir_);
  lockPath_ = (fs::path(dir_) / kSidecarLockName).string();
  TakeLock();
  if (lock_ < 0) return;
  try {
    lockRegistration_ = RemovedOnStop(lockPath_);
    FinishInterruptedSet();
  } catch (...) {
    lockRegistration_.Forget();
    ::unlink(lockPath_.c_str());
    ::close(lock_);
    lock_ = -1;
    throw;
  }
}

// The holder removes the lock file before it lets go, so a lock won on a file no longer at that name is
// worth nothing: open the name afresh and wait again.
void SidecarSet::TakeLock() {
  for (;;) {
    lock_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    // A lock file another user made may be read-only to us; a lock needs no more. Where there is none, the
    // reason is the folder's, not the missing file's.
    if (lock_ < 0 && (errno == EACCES || errno == EROFS)) {
      const int refused = errno;
      lock_ = ::open(lockPath_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (lock_ < 0 && errno == ENOENT) errno = refused;
    }
    if (lock_ < 0) throw SystemFailure("open the lock file", lockPath_, errno);
    if (const int error = WaitForExclusiveLock(lock_); error != 0) {
      ::close(lock_);
      lock_ = -1;
      // Without locks the set is still replaced whole, but runs at once are not kept apart, and no
      // temporary can be known stale.
      if (KeepsNoLocks(error)) return;
      throw SystemFailure("lock", lockPath_, error);
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(lock_, &held) == 0 && ::lstat(lockPath_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return;
    ::close(lock_);
    lock_ = -1;
  }
}

// What a run stopped outright left: a set half in place, which its record lets this run finish, and
// temporaries and redundant backups of its own. With the lock held, no live run has any.
void SidecarSet::FinishInterruptedSet() {
  if (const std::optional<Intent> intent = ReadIntent(lock_)) {
    const std::vector<std::string> changed = FinishIntent(dir_, *intent);
    ClearIntent(lock_);
    if (!changed.empty())
      notice_(std::string(intent->way == IntentWay::kForward ? "put in place " : "put back ") + Listed(changed) +
              " in " + dir_ + ", which an earlier run was stopped in the middle of");
  }
  RemoveStaleTemporaries(dir_, {}, notice_);
  RemoveRedundantBackups(dir_, notice_);
}

SidecarSet::~SidecarSet() {
  backups_.clear();
  written_.clear();  // the temporaries go before the lock is let go
  // Never removed once the lock might be another run's: from the handler, only while this run holds it.
  if (lock_ < 0) return;
  lockRegistration_.Forget();
  if (!recordKept_) ::unlink(lockPath_.c_str());
  ::close(lock_);
}

void SidecarSet::Add(std::string_view name, std::string_view utf8) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name == kSidecarLockName)
    throw std::invalid_argument("not a sidecar name: " + std::string(name));
  for (const auto& sidecar : written_)
    if (sidecar.name == name) throw std::invalid_argument("the sidecar " + std::string(name) + " is added twice");
  if (replaced_) throw std::logic_error("the sidecars are already in place");

  const std::string target = (fs::path(dir_) / name).string();
  struct stat old {};
  const bool exists = ::lstat(target.c_str(), &old) == 0;
  // A folder in a sidecar's place would stop the set's replacement; say so before anything is written.
  if (exists && S_ISDIR(old.st_mode)) throw std::runtime_error("cannot replace " + target + ": it is a folder");
  const bool oldFile = exists && S_ISREG(old.st_mode);
  const mode_t mode = oldFile ? old.st_mode & 0777 : DefaultFileMode();
  // Locked, as every marked temporary is while it lives: one found unlocked is a stopped run's.
  Temporary written(target, mode, TemporaryRole::kWritten, true);
  StopHereForTests(test_stop::kSidecarTemporaryMade);
  if (oldFile) {
    // The old file's access list exactly, before a byte is written: not the one the folder gives new files.
    const int from = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (from < 0) throw SystemFailure("read", target, errno);
    try {
      KeepAccessList(from, written.fd(), target);
    } catch (...) {
      ::close(from);
      throw;
    }
    ::close(from);
  }
  written.Write(utf8.data(), utf8.size());
  written.Sync();
  written_.push_back({std::string(name), std::move(written)});
}

void SidecarSet::Commit() {
  Replace();
  Finish();
}

// The record of what goes where, on the disk with the names of the temporaries and backups it gives: made
// before the first rename, and written again, the other way, before the old files are put back.
void SidecarSet::RecordIntent(IntentWay way) {
  if (lock_ < 0) return;
  if (intent_.files.empty())
    for (std::size_t i = 0; i < written_.size(); ++i)
      intent_.files.push_back({written_[i].name, fs::path(written_[i].temporary.path()).filename().string(),
                               fs::path(backups_[i].path()).filename().string()});
  intent_.way = way;
  WriteIntent(lock_, intent_, lockPath_);
  SyncFolder(dir_);
}

void SidecarSet::Replace() {
  if (replaced_) throw std::logic_error("the sidecars are already in place");
  // A stop signal waits until the set is whole, old or new.
  const StopSignalsHeld held;
  backups_.clear();
  intent_ = {};
  for (const auto& sidecar : written_) backups_.emplace_back((fs::path(dir_) / sidecar.name).string());
  RecordIntent(IntentWay::kForward);
  for (std::size_t i = 0; i < written_.size(); ++i) {
    if (std::rename(written_[i].temporary.path().c_str(), backups_[i].target().c_str()) == 0) {
      written_[i].temporary.Keep();
      continue;
    }
    std::string message = SystemFailure("replace", backups_[i].target(), errno).what();
    FailMixed(message, i);
  }
  replaced_ = true;
}

void SidecarSet::PutBack() {
  if (!replaced_ || finished_) throw std::logic_error("no sidecars to put back");
  const StopSignalsHeld held;
  replaced_ = false;
  FailMixed({}, written_.size());
}

// Puts back the first `replaced` files; throws `message` (empty: none) with what became of them.
void SidecarSet::FailMixed(std::string message, std::size_t replaced) {
  try {
    RecordIntent(IntentWay::kBack);
  } catch (const std::exception&) {
    // Putting back goes on: the record only helps a run that is stopped meanwhile.
  }
  std::vector<std::string> olds, news, kept;
  for (std::size_t k = 0; k < written_.size(); ++k) {
    const std::string name = written_[k].name;
    if (k >= replaced) {
      olds.push_back(name);
      continue;
    }
    const std::string backup = backups_[k].path();
    if (const int error = backups_[k].Restore(); error != 0) {
      news.push_back(name);
      message +=
          (message.empty() ? "" : "; ") + std::string(SystemFailure("put back", backups_[k].target(), error).what());
      if (!backup.empty()) {
        kept.push_back("the old " + name + " is kept as " + backup);
        backups_[k].KeepForUser();
      }
    } else {
      olds.push_back(name);
    }
  }
  if (lock_ >= 0) ClearIntent(lock_);
  try {
    SyncFolder(dir_);
  } catch (const std::exception&) {
    // The failure already reported says what matters.
  }
  if (news.empty()) {
    if (message.empty()) return;  // all put back, as asked
    throw std::runtime_error(message + (replaced > 0 ? "; the sidecars already replaced were put back" : ""));
  }
  message += "; " + dir_ + " holds a mixed set: " + Listed(news) + (news.size() == 1 ? " is" : " are") + " new, " +
             Listed(olds) + (olds.size() == 1 ? " is" : " are") + " old";
  if (!kept.empty()) message += " (" + Listed(kept) + ")";
  throw std::runtime_error(message);
}

void SidecarSet::Finish() {
  if (!replaced_) throw std::logic_error("the sidecars are not in place");
  finished_ = true;
  std::string unsynced;
  try {
    SyncFolder(dir_);
  } catch (const std::exception& e) {
    unsynced = e.what();
  }
  for (auto& backup : backups_) {
    const std::string path = backup.path();
    if (const int error = backup.Drop(); error != 0) {
      notice_(SystemFailure("remove", path, error).what() + std::string("; the next run into ") + dir_ + " removes it");
      recordKept_ = lock_ >= 0;
    }
  }
  backups_.clear();
  if (lock_ >= 0 && !recordKept_) ClearIntent(lock_);
  if (!unsynced.empty())
    throw NotDurable("the sidecars are in place in " + dir_ + ", but " + unsynced +
                     "; they may not survive a power cut");
}

}  // namespace kxmpmeta::cli
