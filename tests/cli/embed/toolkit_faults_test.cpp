// The toolkit's file handling under faults, through the built program: each
// read, seek and stat the toolkit's process makes fails once. A failure the
// system gave a reason for reaches the user with that reason; a reading cut
// short is read again, so "damaged" is said only of bytes that are (the
// embed's tests keep it said of files that are cut short).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "io_faults.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using kxmpmeta::faults::Fault;
using kxmpmeta::faults::InjectedRuns;
using kxmpmeta::program::Execute;
using kxmpmeta::program::Outcome;
using kxmpmeta::program::ReadFile;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kProgram = KXMPMETA_CLI_PATH;
const fs::path kMedia = KXMPMETA_TEST_MEDIA_DIR;

// The toolkit runs in the second process the program forks, after the probe's.
constexpr int kToolkitProcess = 2;

class ToolkitFaults : public ::testing::Test {
 protected:
  Outcome Tag(const fs::path& media, const std::vector<std::string>& env) {
    return Execute(kProgram, {"tag", media.string(), (dir_ / "job.json").string()}, dir_, env);
  }

  kxmpmeta::program::ScratchFolder scratch_{"kxmpmeta-toolkit-faults"};
  fs::path dir_ = scratch_.path();
  InjectedRuns faults_{dir_ / "fault-state", KXMPMETA_IO_FAULT_INJECTOR};
};

TEST_F(ToolkitFaults, giveTheSystemsReasonAndCallAFileDamagedOnlyWhenItsBytesAre) {
  kxmpmeta::program::WriteFile(dir_ / "job.json", R"({"title": "Read back"})");
  for (const char* file : {"pcm_s24le.wav", "h264_aac.mp4", "timecode_23976.mov", "mono.mp3"}) {
    const fs::path media = dir_ / (std::string("clip") + fs::path(file).extension().string());
    fs::copy_file(kMedia / file, media, fs::copy_options::overwrite_existing);
    const std::string old = ReadFile(media);
    ASSERT_EQ(Tag(media, faults_.Environment({}, true)).code, 0);
    const std::string tagged = ReadFile(media);
    // The toolkit process's calls that read the file or ask about it, by group; of many, a sample.
    std::map<std::string, std::vector<std::uint64_t>> byGroup;
    for (const auto& call : faults_.Calls())
      if (call.process == kToolkitProcess) byGroup[call.group].push_back(call.call);
    std::vector<std::pair<std::string, std::uint64_t>> calls;
    for (const char* group : {"read", "pread", "lseek", "fstat", "stat"})
      for (const std::uint64_t k : kxmpmeta::faults::SampledCalls(byGroup[group].size()))
        calls.emplace_back(group, byGroup[group][k - 1]);
    ASSERT_FALSE(calls.empty()) << file;
    for (const auto& [group, call] : calls) {
      const bool movesBytes = group == "read" || group == "pread";
      for (const char* action : {"EIO", "short", "zero"}) {
        if (!movesBytes && (std::strcmp(action, "short") == 0 || std::strcmp(action, "zero") == 0)) continue;
        const Fault fault{group, call, action, ""};
        SCOPED_TRACE(std::string(file) + " " + fault.Text());
        fs::copy_file(kMedia / file, media, fs::copy_options::overwrite_existing);
        const Outcome run = Tag(media, faults_.Environment(fault));
        EXPECT_THAT(run.err, Not(HasSubstr("damaged")));
        if (run.code == 0) {
          EXPECT_EQ(ReadFile(media), tagged);
          continue;
        }
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(ReadFile(media), old);
        // A stat the toolkit saw fail it takes for a missing file and looks elsewhere, losing the reason;
        // it reads again instead, or says one of its calls failed.
        const int error = kxmpmeta::faults::ErrorOf(action);
        if (error != 0 && group != "stat") {
          EXPECT_THAT(run.err, HasSubstr(std::strerror(error)));
        }
        EXPECT_THAT(run.err, Not(HasSubstr(std::strerror(ENOENT))));
      }
    }
  }
}

}  // namespace
