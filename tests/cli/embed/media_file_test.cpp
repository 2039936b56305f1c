// Byte access of the container writers: a gap inserted into a file, or a
// range removed from it, moves what follows it and leaves what precedes it,
// whether the file system inserts or collapses the blocks or the bytes are
// copied; the search for an old packet's text and its zeroing.
#include "embed/formats/media_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "media_support.hpp"

namespace kxmpmeta::cli {
namespace {

namespace fs = std::filesystem;

TEST(MediaFileGap, movesEveryByteFromItsOffsetOnAndKeepsThoseBefore) {
  struct Case {
    std::uint64_t size, offset, count;
  };
  const Case cases[] = {
      {10000, 5000, 4096},            // whole blocks inserted inside a block: its head is put back
      {10000, 4096, 8192},            // at a block's start
      {10000, 0, 4096},               // at the start of the file
      {10000, 9999, 4096},            // before the last byte
      {10000, 5000, 100},             // not whole blocks: copied
      {(3 << 20) + 17, 1000, 4096},   // more than one block of the copy
      {(3 << 20) + 17, 1000, 12345},  // more than one block of the copy, not whole blocks
      {10000, 10000, 4096},           // at the end: nothing to move
  };
  const fs::path path = fs::temp_directory_path() / ("kxmpmeta-gap-" + std::to_string(::getpid()));
  std::mt19937 random(7);
  for (const Case& c : cases) {
    for (const bool fileSystemMayInsert : {true, false}) {
      SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.count) + " at " + std::to_string(c.offset) +
                   (fileSystemMayInsert ? "" : ", copied"));
      std::string bytes(c.size, '\0');
      for (char& b : bytes) b = static_cast<char>(random());
      testing::WriteBytes(path, bytes);
      {
        MediaFile file(path, true);
        file.InsertGap(c.offset, c.count, fileSystemMayInsert);
        EXPECT_EQ(file.size(), c.size + (c.offset < c.size ? c.count : 0));
      }
      const std::string after = testing::ReadBytes(path);
      ASSERT_EQ(after.size(), c.size + (c.offset < c.size ? c.count : 0));
      EXPECT_EQ(after.substr(0, c.offset), bytes.substr(0, c.offset));
      const std::uint64_t moved = c.offset < c.size ? c.count : 0;
      EXPECT_EQ(after.substr(c.offset + moved), bytes.substr(c.offset));
    }
  }
  fs::remove(path);
}

TEST(MediaFileRange, removedMovesEveryByteAfterItBackAndKeepsThoseBefore) {
  struct Case {
    std::uint64_t size, offset, count;
  };
  const Case cases[] = {
      {20000, 5000, 4096},            // whole blocks from inside a block: its head is put back
      {20000, 4096, 8192},            // from a block's start
      {20000, 0, 4096},               // from the start of the file
      {20000, 5000, 100},             // not whole blocks: copied
      {(3 << 20) + 17, 1000, 4096},   // more than one piece of the copy
      {(3 << 20) + 17, 1000, 12345},  // more than one piece, not whole blocks
      {20000, 15904, 4096},           // up to the end: cut off
      {20000, 19000, 4096},           // past the end: cut off
  };
  const fs::path path = fs::temp_directory_path() / ("kxmpmeta-range-" + std::to_string(::getpid()));
  std::mt19937 random(11);
  for (const Case& c : cases) {
    for (const bool fileSystemMayCollapse : {true, false}) {
      SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.count) + " at " + std::to_string(c.offset) +
                   (fileSystemMayCollapse ? "" : ", copied"));
      std::string bytes(c.size, '\0');
      for (char& b : bytes) b = static_cast<char>(random());
      testing::WriteBytes(path, bytes);
      std::string expected = bytes;
      expected.erase(c.offset, c.count);
      {
        MediaFile file(path, true);
        file.RemoveRange(c.offset, c.count, fileSystemMayCollapse);
        EXPECT_EQ(file.size(), expected.size());
      }
      EXPECT_EQ(testing::ReadBytes(path), expected);
    }
  }
  fs::remove(path);
}

TEST(MediaFilePacketText, isFoundWhereverItStandsInTheRangeAndNowhereElse) {
  struct Case {
    std::uint64_t at;             // where the mark starts in a file of 3 MiB, or past its end for none
    std::uint64_t offset, count;  // the range searched
    bool found;
  };
  constexpr std::uint64_t kMiB = 1 << 20;
  const Case cases[] = {
      {5000, 0, 3 * kMiB, true},
      {kMiB - 4, 0, 3 * kMiB, true},                // across the border of two pieces read
      {kMiB + 100 - 4, 100, 3 * kMiB - 100, true},  // the same, the range starting inside the file
      {3 * kMiB - 10, 0, 3 * kMiB, true},           // ending the file
      {5000, 5001, kMiB, false},                    // cut by the range's start
      {5000, 0, 5005, false},                       // cut by its end
      {3 * kMiB, 0, 3 * kMiB, false},               // none at all
  };
  const fs::path path = fs::temp_directory_path() / ("kxmpmeta-marks-" + std::to_string(::getpid()));
  const std::string mark = "<x:xmpmeta";
  for (const Case& c : cases) {
    SCOPED_TRACE("mark at " + std::to_string(c.at) + ", range " + std::to_string(c.offset) + "+" +
                 std::to_string(c.count));
    std::string bytes(3 * kMiB, 'x');
    if (c.at < bytes.size()) bytes.replace(c.at, mark.size(), mark);
    testing::WriteBytes(path, bytes);
    {
      MediaFile file(path, true);
      EXPECT_EQ(HoldsPacketText(file, c.offset, c.count), c.found);
      file.Zero(c.offset, c.count);
    }
    // Zeroed, the range holds nothing but zeros, and every byte around it is as it was.
    std::string expected = bytes;
    expected.replace(c.offset, c.count, std::string(c.count, '\0'));
    EXPECT_EQ(testing::ReadBytes(path), expected);
  }
  fs::remove(path);
}

}  // namespace
}  // namespace kxmpmeta::cli
