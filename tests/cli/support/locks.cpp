#include "locks.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace kxmpmeta::program {

bool WaitsToLock(pid_t pid, const std::filesystem::path& file) {
  struct stat s {};
  if (::stat(file.c_str(), &s) != 0) return false;
  // A waiter's line: "3: -> FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF". The device is left out: on an
  // overlay it is the lower file system's, not the one stat reports.
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, arrow, kind, mode, access, device;
    pid_t holder = 0;
    fields >> number >> arrow >> kind >> mode >> access >> holder >> device;
    if (arrow != "->" || kind != "FLOCK" || holder != pid) continue;
    const auto inode = device.rfind(':');
    if (inode != std::string::npos && device.substr(inode + 1) == std::to_string(s.st_ino)) return true;
  }
  return false;
}

bool AwaitLockWait(pid_t pid, const std::filesystem::path& file, const std::function<bool()>& instead) {
  for (;;) {
    if (WaitsToLock(pid, file)) return true;
    if (instead()) return false;
    std::this_thread::yield();
  }
}

}  // namespace kxmpmeta::program
