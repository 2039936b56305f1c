/*
 * Compares stat results to tell whether a file is still the one seen earlier, untouched.
 */
#include "files/file_state.hpp"

#include <cerrno>
#include <ctime>
#include <stdexcept>

#include "base/errors.hpp"

namespace kxmpmeta::cli {

namespace {

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool Unchanged(const struct stat& now, const struct stat& then) {
  return SameFile(now, then) && now.st_size == then.st_size && SameTime(now.st_mtim, then.st_mtim) &&
         SameTime(now.st_ctim, then.st_ctim);
}

void RequireUnchangedSince(int fd, const std::string& path, const struct stat& then, const std::string& shown) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) throw SystemFailure("read", shown, errno);
  struct stat named {};
  // The descriptor keeps showing the old file after a rename puts another at this path, so the
  // name is looked up separately.
  const bool there = ::stat(path.c_str(), &named) == 0;
  // A name that has gone falls through to the "changed" message below; other errors are reported
  // as they are, since they say nothing about a change.
  if (!there && errno != ENOENT && errno != ENOTDIR) throw SystemFailure("read", shown, errno);
  if (!there || !SameFile(named, then) || !Unchanged(now, then))
    throw std::runtime_error(shown +
                             " changed while it was being tagged (its size, times or file differ); nothing was "
                             "written; run again once nothing else writes it");
}

}  // namespace kxmpmeta::cli
