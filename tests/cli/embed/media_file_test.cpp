// Byte access of the container writers: a gap inserted into a file moves
// what follows it and leaves what precedes it, whether the file system
// inserts the blocks or the bytes are copied.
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

}  // namespace
}  // namespace kxmpmeta::cli
