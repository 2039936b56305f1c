#include "files/switch_in_place.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "base/errors.hpp"
#include "files/file_state.hpp"
#include "files/locks.hpp"
#include "files/safe_replace.hpp"
#include "files/temporaries.hpp"

namespace kxmpmeta::cli {

namespace {

// Opens and locks the file at `path`, for writing, past another program's lease (the edit's own openings would
// wait for it without a word); a lock taken on a file that another was put in place of meanwhile is let go, and
// the new one locked.
std::unique_ptr<Descriptor> LockFile(const std::string& path, const std::string& shown, const Notice& notice) {
  for (;;) {
    auto held = std::make_unique<Descriptor>(OpenPastLeases(path, O_RDWR, shown, notice));
    if (held->fd < 0) throw SystemFailure("open", shown, errno);
    if (const int error = WaitForExclusiveLock(held->fd); error != 0 && !KeepsNoLocks(error))
      throw SystemFailure("lock", shown, error);
    struct stat locked {
    }, named{};
    if (::fstat(held->fd, &locked) != 0) throw SystemFailure("read", shown, errno);
    if (::stat(path.c_str(), &named) != 0) throw SystemFailure("open", shown, errno);
    if (SameFile(named, locked)) return held;
  }
}

}  // namespace

bool SwitchInPlace(const std::string& path, const SwitchSteps& steps, const ReplaceAlong& along) {
  CheckEditInPlace(path, 0);
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) throw SystemFailure("open", path, errno);
  const std::string file(real.get());
  const std::unique_ptr<Descriptor> held = LockFile(file, path, along.notice);
  // Once it is this run's turn: a run that held the lock before may have switched the file since it was read.
  RequireAsSeen(held->fd, along, path);
  // What copies of the file runs stopped outright left beside it goes, as a replacement's would.
  RemoveStaleTemporariesBeside(file, along);
  if (!steps.prepare(file)) return false;
  struct stat prepared {};
  if (::fstat(held->fd, &prepared) != 0) throw SystemFailure("read", path, errno);
  try {
    steps.check(file);
    RequireUnchangedSince(held->fd, file, prepared, path);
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
