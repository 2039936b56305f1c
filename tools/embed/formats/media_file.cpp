#include "embed/formats/media_file.hpp"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>

#include "base/errors.hpp"

namespace kxmpmeta::cli {

namespace {

// The caller names the file: the messages say "cannot read the file: ...".
constexpr const char* kTheFile = "the file";

// How much of a file is read or written at once when a range is copied, zeroed or searched.
constexpr std::uint64_t kPiece = 1 << 20;

// What starts a packet's text or the RDF inside it; an old packet cut anywhere keeps one of them.
constexpr std::string_view kPacketMarks[] = {"<?xpacket", "<x:xmpmeta", "<x:xapmeta", "<rdf:RDF"};

bool writesRefused = false;

void RequireWrites() {
  if (writesRefused) throw WriteRefused();
}

}  // namespace

void MediaFile::RefuseWrites(bool refused) { writesRefused = refused; }

MediaFile::MediaFile(const std::string& path, bool forUpdate) {
  fd_ = ::open(path.c_str(), (forUpdate && !writesRefused ? O_RDWR : O_RDONLY) | O_CLOEXEC);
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
  RequireWrites();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw SystemFailure("write", kTheFile, n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  if (offset + bytes.size() > size_) size_ = offset + bytes.size();
}

void MediaFile::Zero(std::uint64_t offset, std::uint64_t count) {
  const std::string zeros(static_cast<std::size_t>(std::min(kPiece, count)), '\0');
  for (std::uint64_t done = 0; done < count; done += zeros.size())
    Write(offset + done,
          zeros.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), count - done))));
}

void MediaFile::Truncate(std::uint64_t size) {
  RequireWrites();
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throw SystemFailure("write", kTheFile, errno);
  size_ = size;
}

// The file system inserts or collapses whole blocks from a block's start: the blocks go in or out at the block
// that holds `offset`, and the bytes of that block before `offset`, which move with them, are put back. Returns
// whether it did; a file system that cannot (tmpfs, Btrfs) or blocks that are not whole leave it to a copy.
bool MediaFile::ShiftBlocks(int mode, std::uint64_t offset, std::uint64_t count) {
  struct statfs system {};
  if (::fstatfs(fd_, &system) != 0 || system.f_bsize <= 0) return false;
  const auto block = static_cast<std::uint64_t>(system.f_bsize);
  if (count % block != 0) return false;
  const std::uint64_t at = offset / block * block;
  const std::string head = Read(at, static_cast<std::size_t>(offset - at));
  if (::fallocate(fd_, mode, static_cast<off_t>(at), static_cast<off_t>(count)) != 0) {
    if (errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS) throw SystemFailure("write", kTheFile, errno);
    return false;
  }
  size_ = mode == FALLOC_FL_INSERT_RANGE ? size_ + count : size_ - count;
  Write(at, head);
  return true;
}

void MediaFile::InsertGap(std::uint64_t offset, std::uint64_t count, bool fileSystemMayInsert) {
  RequireWrites();
  if (count == 0 || offset >= size_) return;
  if (fileSystemMayInsert && ShiftBlocks(FALLOC_FL_INSERT_RANGE, offset, count)) return;
  for (std::uint64_t end = size_; end > offset;) {
    const std::uint64_t n = std::min(kPiece, end - offset);
    Write(end - n + count, Read(end - n, static_cast<std::size_t>(n)));
    end -= n;
  }
}

void MediaFile::RemoveRange(std::uint64_t offset, std::uint64_t count, bool fileSystemMayCollapse) {
  if (count == 0 || offset >= size_) return;
  if (count >= size_ - offset) return Truncate(offset);
  if (fileSystemMayCollapse && ShiftBlocks(FALLOC_FL_COLLAPSE_RANGE, offset, count)) return;
  for (std::uint64_t from = offset + count; from < size_;) {
    const std::uint64_t n = std::min(kPiece, size_ - from);
    Write(from - count, Read(from, static_cast<std::size_t>(n)));
    from += n;
  }
  Truncate(size_ - count);
}

void MediaFile::Sync() {
  RequireWrites();
  if (::fsync(fd_) != 0) throw SystemFailure("write", kTheFile, errno);
}

bool HoldsPacketText(const MediaFile& file, std::uint64_t offset, std::uint64_t count) {
  std::size_t longest = 0;
  for (const std::string_view mark : kPacketMarks) longest = std::max(longest, mark.size());
  // Each piece starts a mark's length before the last one ended, so a mark across their border is found.
  for (std::uint64_t at = 0; at < count;) {
    const std::string piece = file.Read(offset + at, static_cast<std::size_t>(std::min(kPiece, count - at)));
    for (const std::string_view mark : kPacketMarks)
      if (piece.find(mark) != std::string::npos) return true;
    if (at + piece.size() >= count) break;
    at += piece.size() - longest;
  }
  return false;
}

std::uint32_t LittleEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

std::uint16_t BigEndian16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

std::uint32_t BigEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint64_t BigEndian64(const std::string& bytes, std::size_t at) {
  return (std::uint64_t{BigEndian32(bytes, at)} << 32) | BigEndian32(bytes, at + 4);
}

std::string LittleEndianBytes(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

std::string BigEndianBytes16(std::uint16_t value) {
  return std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

std::string BigEndianBytes(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) bytes[3 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

std::string BigEndianBytes64(std::uint64_t value) {
  return BigEndianBytes(static_cast<std::uint32_t>(value >> 32)) + BigEndianBytes(static_cast<std::uint32_t>(value));
}

}  // namespace kxmpmeta::cli
