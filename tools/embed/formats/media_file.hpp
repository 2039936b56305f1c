// Byte-level access to a media file for the container writers: reads that
// treat a short file as a damaged one, writes that report the system's error.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace kxmpmeta::cli {

/// What a write into a MediaFile throws in a process that refuses them (see RefuseWrites).
class WriteRefused : public std::exception {
 public:
  const char* what() const noexcept override { return "a write was refused (a dry run)"; }
};

/// A media file open for reading, or for reading and writing.
class MediaFile {
 public:
  /// From now on (until it is called with false) this process opens every MediaFile for reading only, and
  /// each write, cut or sync throws WriteRefused: a writer runs its checks up to its first write and changes
  /// nothing (a dry run).
  static void RefuseWrites(bool refused = true);

  /// Opens `path`; throws std::runtime_error with the system's reason.
  MediaFile(const std::string& path, bool forUpdate);
  ~MediaFile();
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;

  std::uint64_t size() const { return size_; }
  /// `count` bytes at `offset`; bytes past the file's size are damage (InputError), a file that ends before
  /// its size a failure.
  std::string Read(std::uint64_t offset, std::size_t count) const;
  void Write(std::uint64_t offset, const std::string& bytes);
  /// Writes zeros over the `count` bytes at `offset`.
  void Zero(std::uint64_t offset, std::uint64_t count);
  /// Cuts the file to `size` bytes.
  void Truncate(std::uint64_t size);
  /// Moves every byte from `offset` on `count` bytes towards the end, leaving the `count` bytes at `offset`
  /// undefined. Whole blocks are inserted by the file system where it can (no data is copied); elsewhere, or
  /// when `fileSystemMayInsert` is false, the bytes are copied, last block first.
  void InsertGap(std::uint64_t offset, std::uint64_t count, bool fileSystemMayInsert = true);
  /// Moves every byte from `offset + count` on `count` bytes towards the start, over the `count` bytes at
  /// `offset`, and cuts the file by `count`. Whole blocks are collapsed by the file system where it can (no
  /// data is copied); elsewhere, or when `fileSystemMayCollapse` is false, the bytes are copied, first block
  /// first. A range that reaches the end of the file is cut off.
  void RemoveRange(std::uint64_t offset, std::uint64_t count, bool fileSystemMayCollapse = true);
  /// Writes what was changed to the disk.
  void Sync();

 private:
  bool ShiftBlocks(int mode, std::uint64_t offset, std::uint64_t count);

  int fd_ = -1;
  std::uint64_t size_ = 0;
};

/// Whether the `count` bytes at `offset` of `file` hold the text of an XMP packet (its wrapper, or the RDF
/// it holds): what an old packet leaves in free space, readable by anyone who looks at the bytes.
bool HoldsPacketText(const MediaFile& file, std::uint64_t offset, std::uint64_t count);

/// The 16-bit number in the two bytes at `at`, most significant first.
std::uint16_t BigEndian16(const std::string& bytes, std::size_t at);
/// The 32-bit number in the four bytes at `at`, least significant first.
std::uint32_t LittleEndian32(const std::string& bytes, std::size_t at);
/// The 32-bit number in the four bytes at `at`, most significant first.
std::uint32_t BigEndian32(const std::string& bytes, std::size_t at);
/// The 64-bit number in the eight bytes at `at`, most significant first.
std::uint64_t BigEndian64(const std::string& bytes, std::size_t at);
std::string LittleEndianBytes(std::uint32_t value);
std::string BigEndianBytes16(std::uint16_t value);
std::string BigEndianBytes(std::uint32_t value);
std::string BigEndianBytes64(std::uint64_t value);

}  // namespace kxmpmeta::cli
