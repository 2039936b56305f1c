#include "files/locks.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

namespace kxmpmeta::cli {

namespace {

// How long the kernel lets a lease's holder keep the file once another program wants it.
std::chrono::seconds LeaseBreakTime() {
  long seconds = 45;
  std::ifstream("/proc/sys/fs/lease-break-time") >> seconds;
  return std::chrono::seconds(seconds > 0 ? seconds : 45);
}

}  // namespace

int WaitForExclusiveLock(int fd) {
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

bool KeepsNoLocks(int error) { return error == ENOLCK || error == EOPNOTSUPP; }

int OpenPastLeases(const std::string& path, int flags, const std::string& shown, const Notice& notice) {
  using Clock = std::chrono::steady_clock;
  // Past the time the kernel gives the holder, by when it takes the lease away itself.
  const auto limit = LeaseBreakTime() + std::chrono::seconds(5);
  const auto deadline = Clock::now() + limit;
  const std::string seconds = std::to_string(limit.count()) + " s";
  for (bool told = false;; told = true) {
    // Without blocking, an open that would break a lease fails at once, and the holder is told to let go.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      const int status = ::fcntl(fd, F_GETFL);
      if ((flags & O_NONBLOCK) != 0 || (status >= 0 && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0)) return fd;
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    if (errno != EWOULDBLOCK) return -1;
    if (!told && notice)
      notice(shown + ": waiting for another program that holds the file to let go of it (at most " + seconds + ")");
    if (Clock::now() >= deadline)
      throw std::runtime_error("cannot open " + shown + ": another program held it for more than " + seconds +
                               " (a lease); nothing was changed");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace kxmpmeta::cli
