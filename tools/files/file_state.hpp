// What tells a file apart from another, and from itself before a change:
// which file it is, its size and its times. The replacement and the switch
// in place both go by it to find a writer that came between their steps.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace kxmpmeta::cli {

/// A descriptor closed on every way out.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

/// Whether both describe one file.
bool SameFile(const struct stat& a, const struct stat& b);

/// Whether `now` is the file `then` was, as it was: the same file, size, modification and change time (which
/// no writer can set back).
bool Unchanged(const struct stat& now, const struct stat& then);

/// Throws std::runtime_error ("changed while it was being tagged") unless the file open at `fd`, and the one
/// named `path`, are the file `then` describes, unchanged; SystemFailure when they cannot be looked at.
void RequireUnchangedSince(int fd, const std::string& path, const struct stat& then, const std::string& shown);

}  // namespace kxmpmeta::cli
