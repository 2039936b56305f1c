// The trial copy an edit in place is tried on first: the whole file when it is
// small, its two ends around a hole otherwise, in the temporary folder, and
// gone with the object.
#include "files/trial_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using kxmpmeta::cli::TrialCopy;
using kxmpmeta::program::ReadFile;
using kxmpmeta::program::ScratchFolder;
using kxmpmeta::program::WriteFile;

// Bytes that differ from place to place, so a copy from the wrong place shows.
std::string Bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return bytes;
}

TEST(TrialCopy, holdsTheWholeOfASmallFileAndTheEndsOfALargeOneAroundAHole) {
  const ScratchFolder scratch("kxmpmeta-trial");
  ASSERT_EQ(::setenv("TMPDIR", scratch.path().c_str(), 1), 0);
  const std::uint64_t ends = 4096;
  struct Case {
    std::size_t size;
    bool whole;
  };
  for (const Case c : {Case{100, true}, Case{2 * ends, true}, Case{2 * ends + 1, false}, Case{64 * ends, false}}) {
    SCOPED_TRACE(c.size);
    fs::create_directories(scratch.path() / "media");
    const fs::path media = scratch.path() / "media" / "clip.wav";
    const std::string bytes = Bytes(c.size);
    WriteFile(media, bytes);
    std::string path;
    {
      const auto copy = TrialCopy(media.string(), ends);
      path = copy.path();
      EXPECT_EQ(fs::path(path).parent_path(), scratch.path());
      const std::string copied = ReadFile(path);
      ASSERT_EQ(copied.size(), bytes.size());
      // A file system that shares blocks gives the whole file at no cost.
      if (c.whole || copied == bytes) {
        EXPECT_EQ(copied, bytes);
      } else {
        EXPECT_EQ(copied.substr(0, ends), bytes.substr(0, ends));
        EXPECT_EQ(copied.substr(c.size - ends), bytes.substr(c.size - ends));
        EXPECT_EQ(copied.substr(ends, c.size - 2 * ends), std::string(c.size - 2 * ends, '\0'));
      }
      struct stat s {};
      ASSERT_EQ(::stat(path.c_str(), &s), 0);
      EXPECT_EQ(s.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(ReadFile(media), bytes);
  }
  ::unsetenv("TMPDIR");
}

}  // namespace
