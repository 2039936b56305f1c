#include "files/trial_copy.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/errors.hpp"

namespace kxmpmeta::cli {

namespace {

// Copies bytes [offset, offset + count) of `in` to the same place in `out`.
void CopyRange(int in, int out, std::uint64_t offset, std::uint64_t count, const std::string& shown,
               const std::string& copy) {
  std::vector<char> buffer(std::size_t{1} << 20);
  while (count > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
    const ssize_t n = ::pread(in, buffer.data(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SystemFailure("read", shown, errno);
    if (n == 0) throw std::runtime_error(shown + " became shorter while it was being copied");
    for (std::size_t done = 0; done < static_cast<std::size_t>(n);) {
      const ssize_t w =
          ::pwrite(out, buffer.data() + done, static_cast<std::size_t>(n) - done, static_cast<off_t>(offset + done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) throw SystemFailure("write", copy, errno);
      done += static_cast<std::size_t>(w);
    }
    offset += static_cast<std::uint64_t>(n);
    count -= static_cast<std::uint64_t>(n);
  }
}

// The user's temporary folder when TMPDIR names one; else shared memory, where the writers' syncs of the
// trial cost nothing, when it has room for the whole file (a writer that moves the media data fills the
// hole); else the system's temporary folder.
std::filesystem::path TrialFolder(std::uint64_t size) {
  const char* tmpdir = std::getenv("TMPDIR");
  struct statvfs shm {};
  if ((tmpdir == nullptr || *tmpdir == '\0') && ::statvfs("/dev/shm", &shm) == 0 &&
      ::access("/dev/shm", W_OK | X_OK) == 0 && std::uint64_t{shm.f_bavail} * shm.f_frsize / 2 > size)
    return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

}  // namespace

Temporary TrialCopy(const std::string& path, std::uint64_t ends) {
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw SystemFailure("open", path, errno);
  try {
    struct stat s {};
    if (::fstat(in, &s) != 0) throw SystemFailure("read", path, errno);
    const auto size = static_cast<std::uint64_t>(s.st_size);
    const std::filesystem::path name = std::filesystem::path(path).filename();
    Temporary copy((TrialFolder(size) / name).string(), S_IRUSR | S_IWUSR);
    if (::ioctl(copy.fd(), FICLONE, in) != 0) {
      if (::ftruncate(copy.fd(), static_cast<off_t>(size)) != 0) throw SystemFailure("write", copy.path(), errno);
      if (size <= 2 * ends) {
        CopyRange(in, copy.fd(), 0, size, path, copy.path());
      } else {
        CopyRange(in, copy.fd(), 0, ends, path, copy.path());
        CopyRange(in, copy.fd(), size - ends, ends, path, copy.path());
      }
    }
    ::close(in);
    return copy;
  } catch (...) {
    ::close(in);
    throw;
  }
}

}  // namespace kxmpmeta::cli
