// The job's forms of what libavformat reports: timecodes from frame counts,
// formats from rates, channel descriptions, codec and container names.
#include <gtest/gtest.h>

#include "kxmpmeta/kxmpmeta.h"
#include "probe/module/forms.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using namespace kxmpmeta::cli::probe;
using namespace Kelmaran;

// The timecode's numbers are written without leading zeros. Frames count at the nominal whole
// rate: 47 frames of 23976Timecode are 24 + 23, so 0:0:1:23. In drop-frame the first minute has
// 1800 numbers and the next nine 1798 each, so ten minutes are 1800 + 9 * 1798 = 17982 frames and
// an hour is six times that, 107892. At 59.94 four numbers go instead of two, which is why frame
// 3600 reads 0:1:0:4.
TEST(ProbeForms, FrameCountsBecomeTimecodesWithDropFrameNumbering) {
  struct Case {
    std::int64_t frames;
    std::int32_t format;
    const char* expected;
  } cases[] = {
      {0, kMetaTimecode25, "0:0:0:0"},
      {50, kMetaTimecode25, "0:0:2:0"},
      {90000, kMetaTimecode25, "1:0:0:0"},
      {47, kMetaTimecode23976, "0:0:1:23"},
      {1799, kMetaTimecode2997NonDrop, "0:0:59:29"},
      {1800, kMetaTimecode2997NonDrop, "0:1:0:0"},
      // Drop-frame: numbers 0 and 1 are skipped at each minute but every tenth.
      {1799, kMetaTimecode2997Drop, "0:0:59:29"},
      {1800, kMetaTimecode2997Drop, "0:1:0:2"},
      {3597, kMetaTimecode2997Drop, "0:1:59:29"},
      {3598, kMetaTimecode2997Drop, "0:2:0:2"},
      {17982, kMetaTimecode2997Drop, "0:10:0:0"},
      {17983, kMetaTimecode2997Drop, "0:10:0:1"},
      {107892, kMetaTimecode2997Drop, "1:0:0:0"},
      {3600, kMetaTimecode5994Drop, "0:1:0:4"},
      {215784, kMetaTimecode5994Drop, "1:0:0:0"},
  };
  for (const auto& c : cases) {
    // A failed EXPECT_EQ does not stop the loop, so the trace tells which row each failure belongs
    // to.
    SCOPED_TRACE(testing::Message() << c.frames << " frames, format " << c.format);
    EXPECT_EQ(FramesToTimecode(c.frames, c.format), c.expected);
  }
}

TEST(ProbeForms, FrameCountsWithoutATimecodeGiveNone) {
  // A count below zero has no timecode, even in a known format.
  EXPECT_EQ(FramesToTimecode(-1, kMetaTimecode25), std::nullopt);
  EXPECT_EQ(FramesToTimecode(10, kMetaTimecodeUnknown), std::nullopt);
  EXPECT_EQ(FramesToTimecode(10, 0), std::nullopt);
  // More hours than a timecode's 32-bit hours hold.
  EXPECT_EQ(FramesToTimecode(std::int64_t{25} * 3600 * (std::int64_t{1} << 32), kMetaTimecode25), std::nullopt);
}

// Rates match within a tolerance, as both 24000/1001 and the rounded 23.976 must give
// 23976Timecode, yet it has to be narrow enough to keep 23.976 apart from 24. The drop flag
// chooses between two formats at 29.97 and 59.94 and changes nothing at 25 or 30. Rates such as 15
// and 120 are not moved to a multiple or a fraction that has a format.
TEST(ProbeForms, RatesFindTheirTimecodeFormat) {
  struct Case {
    double rate;
    bool drop;
    std::optional<std::int32_t> expected;
  } cases[] = {
      {24000.0 / 1001, false, kMetaTimecode23976},
      {23.976, false, kMetaTimecode23976},
      {24, false, kMetaTimecode24},
      {25, true, kMetaTimecode25},
      {30000.0 / 1001, false, kMetaTimecode2997NonDrop},
      {29.97, true, kMetaTimecode2997Drop},
      {30, true, kMetaTimecode30},
      {50, false, kMetaTimecode50},
      {60000.0 / 1001, true, kMetaTimecode5994Drop},
      {59.94, false, kMetaTimecode5994NonDrop},
      {60, false, kMetaTimecode60},
      {15, false, std::nullopt},
      {120, false, std::nullopt},
      {0, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << (c.drop ? " drop" : ""));
    // Both sides are optionals, so a row with nullopt passes only if no format was found.
    EXPECT_EQ(TimecodeFormatForRate(c.rate, c.drop), c.expected);
  }
}

TEST(ProbeForms, StartTimecodesAreReadAndCheckedAgainstTheirFormat) {
  const auto df = ParseStartTimecode("10:00:00;00");
  // ASSERT rather than EXPECT, since the lines below dereference the optional, which is undefined
  // when it is empty.
  ASSERT_TRUE(df);
  // The semicolon before the frames marks drop-frame; the colon in the next text leaves the flag
  // false.
  EXPECT_TRUE(df->dropFrame);
  EXPECT_EQ(StartTimecodeText(*df, kMetaTimecode2997Drop), "10:0:0:0");
  const auto ndf = ParseStartTimecode("01:02:03:04");
  ASSERT_TRUE(ndf);
  EXPECT_FALSE(ndf->dropFrame);
  EXPECT_EQ(StartTimecodeText(*ndf, kMetaTimecode25), "1:2:3:4");

  // Each text breaks the form in one way: nothing at all, three fields, a point before the frames,
  // a letter, a trailing space, and a field of ten digits.
  for (const char* text : {"", "1:2:3", "01:00:00.00", "a1:00:00:00", "01:00:00:00 ", "1234567890:0:0:0"})
    EXPECT_EQ(ParseStartTimecode(text), std::nullopt) << text;
  // Frame 25 is not in 25Timecode; 0:1:0;00 is a dropped number.
  EXPECT_EQ(StartTimecodeText(*ParseStartTimecode("00:00:00:25"), kMetaTimecode25), std::nullopt);
  EXPECT_EQ(StartTimecodeText(*ParseStartTimecode("00:01:00;00"), kMetaTimecode2997Drop), std::nullopt);
  // Sixty minutes pass the parser, which knows only the form; the range is checked when the text
  // is written for a format. The dereference depends on that split.
  EXPECT_EQ(StartTimecodeText(*ParseStartTimecode("00:60:00:00"), kMetaTimecode25), std::nullopt);
}

// The back pair of 5.1 and the side pair of 5.1(side) both become Ls Rs. 7.1 has both pairs, so
// there the back one turns into Lrs Rrs and the side one keeps Ls Rs. Positions such as TFL stay
// under libavutil's own names.
TEST(ProbeForms, ChannelLayoutsBecomeTheJobsDescriptions) {
  struct Case {
    const char* layout;
    const char* expected;
  } cases[] = {
      {"mono", "mono"},
      {"stereo", "stereo"},
      {"2.1", "L R LFE"},
      {"quad", "L R Ls Rs"},
      {"5.1", "L R C LFE Ls Rs"},
      {"5.1(side)", "L R C LFE Ls Rs"},
      {"7.1", "L R C LFE Lrs Rrs Ls Rs"},
      {"6.1", "L R C LFE Cs Ls Rs"},
      {"FL+FR+TFL+TFR", "L R TFL TFR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    AVChannelLayout layout{};
    ASSERT_EQ(av_channel_layout_from_string(&layout, c.layout), 0);
    EXPECT_EQ(ChannelDescription(layout), c.expected);
    // A layout can own an allocated channel map, so each one parsed is released before the next
    // row.
    av_channel_layout_uninit(&layout);
  }
  // Channels without positions.
  auto unspecified = [](int count) {
    AVChannelLayout layout{};
    // With this order only the count is known and nothing is allocated, so the lambda has nothing
    // to release.
    layout.order = AV_CHANNEL_ORDER_UNSPEC;
    layout.nb_channels = count;
    return ChannelDescription(layout);
  };
  EXPECT_EQ(unspecified(1), "mono");
  EXPECT_EQ(unspecified(2), "stereo");
  // Beyond two channels there is no customary name, so they are numbered from 1.
  EXPECT_EQ(unspecified(6), "Ch1 Ch2 Ch3 Ch4 Ch5 Ch6");
  EXPECT_EQ(unspecified(0), "");
}

// libavcodec's long names list alternatives after a slash or in brackets, as in "H.264 / AVC /
// ..."; only the part before them is kept, followed by the profile's name. An unknown profile adds
// nothing, and no codec gives an empty text.
TEST(ProbeForms, CodecsGoByTheirFirstNameAndProfile) {
  EXPECT_EQ(CompressionName(AV_CODEC_ID_H264, FF_PROFILE_H264_HIGH), "H.264 High");
  EXPECT_EQ(CompressionName(AV_CODEC_ID_AAC, FF_PROFILE_AAC_LOW), "AAC LC");
  EXPECT_EQ(CompressionName(AV_CODEC_ID_PCM_S24LE, FF_PROFILE_UNKNOWN), "PCM signed 24-bit little-endian");
  EXPECT_EQ(CompressionName(AV_CODEC_ID_MPEG4, FF_PROFILE_UNKNOWN), "MPEG-4 part 2");
  EXPECT_EQ(CompressionName(AV_CODEC_ID_NONE, 0), "");
}

TEST(ProbeForms, SampleSizesAreKnownForUncompressedAndLosslessAudioOnly) {
  // The codec itself fixes the size of PCM samples, so the 0 passed as the stream's bits does not
  // matter.
  EXPECT_EQ(SampleSize(AV_CODEC_ID_PCM_S24LE, 0), 24);
  EXPECT_EQ(SampleSize(AV_CODEC_ID_PCM_F32BE, 0), 32);
  EXPECT_EQ(SampleSize(AV_CODEC_ID_FLAC, 16), 16);
  // FLAC's size comes from the stream, so 0 there means it is not known.
  EXPECT_EQ(SampleSize(AV_CODEC_ID_FLAC, 0), std::nullopt);
  // A lossy codec has no sample size, even when the stream claims 16 bits.
  EXPECT_EQ(SampleSize(AV_CODEC_ID_AAC, 16), std::nullopt);
  EXPECT_EQ(SampleSize(AV_CODEC_ID_MP3, 0), std::nullopt);
}

TEST(ProbeForms, ContainersAreToldApartByBrandAndDocumentType) {
  // libavformat has one demuxer, with this one name, for the whole family, so only the major brand
  // can tell MP4, QuickTime and 3GPP apart. A file without a brand counts as QuickTime.
  const char* mp4Family = "mov,mp4,m4a,3gp,3g2,mj2";
  struct Case {
    const char* format;
    const char* brand;
    const char* docType;
    const char* name;
    const char* videoMime;
    const char* audioMime;
  } cases[] = {
      {mp4Family, "isom", "", "MPEG-4", "video/mp4", "audio/mp4"},
      {mp4Family, "M4A ", "", "MPEG-4", "video/mp4", "audio/mp4"},
      {mp4Family, "qt  ", "", "QuickTime", "video/quicktime", "video/quicktime"},
      {mp4Family, "", "", "QuickTime", "video/quicktime", "video/quicktime"},
      {mp4Family, "3gp5", "", "3GPP", "video/3gpp", "audio/3gpp"},
      {"matroska,webm", "", "", "Matroska", "video/x-matroska", "audio/x-matroska"},
      {"matroska,webm", "", "webm", "WebM", "video/webm", "audio/webm"},
      {"wav", "", "", "WAV", "audio/wav", "audio/wav"},
      {"avi", "", "", "AVI", "video/x-msvideo", "video/x-msvideo"},
      {"mxf", "", "", "MXF", "application/mxf", "application/mxf"},
      {"gxf", "", "", "the long name", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " '" << c.brand << "' " << c.docType);
    // The same long name goes in for every row, so it may come out only where the format is not
    // one with a name of its own, as for gxf, which also gets no MIME types.
    const Container container = ContainerFor(c.format, "the long name", c.brand, c.docType);
    EXPECT_EQ(container.name, c.name);
    EXPECT_EQ(container.videoMime, c.videoMime);
    EXPECT_EQ(container.audioMime, c.audioMime);
  }
}

// The offset is taken away to reach UTC, and the carry can cross a day, month or year: 00:00 at
// +02:00 on 1 January is 22:00 on 31 December of the year before. Fractions of a second are cut,
// not rounded.
TEST(ProbeForms, CreationTimesBecomeJobDatesInUtcToTheSecondOrNothing) {
  struct Case {
    const char* text;
    const char* date;
  };
  const Case cases[] = {
      {"2024-05-01T10:20:30.000000Z", "2024-05-01T10:20:30"},
      {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59"},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00"},
      {"2024-05-01 10:20:30", "2024-05-01T10:20:30"},  // no zone: as it stands
      {"2024-01-01T00:00:00+02:00", "2023-12-31T22:00:00"},
      {"2024-06-21T21:45:07.5+0200", "2024-06-21T19:45:07"},
      {"2024-02-28T22:30:00-01:30", "2024-02-29T00:00:00"},
      {"2023-02-28T23:00:00-01", "2023-03-01T00:00:00"},
      {"9999-12-31T23:59:59+00:00", "9999-12-31T23:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(CreationDate(c.text), c.date) << c.text;
  // 1900 is no leap year although 2000 is. The last text is well formed, but in UTC it falls in
  // the year 10000, which four digits cannot hold.
  for (const char* text : {"", "2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
                           "2024-01-01T24:00:00Z", "2024-01-01", "yesterday", "2024-01-01T00:00:00+24:00",
                           "2024-01-01T00:00:00+020", "2024-01-01T00:00:00 UTC", "9999-12-31T23:59:59-01:00"})
    EXPECT_EQ(CreationDate(text), std::nullopt) << text;
}

}  // namespace
