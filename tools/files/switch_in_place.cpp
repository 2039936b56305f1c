#include "files/switch_in_place.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "base/errors.hpp"
#include "files/locks.hpp"
#include "files/safe_replace.hpp"
#include "files/temporaries.hpp"

namespace kxmpmeta::cli {

namespace {

// A descriptor closed on every way out.
class Held {
 public:
  explicit Held(int fd) : fd_(fd) {}
  ~Held() {
    if (fd_ >= 0) ::close(fd_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Throws unless the file is as the last of our steps left it (`seen`): any other writer since changes its size,
// its times or, by putting another file at its name, the file itself.
void RequireUnchanged(int fd, const std::string& file, const struct stat& seen, const std::string& shown) {
  struct stat now {
  }, named{};
  if (::fstat(fd, &now) != 0) throw SystemFailure("read", shown, errno);
  const bool there = ::stat(file.c_str(), &named) == 0;
  if (!there && errno != ENOENT && errno != ENOTDIR) throw SystemFailure("read", shown, errno);
  if (!there || named.st_dev != seen.st_dev || named.st_ino != seen.st_ino || now.st_size != seen.st_size ||
      !SameTime(now.st_mtim, seen.st_mtim) || !SameTime(now.st_ctim, seen.st_ctim))
    throw std::runtime_error(shown +
                             " changed while it was being tagged (its size, times or file differ); nothing "
                             "was written; run again once nothing else writes it");
}

// Opens and locks the file at `path`, for writing, past another program's lease (the edit's own openings would
// wait for it without a word); a lock taken on a file that another was put in place of meanwhile is let go, and
// the new one locked.
std::unique_ptr<Held> LockFile(const std::string& path, const std::string& shown, const Notice& notice) {
  for (;;) {
    auto held = std::make_unique<Held>(OpenPastLeases(path, O_RDWR, shown, notice));
    if (held->fd() < 0) throw SystemFailure("open", shown, errno);
    if (const int error = WaitForExclusiveLock(held->fd()); error != 0 && !KeepsNoLocks(error))
      throw SystemFailure("lock", shown, error);
    struct stat locked {
    }, named{};
    if (::fstat(held->fd(), &locked) != 0) throw SystemFailure("read", shown, errno);
    if (::stat(path.c_str(), &named) != 0) throw SystemFailure("open", shown, errno);
    if (named.st_dev == locked.st_dev && named.st_ino == locked.st_ino) return held;
  }
}

}  // namespace

bool SwitchInPlace(const std::string& path, const SwitchSteps& steps, const ReplaceAlong& along) {
  CheckEditInPlace(path, 0);
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) throw SystemFailure("open", path, errno);
  const std::string file(real.get());
  const std::unique_ptr<Held> held = LockFile(file, path, along.notice);
  // Once it is this run's turn: a run that held the lock before may have switched the file since it was read.
  RequireAsSeen(held->fd(), along, path);
  // What copies of the file runs stopped outright left beside it goes, as a replacement's would.
  RemoveStaleTemporariesBeside(file, along);
  if (!steps.prepare(file)) return false;
  struct stat prepared {};
  if (::fstat(held->fd(), &prepared) != 0) throw SystemFailure("read", path, errno);
  try {
    steps.check(file);
    RequireUnchanged(held->fd(), file, prepared, path);
  } catch (...) {
    steps.abandon(file);
    throw;
  }
  const StopSignalsHeld stops;
  try {
    if (along.put) along.put();
  } catch (...) {
    steps.abandon(file);
    throw;
  }
  try {
    steps.commit(file);
  } catch (const NotDurable&) {
    throw;  // made: the files along stay new too
  } catch (...) {
    FailInPlace(along);
  }
  return true;
}

}  // namespace kxmpmeta::cli
