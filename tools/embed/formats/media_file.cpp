#include "embed/formats/media_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "base/errors.hpp"

namespace kxmpmeta::cli {

namespace {

// The caller names the file: the messages say "cannot read the file: ...".
constexpr const char* kTheFile = "the file";

}  // namespace

MediaFile::MediaFile(const std::string& path, bool forUpdate) {
  fd_ = ::open(path.c_str(), (forUpdate ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd_ < 0) throw SystemFailure("open", kTheFile, errno);
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    const int error = errno;
    ::close(fd_);
    throw SystemFailure("read", kTheFile, error);
  }
  size_ = static_cast<std::uint64_t>(info.st_size);
}

MediaFile::~MediaFile() { ::close(fd_); }

std::string MediaFile::Read(std::uint64_t offset, std::size_t count) const {
  if (offset > size_ || count > size_ - offset) throw InputError("the file ends inside its own structure");
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd_, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SystemFailure("read", kTheFile, errno);
    // Within the size the file had when it was opened: it was cut short since, which is no damage of its own.
    if (n == 0)
      throw std::runtime_error("cannot read the file: it ended at byte " + std::to_string(offset + done) + " of " +
                               std::to_string(size_) + " (was it cut short meanwhile?)");
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

void MediaFile::Write(std::uint64_t offset, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw SystemFailure("write", kTheFile, n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  if (offset + bytes.size() > size_) size_ = offset + bytes.size();
}

void MediaFile::Truncate(std::uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throw SystemFailure("write", kTheFile, errno);
  size_ = size;
}

void MediaFile::Sync() {
  if (::fsync(fd_) != 0) throw SystemFailure("write", kTheFile, errno);
}

std::uint32_t LittleEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

std::uint32_t BigEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::string LittleEndianBytes(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

std::string BigEndianBytes(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) bytes[3 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

}  // namespace kxmpmeta::cli
