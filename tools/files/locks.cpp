#include "files/locks.hpp"

#include <sys/file.h>

#include <cerrno>

namespace kxmpmeta::cli {

int WaitForExclusiveLock(int fd) {
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

bool KeepsNoLocks(int error) { return error == ENOLCK || error == EOPNOTSUPP; }

}  // namespace kxmpmeta::cli
