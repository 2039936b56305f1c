#include "files/sidecars.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <utility>

#include "base/test_stop.hpp"
#include "files/folders.hpp"
#include "files/locks.hpp"

namespace kxmpmeta::cli {

namespace fs = std::filesystem;

namespace {

// A free name of the temporaries' form beside `target`, made by `make(name)`, which returns 0 or an errno value.
template <typename Make>
int MakeUnderFreshName(const std::string& target, std::string& name, Make make) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string letters(6, 'X');
    for (char& c : letters) c = kLetters[pick(device)];
    name = TemporaryPathFor(target, letters);
    const int error = make(name);
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

// The old file at `target` kept under a backup name until the set is in place.
struct Backup {
  std::string target;
  std::string path;  // empty: there was no old file
  Temporary copy;    // set when the old file had to be copied

  // Names the old file a second time; where the system refuses a hard link (another user's file, an
  // immutable one), keeps a copy of it instead. Throws when neither can be made.
  explicit Backup(std::string targetPath) : target(std::move(targetPath)) {
    struct stat old {};
    if (::lstat(target.c_str(), &old) != 0) {
      if (errno == ENOENT) return;
      throw SystemFailure("read", target, errno);
    }
    int error = MakeUnderFreshName(target, path, [&](const std::string& name) {
      return ::linkat(AT_FDCWD, target.c_str(), AT_FDCWD, name.c_str(), 0) == 0 ? 0 : errno;
    });
    if (error == 0) return;
    path.clear();
    if (S_ISLNK(old.st_mode)) {
      std::string link(static_cast<std::size_t>(old.st_size) + 1, '\0');
      const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
      if (n >= 0 && static_cast<std::size_t>(n) < link.size()) {
        link.resize(static_cast<std::size_t>(n));
        error = MakeUnderFreshName(target, path, [&](const std::string& name) {
          return ::symlink(link.c_str(), name.c_str()) == 0 ? 0 : errno;
        });
        if (error == 0) return;
        path.clear();
      }
    } else if (S_ISREG(old.st_mode)) {
      CopyOf(old);
      return;
    }
    throw SystemFailure("keep a copy to put back of", target, error);
  }

  void CopyOf(const struct stat& old) {
    const int in = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) throw SystemFailure("keep a copy to put back of", target, errno);
    try {
      copy = Temporary(target, old.st_mode & 07777);
      copy.CopyFrom(in, target);
    } catch (...) {
      ::close(in);
      throw;
    }
    ::close(in);
    path = copy.path();
  }

  // Puts the old file back at `target`, or removes the new one where there was none; 0 or an errno value.
  int Restore() {
    if (path.empty()) return ::unlink(target.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    if (::rename(path.c_str(), target.c_str()) != 0) return errno;
    path.clear();
    copy.Keep();
    return 0;
  }

  ~Backup() {
    if (!path.empty() && copy.path().empty()) ::unlink(path.c_str());
  }
  Backup(Backup&& other) noexcept
      : target(std::move(other.target)), path(std::exchange(other.path, {})), copy(std::move(other.copy)) {}
  Backup& operator=(Backup&&) = delete;
};

}  // namespace

SidecarSet::SidecarSet(std::string dir) : dir_(std::move(dir)) {
  ::clock_gettime(CLOCK_REALTIME_COARSE, &started_);  // the clock the file system stamps files with
  MakeFolder(dir_);
  lockPath_ = (fs::path(dir_) / kSidecarLockName).string();
  // The holder removes the lock file before it lets go, so a lock won on a file no longer at that name is
  // worth nothing: open the name afresh and wait again.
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
      break;
    ::close(lock_);
    lock_ = -1;
  }
  try {
    lockRegistration_ = RemovedOnStop(lockPath_);
  } catch (...) {
    ::unlink(lockPath_.c_str());
    ::close(lock_);
    throw;
  }
}

SidecarSet::~SidecarSet() {
  written_.clear();  // the temporaries go before the lock is let go
  // Never removed once the lock might be another run's: from the handler, only while this run holds it.
  if (lock_ < 0) return;
  lockRegistration_.Forget();
  ::unlink(lockPath_.c_str());
  ::close(lock_);
}

void SidecarSet::Add(std::string_view name, std::string_view utf8) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name == kSidecarLockName)
    throw std::invalid_argument("not a sidecar name: " + std::string(name));
  for (const auto& sidecar : written_)
    if (sidecar.name == name) throw std::invalid_argument("the sidecar " + std::string(name) + " is added twice");
  if (committed_) throw std::logic_error("the sidecars are already in place");

  const std::string target = (fs::path(dir_) / name).string();
  struct stat old {};
  mode_t mode = DefaultFileMode();
  if (::lstat(target.c_str(), &old) == 0) {
    // A folder in a sidecar's place would stop the set's replacement; say so before anything is written.
    if (S_ISDIR(old.st_mode)) throw std::runtime_error("cannot replace " + target + ": it is a folder");
    if (S_ISREG(old.st_mode)) mode = old.st_mode & 0777;
  }
  Temporary written(target, mode);
  StopHereForTests(test_stop::kSidecarTemporaryMade);
  written.Write(utf8.data(), utf8.size());
  written.SyncAndClose();
  written_.push_back({std::string(name), std::move(written)});
}

void SidecarSet::Commit() {
  if (committed_) throw std::logic_error("the sidecars are already in place");
  // A stop signal waits until the set is whole, old or new.
  const StopSignalsHeld held;
  if (lock_ >= 0) RemoveStaleTemporaries();

  std::vector<Backup> backups;
  backups.reserve(written_.size());
  for (const auto& sidecar : written_) backups.emplace_back((fs::path(dir_) / sidecar.name).string());

  for (std::size_t i = 0; i < written_.size(); ++i) {
    if (std::rename(written_[i].temporary.path().c_str(), backups[i].target.c_str()) == 0) {
      written_[i].temporary.Keep();
      continue;
    }
    std::string message = SystemFailure("replace", backups[i].target, errno).what();
    for (std::size_t k = 0; k < i; ++k) {
      if (const int error = backups[k].Restore(); error != 0)
        message += "; " + std::string(SystemFailure("put back", backups[k].target, error).what()) +
                   " (its earlier content is kept as " + backups[k].path + ")";
      // Kept for the user to put back by hand.
      if (!backups[k].path.empty()) {
        backups[k].path.clear();
        backups[k].copy.Keep();
      }
    }
    try {
      SyncFolder(dir_);
    } catch (const std::exception&) {
      // The failure already reported says what matters.
    }
    throw std::runtime_error(message + (i > 0 ? "; the sidecars already replaced were put back" : ""));
  }
  committed_ = true;
  SyncFolder(dir_);
}

// Temporaries and backups of the set's names that a run killed outright left behind; with the lock held, no
// live run has any.
void SidecarSet::RemoveStaleTemporaries() const {
  std::vector<std::string> names;
  for (const auto& sidecar : written_) names.push_back(sidecar.name);
  kxmpmeta::cli::RemoveStaleTemporaries(dir_, names, false, started_, false);
}

}  // namespace kxmpmeta::cli
