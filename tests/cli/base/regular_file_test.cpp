// The one check of a file read or rewritten whole, and its one wording, which
// the probe, the embed and the file replacement all give.
#include "base/regular_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/errors.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kxmpmeta::cli;

TEST(StatRegularFile, refusesEveryFileThatIsNotRegularInOneWording) {
  const kxmpmeta::program::ScratchFolder scratch("kxmpmeta-regular");
  const fs::path dir = scratch.path();
  fs::create_directory(dir / "folder");
  // Nothing ever opens the other end, so a check that opened the fifo with a plain blocking read
  // would hang here.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The temporary stream closes at the end of the statement, so all 5 bytes are in the file before
  // it is checked.
  std::ofstream(dir / "clip.mov") << "bytes";
  fs::create_symlink(dir / "clip.mov", dir / "link.mov");
  // The last path goes through a regular file, where stat gives ENOTDIR instead of ENOENT, yet the
  // wording must match that of a missing file.
  const struct {
    fs::path path;
    std::string message;  // empty: taken
  } cases[] = {
      {dir / "clip.mov", ""},
      {dir / "link.mov", ""},
      {dir / "folder", "is a folder, not a regular file"},
      {dir / "fifo", "not a regular file"},
      {"/dev/null", "not a regular file"},
      {dir / "missing.mov", "no such file"},
      {dir / "clip.mov" / "inside", "no such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (const std::string subject : {"", "MEDIA"}) {
      // With "MEDIA" the folder gives "MEDIA: is a folder, not a regular file"; a taken file keeps
      // the empty text under both subjects.
      const std::string expected = subject.empty() || c.message.empty() ? c.message : subject + ": " + c.message;
      try {
        // For link.mov, 5 is the size of the target, so the link must be followed.
        EXPECT_EQ(StatRegularFile(c.path, subject).st_size, 5);
        // Reached only when nothing was thrown, so it fails for a path that should have been
        // refused.
        EXPECT_EQ(expected, "");
      } catch (const InputError& e) {
        EXPECT_EQ(e.what(), expected);
      }
    }
  }
}

}  // namespace
