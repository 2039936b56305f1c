// Probing media made at test time by tests/media/make_media.sh: the job
// holds what ffmpeg was told to make, is a valid job, and files that are not
// media, or are damaged, give a clean error and never a crash.
#include "probe/probe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "base/errors.hpp"
#include "job/job.hpp"
#include "job/keys.hpp"
#include "job/parse.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using kxmpmeta::cli::InputError;
using kxmpmeta::cli::ProbeMedia;

const fs::path kMedia = KXMPMETA_TEST_MEDIA_DIR;

// Stands for a value the encoder chooses (a measured bit rate): any positive integer.
const Json kPositive = "<positive integer>";

Json Tc(const char* format, const char* time) { return {{"format", format}, {"time", time}}; }
Json Size(int w, int h) { return {{"width", w}, {"height", h}}; }

struct MediaCase {
  const char* file;
  Json expected;                     // every key the job must hold, and only these
  std::vector<const char*> notes{};  // what each note says, in order
};

const MediaCase kMediaCases[] = {
    {"h264_aac.mp4",
     {{"format", "video/mp4"},
      {"duration", Tc("25Timecode", "0:0:2:0")},
      {"videoBitrate", kPositive},
      {"frameSize", Size(320, 240)},
      {"videoType", "progressive"},
      {"frameRate", 25.0},
      {"videoCompression", "H.264 High"},
      {"videoFormat", "MPEG-4"},
      {"audioChannels", "stereo"},
      {"audioCompression", "AAC LC"},
      {"audioFormat", "MPEG-4"},
      {"audioBitrate", kPositive},
      {"audioSampleRate", 48000},
      {"timecodeFormat", "25Timecode"}}},
    {"aac_mono.m4a",
     {{"format", "audio/mp4"},
      {"duration", Tc("30Timecode", "0:0:1:0")},
      {"audioChannels", "mono"},
      {"audioCompression", "AAC LC"},
      {"audioFormat", "MPEG-4"},
      {"audioBitrate", kPositive},
      {"audioSampleRate", 44100}}},
    {"aac_5_1.m4a",
     {{"format", "audio/mp4"},
      {"duration", Tc("30Timecode", "0:0:1:0")},
      {"audioChannels", "L R C LFE Ls Rs"},
      {"audioCompression", "AAC LC"},
      {"audioFormat", "MPEG-4"},
      {"audioBitrate", kPositive},
      {"audioSampleRate", 48000}}},
    {"timecode_23976.mov",
     {{"format", "video/quicktime"},
      {"duration", Tc("23976Timecode", "0:0:2:0")},
      {"captureTimecodes",
       Json::array({{{"captureTime", Tc("23976Timecode", "1:0:0:0")}, {"time", Tc("23976Timecode", "0:0:0:0")}}})},
      {"videoBitrate", kPositive},
      {"frameSize", Size(320, 240)},
      {"videoType", "progressive"},
      {"frameRate", 24000.0 / 1001},
      {"videoCompression", "H.264 High"},
      {"videoFormat", "QuickTime"},
      {"timecodeFormat", "23976Timecode"}}},
    {"dropframe_2997.mov",
     {{"format", "video/quicktime"},
      {"duration", Tc("2997DropTimecode", "0:0:2:0")},
      {"captureTimecodes", Json::array({{{"captureTime", Tc("2997DropTimecode", "10:0:0:0")},
                                         {"time", Tc("2997DropTimecode", "0:0:0:0")}}})},
      {"videoBitrate", kPositive},
      {"frameSize", Size(320, 240)},
      {"videoType", "progressive"},
      {"frameRate", 30000.0 / 1001},
      {"videoCompression", "H.264 High"},
      {"videoFormat", "QuickTime"},
      {"timecodeFormat", "2997DropTimecode"}}},
    {"pcm_s24le.wav",
     {{"format", "audio/wav"},
      {"duration", Tc("30Timecode", "0:0:1:0")},
      {"audioChannels", "stereo"},
      {"audioCompression", "PCM signed 24-bit little-endian"},
      {"audioSampleSize", 24},
      {"audioFormat", "WAV"},
      {"audioBitrate", 48000 * 24 * 2},
      {"audioSampleRate", 48000}}},
    // AVI leaves the field order unknown: the first decoded frame tells it.
    {"mpeg4_pcm.avi",
     {{"format", "video/x-msvideo"},
      {"duration", Tc("30Timecode", "0:0:2:0")},
      {"videoBitrate", kPositive},
      {"frameSize", Size(320, 240)},
      {"videoType", "progressive"},
      {"frameRate", 30.0},
      {"videoCompression", "MPEG-4 part 2 Simple Profile"},
      {"videoFormat", "AVI"},
      {"audioChannels", "mono"},
      {"audioCompression", "PCM signed 16-bit little-endian"},
      {"audioSampleSize", 16},
      {"audioFormat", "AVI"},
      {"audioBitrate", 44100 * 16},
      {"audioSampleRate", 44100},
      {"timecodeFormat", "30Timecode"}}},
    // The encoder's delay and padding make 1.045 s of a 1 s tone: 0:0:1:1 at 30 frames a second.
    {"mono.mp3",
     {{"format", "audio/mpeg"},
      {"duration", Tc("30Timecode", "0:0:1:1")},
      {"audioChannels", "mono"},
      {"audioCompression", "MP3"},
      {"audioFormat", "MP3"},
      {"audioBitrate", 128000},
      {"audioSampleRate", 44100}}},
    {"interlaced_tff.mp4",
     {{"format", "video/mp4"},
      {"duration", Tc("25Timecode", "0:0:2:0")},
      {"videoBitrate", kPositive},
      {"frameSize", Size(320, 240)},
      {"videoType", "interlaced, upper field first"},
      {"frameRate", 25.0},
      {"videoCompression", "H.264 High"},
      {"videoFormat", "MPEG-4"},
      {"timecodeFormat", "25Timecode"}}},
    // Matroska keeps no bit rates, so there are none; its muxer signs the file "Lavf".
    {"chapters.mkv",
     {{"creatorTool", "Lavf"},
      {"format", "video/x-matroska"},
      {"duration", Tc("30Timecode", "0:0:2:0")},
      {"markers", Json::array({{{"time", Tc("30Timecode", "0:0:0:0")}, {"chapter", "Opening"}, {"type", "Chapter"}},
                               {{"time", Tc("30Timecode", "0:0:1:0")}, {"chapter", "Ending"}, {"type", "Chapter"}}})},
      {"frameSize", Size(320, 240)},
      {"videoType", "progressive"},
      {"frameRate", 30.0},
      {"videoCompression", "H.264 High"},
      {"videoFormat", "Matroska"},
      {"audioChannels", "mono"},
      {"audioCompression", "FLAC"},
      {"audioSampleSize", 16},
      {"audioFormat", "Matroska"},
      {"audioSampleRate", 48000},
      {"timecodeFormat", "30Timecode"}}},
    {"mpeg2_timecode.mxf",
     {{"format", "application/mxf"},
      {"duration", Tc("25Timecode", "0:0:2:0")},
      {"captureTimecodes",
       Json::array({{{"captureTime", Tc("25Timecode", "0:0:10:0")}, {"time", Tc("25Timecode", "0:0:0:0")}}})},
      {"frameSize", Size(320, 240)},
      {"videoType", "progressive"},
      {"frameRate", 25.0},
      {"videoCompression", "MPEG-2 video Main"},
      {"videoFormat", "MXF"},
      {"audioChannels", "mono"},
      {"audioCompression", "PCM signed 16-bit little-endian"},
      {"audioSampleSize", 16},
      {"audioFormat", "MXF"},
      {"audioBitrate", 48000 * 16},
      {"audioSampleRate", 48000},
      {"timecodeFormat", "25Timecode"}}},
    // No header gives a bit rate: libavcodec's figure for the AAC is an average over the frames it read.
    {"h264_aac.ts",
     {{"format", "video/mp2t"},
      {"duration", Tc("50Timecode", "0:0:2:0")},
      {"frameSize", Size(320, 240)},
      {"videoType", "progressive"},
      {"frameRate", 50.0},
      {"videoCompression", "H.264 High"},
      {"videoFormat", "MPEG-TS"},
      {"audioChannels", "mono"},
      {"audioCompression", "AAC LC"},
      {"audioFormat", "MPEG-TS"},
      {"audioSampleRate", 48000},
      {"timecodeFormat", "50Timecode"}}},
    // No timecode format has 15 fps: times count in 1/30 s, and the start timecode cannot be written.
    {"tagged_15fps.mov",
     {{"title", "Ça va"},
      {"creator", "Zoë"},
      {"rights", "© 2024 Zoë"},
      {"createDate", "2024-05-01T10:20:30"},
      {"format", "video/quicktime"},
      {"duration", Tc("30Timecode", "0:0:2:0")},
      {"videoBitrate", kPositive},
      {"frameSize", Size(320, 240)},
      {"videoType", "progressive"},
      {"frameRate", 15.0},
      {"videoCompression", "H.264 High"},
      {"videoFormat", "QuickTime"}},
     {"timecodeFormat left out: no timecode format has the video's rate (15 fps)",
      "start timecode 01:00:00:00 left out: the video has no timecode format"}},
    // The average of the samples is 24.74 fps, as the first frame also covers the AAC's priming and lasts
    // 61 ms; the rate is the stream's nominal one, and the sample table's 2.021 s are 51 frames.
    {"fragmented.mp4",
     {{"format", "video/mp4"},
      {"duration", Tc("25Timecode", "0:0:2:1")},
      {"videoBitrate", kPositive},
      {"frameSize", Size(320, 240)},
      {"videoType", "progressive"},
      {"frameRate", 25.0},
      {"videoCompression", "H.264 High"},
      {"videoFormat", "MPEG-4"},
      {"audioChannels", "mono"},
      {"audioCompression", "AAC LC"},
      {"audioFormat", "MPEG-4"},
      {"audioBitrate", kPositive},
      {"audioSampleRate", 48000},
      {"timecodeFormat", "25Timecode"}}},
    // A single picture has no frame rate, whatever rate the demuxer gives it.
    {"picture.png",
     {{"frameSize", Size(320, 240)},
      {"videoType", "progressive"},
      {"videoCompression", "PNG"},
      {"videoFormat", "piped png sequence"}},
     {"frameRate and timecodeFormat left out: the video is a single picture"}},
    {"picture.jpg",
     {{"frameSize", Size(320, 240)},
      {"videoType", "progressive"},
      {"videoCompression", "Motion JPEG Baseline"},
      {"videoFormat", "piped jpeg sequence"}},
     {"frameRate and timecodeFormat left out: the video is a single picture"}},
    {"one_frame.mp4",
     {{"format", "video/mp4"},
      {"duration", Tc("30Timecode", "0:0:0:1")},
      {"videoBitrate", kPositive},
      {"frameSize", Size(320, 240)},
      {"videoType", "progressive"},
      {"videoCompression", "H.264 High"},
      {"videoFormat", "MPEG-4"}},
     {"frameRate and timecodeFormat left out: the video is a single picture"}},
    // Cover art is no video: the file is audio alone.
    {"cover_art.m4a",
     {{"format", "audio/mp4"},
      {"duration", Tc("30Timecode", "0:0:1:0")},
      {"audioChannels", "mono"},
      {"audioCompression", "AAC LC"},
      {"audioFormat", "MPEG-4"},
      {"audioBitrate", kPositive},
      {"audioSampleRate", 44100}}},
    // ADTS headers give no bit rate; libavformat's is measured over the first frames.
    {"adts.aac",
     {{"format", "audio/aac"},
      {"duration", Tc("30Timecode", "0:0:1:1")},
      {"audioChannels", "mono"},
      {"audioCompression", "AAC LC"},
      {"audioFormat", "ADTS"},
      {"audioSampleRate", 44100}}},
};

std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

void ExpectValue(const std::string& key, const Json& actual, const Json& expected) {
  if (expected == kPositive) {
    EXPECT_TRUE(actual.is_number_integer() && actual.get<std::int64_t>() > 0) << key << ": " << actual;
  } else if (expected.is_number_float()) {
    ASSERT_TRUE(actual.is_number()) << key << ": " << actual;
    EXPECT_NEAR(actual.get<double>(), expected.get<double>(), 1e-9) << key;
  } else {
    EXPECT_EQ(actual, expected) << key;
  }
}

class ProbeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fs::exists(kMedia / "h264_aac.mp4"))
        << "no test media in " << kMedia << "; ctest makes them, or run tests/media/make_media.sh " << kMedia;
  }

  void SetUp() override {
    scratch_ = fs::temp_directory_path() / ("kxmpmeta-probe-" + std::to_string(::getpid()));
    fs::create_directories(scratch_);
  }
  void TearDown() override { fs::remove_all(scratch_); }

  fs::path Write(const std::string& name, const std::string& bytes) const {
    const fs::path path = scratch_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path scratch_;
};

TEST_F(ProbeTest, EveryFileGivesWhatFfmpegWasToldToMake) {
  for (const auto& c : kMediaCases) {
    SCOPED_TRACE(c.file);
    const auto result = ProbeMedia(kMedia / c.file);
    EXPECT_THAT(Keys(result.job), testing::UnorderedElementsAreArray(Keys(c.expected))) << result.job.dump();
    for (const auto& [key, value] : c.expected.items())
      if (result.job.contains(key)) ExpectValue(key, result.job[key], value);
    ASSERT_EQ(result.notes.size(), c.notes.size()) << testing::PrintToString(result.notes);
    for (std::size_t i = 0; i < c.notes.size(); ++i) EXPECT_THAT(result.notes[i], testing::HasSubstr(c.notes[i]));
  }
}

TEST_F(ProbeTest, EveryJobIsValidAndInTheJobsKeyOrder) {
  std::vector<std::string> order;
  for (const auto& key : kxmpmeta::cli::JobKeys()) order.push_back(key.name);
  for (const auto& c : kMediaCases) {
    SCOPED_TRACE(c.file);
    const auto result = ProbeMedia(kMedia / c.file);
    const auto parsed = kxmpmeta::cli::ParseJob(result.job.dump());
    EXPECT_THAT(parsed.problems, testing::IsEmpty());
    EXPECT_THAT(parsed.warnings, testing::IsEmpty());
    EXPECT_EQ(parsed.job.items.size(), result.job.size());
    std::vector<std::string> keys = Keys(result.job);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
      return std::find(order.begin(), order.end(), a) < std::find(order.begin(), order.end(), b);
    })) << result.job.dump();
  }
}

TEST_F(ProbeTest, FindsCompressedAudioInAWavWhoseHeaderSaysPcm) {
  // A PCM file is read little beyond its header, but enough that samples of another codec are told.
  const auto result = ProbeMedia(kMedia / "ac3_labelled_pcm.wav");
  EXPECT_EQ(result.job.at("audioCompression"), "ATSC A/52A") << result.job.dump();
  EXPECT_EQ(result.job.at("audioSampleRate"), 48000);
}

TEST_F(ProbeTest, FilesThatAreNotMediaGiveAnErrorSayingWhy) {
  const std::string mp4 = Bytes(kMedia / "h264_aac.mp4");
  ASSERT_EQ(::mkfifo((scratch_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(scratch_ / "folder");
  struct Case {
    fs::path path;
    const char* reason;
  } cases[] = {
      {scratch_ / "missing.mp4", "cannot open: No such file or directory"},
      {scratch_ / "folder", "is a folder"},
      {scratch_ / "fifo", "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {Write("empty.mp4", ""), "the file is empty"},
      {Write("notes.txt", "just some words, not media\n"), "not a media file libavformat can read"},
      // The index of this MP4 is at its end.
      {Write("truncated.mp4", mp4.substr(0, mp4.size() / 2)), "not a media file libavformat can read"},
      // Lists of other media are not followed.
      {Write("list.ffconcat", "ffconcat version 1.0\nfile '" + (kMedia / "h264_aac.mp4").string() + "'\n"),
       "a playlist or script"},
      {Write("list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + (kMedia / "h264_aac.mp4").string() +
                              "\n#EXT-X-ENDLIST\n"),
       "a playlist or script"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      ProbeMedia(c.path);
      ADD_FAILURE() << "probed without an error";
    } catch (const InputError& e) {
      EXPECT_THAT(e.what(), testing::StartsWith(c.reason));
    }
  }
}

TEST_F(ProbeTest, StopsAfterItsTimeLimitOnAFileThatHoldsGigabytesWithoutAFrame) {
  // An MP3 made sparse up to 8 GB: its demuxer reads on for one frame to the end of the file.
  const fs::path huge = scratch_ / "huge.mp3";
  fs::copy_file(kMedia / "mono.mp3", huge);
  fs::resize_file(huge, std::uintmax_t{8} << 30);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THAT([&] { ProbeMedia(huge); },
              testing::ThrowsMessage<InputError>(testing::HasSubstr("gave up reading the streams after 10 s")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

// Damaged copies of every file either give a valid job or a clean error.
TEST_F(ProbeTest, DamagedFilesNeverCrashAndGiveAValidJobOrAnInputError) {
  std::mt19937 random(20240521);
  int probed = 0, refused = 0;
  for (const auto& c : kMediaCases) {
    const std::string original = Bytes(kMedia / c.file);
    ASSERT_FALSE(original.empty()) << c.file;
    for (int i = 0; i < 30; ++i) {
      std::string damaged = original;
      if (i < 6) {
        damaged.resize(original.size() * static_cast<std::size_t>(i + 1) / 7);
      } else {
        // Flip bytes, most of them in the headers, where the sizes and counts are.
        const int flips = 1 + static_cast<int>(random() % 16);
        for (int f = 0; f < flips; ++f) {
          const std::size_t span = f % 2 == 0 ? std::min<std::size_t>(original.size(), 512) : original.size();
          damaged[random() % span] ^= static_cast<char>(1 + random() % 255);
        }
      }
      const fs::path path = Write(std::string("damaged-") + c.file, damaged);
      SCOPED_TRACE(testing::Message() << c.file << " damage " << i);
      try {
        const auto result = ProbeMedia(path);
        EXPECT_THAT(kxmpmeta::cli::ParseJob(result.job.dump()).problems, testing::IsEmpty()) << result.job.dump();
        ++probed;
      } catch (const InputError&) {
        ++refused;
      }
    }
  }
  // Both outcomes occur, so the damage reached both the headers and the data.
  EXPECT_GT(probed, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
