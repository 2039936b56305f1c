// The packet of MP4, M4A and QuickTime files where the readers find it:
// ExifTool, exiv2 (MP4 and M4A), ffprobe's -export_xmp and the toolkit, for
// each layout ffmpeg makes and with --faststart; the streams and the other
// metadata kept, a movie box in front of the media data kept there, a
// fragmented file's index still found from its end; damaged movie boxes
// refused before any byte is written.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "embed/embed.hpp"
#include "embedding.hpp"
#include "media_support.hpp"

namespace kxmpmeta::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace kxmpmeta::testing;

// A packet of a few kilobytes, more than the free space ffmpeg leaves beside a movie box.
std::string Packet(const std::string& title) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
         "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
         title + "</rdf:li></rdf:Alt></dc:title><dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
         std::string(3000, 'd') + "</rdf:li></rdf:Alt></dc:description></rdf:Description></rdf:RDF></x:xmpmeta>";
}

// The packet exiv2 reads, as it writes it out; empty when it reads none or fails on the file.
std::string Exiv2Packet(const fs::path& file) {
  const CommandResult read = RunCommand("exiv2 -eX- " + Quoted(file));
  return read.status == 0 ? read.out : "";
}

// The packets ffprobe exports, from the file's tags or a stream's.
std::vector<std::string> FfprobePackets(const fs::path& file) {
  const auto probed = nlohmann::json::parse(
      RunCommand("ffprobe -v error -export_xmp 1 -show_format -show_streams -of json " + Quoted(file)).out, nullptr,
      false);
  std::vector<std::string> packets;
  if (probed.is_discarded()) return packets;
  std::vector<nlohmann::json> holders = {probed.value("format", nlohmann::json::object())};
  for (const auto& stream : probed.value("streams", nlohmann::json::array())) holders.push_back(stream);
  for (const auto& holder : holders) {
    const auto tags = holder.value("tags", nlohmann::json::object());
    if (tags.contains("xmp")) packets.push_back(tags["xmp"].get<std::string>());
  }
  return packets;
}

// Whether ffmpeg finds a fragmented file's index from the file's end, as it seeks by it.
bool FragmentIndexFound(const fs::path& file) {
  const std::string trace = RunCommand("ffprobe -v trace -use_mfra_for pts " + Quoted(file), true).out;
  return trace.find("stream has mfra") != std::string::npos && trace.find("look like mfra") == std::string::npos;
}

using Boxes = std::vector<std::string>;

struct LayoutCase {
  std::string name;
  std::string file;
  bool fastStart;
  std::function<void(std::string&)> change;  // made to the file before it is tagged, or none
  Boxes boxes;                               // the top-level boxes once it is tagged
  std::string moved;                         // what the tag says of the layout, or empty for nothing
  bool exiv2Reads;                           // exiv2 reads MP4 and M4A only
  bool ffprobeReads;
};

class IsoLayouts : public Embedding, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(IsoLayouts, putThePacketWhereTheReadersFindItAndKeepTheStreamsAndTheMovieInFront) {
  const LayoutCase& c = GetParam();
  const fs::path file = WorkingCopy(c.file);
  if (c.change) {
    std::string bytes = ReadBytes(file);
    c.change(bytes);
    WriteBytes(file, bytes);
  }
  const StreamReading streams = ReadStreams(file);
  ASSERT_FALSE(streams.hashes.empty());
  const std::string probed = ProbeSummary(file), legacy = LegacyMetadata(file);

  for (const std::string title : {"Sommerlicht", "Winterlicht"}) {
    SCOPED_TRACE(title);
    const std::string packet = Packet(title);
    std::string moved;
    ASSERT_NO_THROW(moved = EmbedPacket(file, packet, {.fastStart = c.fastStart}));
    // The second tag finds room where the first put its packet; a packet that cannot stand where exiv2 reads
    // it is said of each time.
    const bool again = title != std::string("Sommerlicht") && c.moved.find("exiv2") == std::string::npos;
    if (!c.moved.empty() && !again) {
      EXPECT_THAT(moved, HasSubstr(c.moved));
    } else {
      EXPECT_EQ(moved, "");
    }
    EXPECT_EQ(TopLevelBoxTypes(ReadBytes(file)), c.boxes);
    EXPECT_EQ(ReadStreams(file).hashes, streams.hashes);
    EXPECT_EQ(ProbeSummary(file), probed);
    EXPECT_EQ(LegacyMetadata(file), legacy);

    const auto expected = Leaves(packet);
    EXPECT_EQ(Leaves(ReadEmbeddedPacket(file).value_or("")), expected);
    EXPECT_EQ(Leaves(RunCommand("exiftool -b -XMP " + Quoted(file)).out), expected);
    if (c.exiv2Reads) {
      EXPECT_EQ(Leaves(Exiv2Packet(file)), expected);
    }
    const std::vector<std::string> exported = FfprobePackets(file);
    if (c.ffprobeReads) {
      ASSERT_EQ(exported.size(), 1u);
      EXPECT_EQ(Leaves(exported[0]), expected);
    } else {
      EXPECT_TRUE(exported.empty());
    }
    if (c.file == "fragmented.mp4") {
      EXPECT_TRUE(FragmentIndexFound(file));
    }
  }
}

// Clears the "media in this file" flag of every data reference, as a movie whose media is elsewhere has it.
void PointMediaElsewhere(std::string& bytes) {
  for (std::size_t at = bytes.find("url "); at != std::string::npos; at = bytes.find("url ", at + 1))
    bytes[at + 7] = '\0';
}

// Sizes the first top-level media data box to run to the end of the file.
void MediaDataToTheEnd(std::string& bytes) {
  const std::size_t type = bytes.find("mdat");
  bytes.replace(type - 4, 4, std::string(4, '\0'));
}

const Boxes kAtTheEnd = {"ftyp", "free", "mdat", "uuid", "moov"};
const Boxes kInFront = {"ftyp", "moov", "uuid", "free", "mdat"};
const Boxes kMovInFront = {"ftyp", "moov", "free", "wide", "mdat"};
const Boxes kMovAtTheEnd = {"ftyp", "wide", "mdat", "moov"};
const std::string kMovedInFront = "movie box moved in front of the media data";
const std::string kKept = "fast start kept: the media data moved";

INSTANTIATE_TEST_SUITE_P(
    Files, IsoLayouts,
    ::testing::Values(LayoutCase{"Mp4WithTheMovieBoxLast", "clip.mp4", false, {}, kAtTheEnd, "", true, false},
                      LayoutCase{"Mp4MadeFastStart", "clip.mp4", true, {}, kInFront, kMovedInFront, true, true},
                      LayoutCase{"FastStartMp4", "faststart.mp4", false, {}, kInFront, kKept, true, true},
                      LayoutCase{"M4aWithTheMovieBoxLast", "tune.m4a", false, {}, kAtTheEnd, "", true, false},
                      LayoutCase{"M4aMadeFastStart", "tune.m4a", true, {}, kInFront, kMovedInFront, true, true},
                      LayoutCase{"FastStartM4a", "faststart.m4a", false, {}, kInFront, kKept, true, true},
                      LayoutCase{"FragmentedMp4",
                                 "fragmented.mp4",
                                 true,
                                 {},
                                 {"ftyp", "moov", "moof", "mdat", "uuid", "mfra"},
                                 "",
                                 true,
                                 true},
                      LayoutCase{"FastStartMp4WhoseMediaIsElsewhere",
                                 "faststart.mp4",
                                 false,
                                 PointMediaElsewhere,
                                 {"ftyp", "moov", "free", "mdat", "uuid"},
                                 "where exiv2 does not read it",
                                 false,
                                 true},
                      LayoutCase{"MovWithTheMovieBoxLast", "clip.mov", false, {}, kMovAtTheEnd, "", false, true},
                      LayoutCase{"MovMadeFastStart", "clip.mov", true, {}, kMovInFront, kMovedInFront, false, true},
                      LayoutCase{"FastStartMov", "faststart.mov", false, {}, kMovInFront, kKept, false, true},
                      LayoutCase{"FastStartMovWhoseMediaDataRunsToTheEnd", "faststart.mov", false, MediaDataToTheEnd,
                                 kMovInFront, kKept, false, true},
                      LayoutCase{"MovWithRoomAfterItsMovieBox",
                                 "reserved.mov",
                                 false,
                                 {},
                                 {"ftyp", "moov", "free", "wide", "mdat"},
                                 "",
                                 false,
                                 true}),
    [](const auto& info) { return info.param.name; });

TEST_F(Embedding, refusesADamagedMovieBoxBeforeWritingAnything) {
  // The first box of a type inside the movie box, found by its type's bytes.
  const auto at = [](const std::string& bytes, const char* type) { return bytes.find(type) - 4; };
  const auto setCount = [](std::string& bytes, std::size_t at, std::uint32_t count) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(count >> (24 - 8 * i));
  };
  struct Case {
    std::string file;
    std::function<void(std::string&)> damage;
    std::string reason;
  };
  const Case cases[] = {
      // ffmpeg reads the missing entries from whatever follows the table: the file plays, with made-up times.
      {"clip.mov", [&](std::string& b) { setCount(b, at(b, "stts") + 12, 2); }, "stts table counts 2 entries"},
      {"faststart.mov", [&](std::string& b) { setCount(b, at(b, "stts") + 12, 1001); }, "counts 1001 entries"},
      {"faststart.mp4", [&](std::string& b) { setCount(b, at(b, "stco") + 12, 1000); }, "stco table counts"},
      // A movie header of size 8: the header's zeros then read as a box without a size.
      {"clip.mov", [&](std::string& b) { setCount(b, at(b, "mvhd"), 8); }, "a box inside it has no size"},
      {"clip.mp4", [&](std::string& b) { setCount(b, at(b, "mvhd"), 8); }, "damaged"},
      // A movie header of size 8 followed by a free box over the rest of it.
      {"faststart.mp4",
       [&](std::string& b) {
         const std::size_t mvhd = at(b, "mvhd");
         setCount(b, mvhd, 8);
         setCount(b, mvhd + 8, 100);
         b.replace(mvhd + 12, 4, "free");
       },
       "movie header (mvhd) is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const fs::path file = Copy(c.file, "damaged");
    std::string bytes = ReadBytes(file);
    c.damage(bytes);
    WriteBytes(file, bytes);
    try {
      EmbedPacket(file, Packet("Sommerlicht"));
      ADD_FAILURE() << "embedded";
    } catch (const InputError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.reason));
    }
    EXPECT_EQ(ReadBytes(file), bytes);
  }
}

// Whether the file system of `folder` inserts blocks into a file without writing them.
bool InsertsBlocks(const fs::path& folder) {
  const fs::path probe = folder / "insert-probe";
  WriteBytes(probe, std::string(8192, 'x'));
  const int fd = ::open(probe.c_str(), O_RDWR);
  const bool inserts = fd >= 0 && ::fallocate(fd, FALLOC_FL_INSERT_RANGE, 4096, 4096) == 0;
  if (fd >= 0) ::close(fd);
  fs::remove(probe);
  return inserts;
}

TEST_F(Embedding, widensTheChunkOffsetsThatMovingTheMediaDataTakesPast4GB) {
  if (!InsertsBlocks(folder_)) GTEST_SKIP() << "the file system would write the 4 GB of media data it moves";
  // clip.mp4 (ftyp, free, mdat, moov) with its media data moved to just under 4 GB into a 64-bit media data box,
  // the space before it a hole; its chunk offset tables are 32-bit.
  const std::string clip = ReadBytes(Original("clip.mp4"));
  const auto number = [&](std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(clip[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(clip[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(clip[at + 2])} << 8) | static_cast<unsigned char>(clip[at + 3]);
  };
  const auto bytes32 = [](std::uint64_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    return b;
  };
  const std::size_t mdat = clip.find("mdat") - 4, moov = clip.find("moov") - 4;
  const std::string media = clip.substr(mdat + 8, moov - mdat - 8);
  const std::uint64_t mediaAt = (std::uint64_t{1} << 32) - media.size() - 1000;
  std::string movie = clip.substr(moov);
  for (std::size_t stco = movie.find("stco"); stco != std::string::npos; stco = movie.find("stco", stco + 1)) {
    const std::uint32_t count = number(moov + stco + 8);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t at = stco + 12 + 4 * i;
      movie.replace(at, 4, bytes32(number(moov + at) - (mdat + 8) + mediaAt));
    }
  }
  const fs::path file = folder_ / "near-4-GB.mp4";
  {
    std::ofstream out(file, std::ios::binary);
    const std::uint64_t mdatSize = mediaAt + media.size() - mdat;
    out << clip.substr(0, mdat) << bytes32(1) << "mdat" << bytes32(mdatSize >> 32) << bytes32(mdatSize & 0xFFFFFFFF);
    out.seekp(static_cast<std::streamoff>(mediaAt));
    out << media << movie;
  }
  const StreamReading before = ReadStreams(file);
  ASSERT_TRUE(before.clean);
  ASSERT_EQ(before.hashes, ReadStreams(Original("clip.mp4")).hashes);

  EXPECT_THAT(EmbedPacket(file, Packet("Sommerlicht"), {.fastStart = true}), HasSubstr(kMovedInFront));
  EXPECT_EQ(ReadStreams(file).hashes, before.hashes);
  const std::string trace = RunCommand("ffprobe -v trace " + Quoted(file), true).out;
  EXPECT_THAT(trace, HasSubstr("type:'co64'"));
  EXPECT_THAT(trace, Not(HasSubstr("type:'stco'")));
  EXPECT_EQ(Leaves(Exiv2Packet(file)), Leaves(Packet("Sommerlicht")));
  fs::remove(file);
}

TEST_F(Embedding, refusesToMoveTheMediaDataOfAMovieWhoseMediaIsInAnotherFile) {
  const fs::path file = Copy("clip.mp4", "elsewhere");
  std::string bytes = ReadBytes(file);
  PointMediaElsewhere(bytes);
  WriteBytes(file, bytes);
  try {
    EmbedPacket(file, Packet("Sommerlicht"), {.fastStart = true});
    ADD_FAILURE() << "moved";
  } catch (const InputError& e) {
    EXPECT_THAT(e.what(), HasSubstr("--faststart cannot move the media data: a track's media is in another file"));
  }
  EXPECT_EQ(ReadBytes(file), bytes);
}

}  // namespace
}  // namespace kxmpmeta::cli
