// Embedding the encode's packet into generated media: the streams and every
// other piece of metadata stay as they were, the toolkit, exiftool and the
// command's own reader find every value, and damaged or unsupported files end
// in a clean error with the file untouched.
#include "embed/embed.hpp"

#include <exempi/xmp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "app/show_command.hpp"
#include "base/child.hpp"
#include "base/containers.hpp"
#include "base/errors.hpp"
#include "embed/toolkit.hpp"
#include "embedding.hpp"
#include "encode/encode.hpp"
#include "job/job.hpp"
#include "job/parse.hpp"
#include "media_support.hpp"
#include "probe/probe.hpp"
#include "program.hpp"

namespace kxmpmeta::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace kxmpmeta::testing;

// The packets of the example job, encoded by the built component.
const Packets& ExamplePackets() {
  static const Packets packets = [] {
    const ComponentLibrary library(KXMPMETA_LIBRARY_PATH);
    const JobParse parsed = ParseJob(ReadBytes(KXMPMETA_EXAMPLE_JOB));
    EXPECT_TRUE(parsed.problems.empty());
    const EncodeResult result = RunEncode(library.factory(), parsed.job);
    EXPECT_TRUE(result.failures.empty());
    return result.packets;
  }();
  return packets;
}

TEST(MergedPacket, holdsEveryPropertyOfTheThreePacketsAndTheVersionStampOnce) {
  const Packets& packets = ExamplePackets();
  const std::string merged = MergePackets(packets);
  const auto leaves = Leaves(merged);
  std::size_t expected = 0;
  for (const std::string* packet : {&packets.file, &packets.video, &packets.audio}) {
    for (const auto& [name, value] : Leaves(*packet)) {
      ASSERT_TRUE(leaves.count(name)) << name;
      EXPECT_EQ(leaves.at(name), value) << name;
      ++expected;
    }
  }
  // The stamp is in all three packets; nothing else repeats.
  EXPECT_EQ(leaves.size(), expected - 2);
  EXPECT_EQ(merged.find("ZelVersion"), merged.rfind("ZelVersion") - std::string("ZelVersion>2.0</stVer:").size());
}

TEST(MergedPacket, refusesPacketsThatGiveOnePropertyDifferentValues) {
  Packets packets = ExamplePackets();
  const std::string stamp = "<stVer:ZelVersion>2.0</stVer:ZelVersion>";
  ASSERT_NE(packets.audio.find(stamp), std::string::npos);
  packets.audio.replace(packets.audio.find(stamp), stamp.size(), "<stVer:ZelVersion>9.9</stVer:ZelVersion>");
  EXPECT_THROW(MergePackets(packets), std::runtime_error);
  packets.audio = "not xmp";
  EXPECT_THROW(MergePackets(packets), std::runtime_error);
}

// How ExifTool reads a format's packet.
enum class ExifToolReads {
  kXmp,              // as the file's XMP
  kAiffApplication,  // as the AIFF application chunk's data, the signature "XMP " first; XMP only by scanning
  kOnlyByScanning,   // not the file (BW64): its XMP only by scanning the bytes for a packet
};

struct Format {
  std::string file;
  std::string name;
  bool tagged = true;  // made with the legacy tags of its kind
  ExifToolReads exiftool = ExifToolReads::kXmp;
  bool chunks = false;  // a chunk form, whose chunks are compared one by one
};

// The chunks a packet write may add or turn into filler.
const std::vector<std::string> kPacketChunks = {"_PMX", "APPLXMP ", "JUNK", "FLLR"};

// The packet ExifTool reads in `file`, or empty where it reads none but by scanning.
std::string ExifToolPacket(const fs::path& file, ExifToolReads reads) {
  switch (reads) {
    case ExifToolReads::kXmp:
      return RunCommand("exiftool -b -XMP " + Quoted(file)).out;
    case ExifToolReads::kAiffApplication: {
      const std::string data = RunCommand("exiftool -b -AIFF:ApplicationData " + Quoted(file)).out;
      return data.rfind("XMP ", 0) == 0 ? data.substr(4) : "";
    }
    case ExifToolReads::kOnlyByScanning:
      break;
  }
  return "";
}

class EmbeddingPerFormat : public Embedding, public ::testing::WithParamInterface<Format> {};

TEST_P(EmbeddingPerFormat, changesNothingButThePacketWhichEveryReaderFindsWhole) {
  const fs::path original = Original(GetParam().file);
  const fs::path file = WorkingCopy(GetParam().file);
  const std::string merged = MergePackets(ExamplePackets());
  ASSERT_NO_THROW(EmbedPacket(file, merged));

  const StreamReading streams = ReadStreams(original);
  ASSERT_TRUE(streams.clean);
  ASSERT_FALSE(streams.hashes.empty());
  EXPECT_EQ(ReadStreams(file).hashes, streams.hashes);
  // ffprobe shows the same tags but in MP3, where it shows the packet's frame as one more.
  std::string shownPacket;
  EXPECT_EQ(ProbeSummary(file, &shownPacket), ProbeSummary(original));
  const bool mp3 = fs::path(GetParam().file).extension() == ".mp3";
  EXPECT_EQ(shownPacket.empty(), !mp3);
  if (mp3) {
    EXPECT_EQ(Leaves(shownPacket), Leaves(merged));
  }
  // What the command's own probe reads, frame size, rates and the legacy title among it.
  const auto probed = ProbeMedia(original).job;
  EXPECT_EQ(ProbeMedia(file).job, probed);
  if (GetParam().tagged) {
    EXPECT_EQ(probed.value("title", ""), "A title longer than thirty characters, kept whole");
  }
  const Format& format = GetParam();
  // ExifTool reads no BW64 file; its chunks are compared one by one below.
  const bool exiftoolReadsFile = format.exiftool != ExifToolReads::kOnlyByScanning;
  if (exiftoolReadsFile) {
    EXPECT_EQ(LegacyMetadata(file), LegacyMetadata(original));
  } else {
    EXPECT_THAT(LegacyMetadata(original), HasSubstr("\"ExifTool:Error\": \"File format error\""));
  }
  const auto chunks = [&](const fs::path& path) {
    return format.chunks ? ChunkList(ReadBytes(path), kPacketChunks) : "";
  };
  EXPECT_EQ(chunks(file), chunks(original));
  const std::string bytes = ReadBytes(file);
  if (bytes.compare(0, 4, "RF64") == 0 || bytes.compare(0, 4, "BW64") == 0) {
    EXPECT_EQ(Ds64FormSize(bytes), bytes.size() - 8);
  }

  const auto expected = Leaves(merged);
  const std::optional<std::string> read = ReadEmbeddedPacket(file);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(Leaves(*read), expected);
  if (exiftoolReadsFile) {
    EXPECT_EQ(Leaves(ExifToolPacket(file, format.exiftool)), expected);
  }
  const std::string scan = format.exiftool == ExifToolReads::kXmp ? "" : "-scanForXMP ";
  EXPECT_THAT(RunCommand("exiftool -s3 " + scan + "-XMP-dc:Title " + Quoted(file)).out, HasSubstr("Sommerlicht"));

  // A second embed replaces the packet rather than adding one.
  Packets changed = ExamplePackets();
  const std::string title = "Sommerlicht";
  changed.file.replace(changed.file.find(title), title.size(), "Winterlicht");
  ASSERT_NO_THROW(EmbedPacket(file, MergePackets(changed)));
  EXPECT_EQ(Leaves(*ReadEmbeddedPacket(file)), Leaves(MergePackets(changed)));
  if (exiftoolReadsFile) {
    EXPECT_EQ(Leaves(ExifToolPacket(file, format.exiftool)), Leaves(MergePackets(changed)));
  }
  EXPECT_EQ(ReadStreams(file).hashes, streams.hashes);
  if (exiftoolReadsFile) {
    EXPECT_EQ(LegacyMetadata(file), LegacyMetadata(original));
  }
  EXPECT_EQ(chunks(file), chunks(original));
}

TEST_P(EmbeddingPerFormat, writesTheSameFileWhateverItsNameSays) {
  const fs::path named = Copy(GetParam().file);
  const fs::path working = WorkingCopy(GetParam().file);
  const std::string merged = MergePackets(ExamplePackets());
  ASSERT_NO_THROW(EmbedPacket(named, merged));
  ASSERT_NO_THROW(EmbedPacket(working, merged));
  EXPECT_EQ(ReadBytes(named), ReadBytes(working));
}

INSTANTIATE_TEST_SUITE_P(Formats, EmbeddingPerFormat,
                         ::testing::Values(Format{"clip.mp4", "Mp4"}, Format{"faststart.mp4", "Mp4WithItsIndexFirst"},
                                           Format{"tune.m4a", "M4a"}, Format{"clip.mov", "Mov"},
                                           Format{"faststart.mov", "MovWithItsIndexFirst"},
                                           Format{"reserved.mov", "MovWithRoomAfterItsIndex"},
                                           Format{"tone.wav", "Wav", true, ExifToolReads::kXmp, true},
                                           Format{"clip.avi", "Avi", true, ExifToolReads::kXmp, true},
                                           Format{"tone.rf64.wav", "Rf64", true, ExifToolReads::kXmp, true},
                                           Format{"ixml.rf64.wav", "Rf64WithIxml", true, ExifToolReads::kXmp, true},
                                           Format{"tone.bw64.wav", "Bw64", true, ExifToolReads::kOnlyByScanning, true},
                                           Format{"tone.aiff", "Aiff", true, ExifToolReads::kAiffApplication, true},
                                           Format{"sowt.aifc", "Aifc", true, ExifToolReads::kAiffApplication, true},
                                           Format{"edited.aiff", "AiffWithEditorsChunksAndAnOldPacket", true,
                                                  ExifToolReads::kAiffApplication, true},
                                           Format{"tone.mp3", "Mp3"}, Format{"bare.mp3", "Mp3WithoutTags", false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Embedding, turnsAPacketChunkThatAnotherChunkFollowsIntoFillerAndKeepsThatChunk) {
  struct Case {
    std::string file;
    std::string filler;
    bool bigEndian;
  };
  const Case cases[] = {{"tone.wav", "JUNK", false},
                        {"clip.avi", "JUNK", false},
                        {"tone.rf64.wav", "JUNK", false},
                        {"edited.aiff", "FLLR", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = Copy(c.file);
    ASSERT_NO_THROW(EmbedPacket(file, MergePackets(ExamplePackets())));
    // An editor adds its own chunk after ours.
    const std::string own = ChunkBytes("abcd", "kept", c.bigEndian);
    WriteBytes(file, WithChunksBefore(ReadBytes(file), "", own));
    const std::string before = ChunkList(ReadBytes(file), {});
    Packets changed = ExamplePackets();
    changed.file.replace(changed.file.find("Sommerlicht"), 11, "Winterlicht");
    ASSERT_NO_THROW(EmbedPacket(file, MergePackets(changed)));
    EXPECT_EQ(Leaves(*ReadEmbeddedPacket(file)), Leaves(MergePackets(changed)));
    EXPECT_EQ(Leaves(ExifToolPacket(file, c.bigEndian ? ExifToolReads::kAiffApplication : ExifToolReads::kXmp)),
              Leaves(MergePackets(changed)));
    // The old packet chunk is filler now, of its size and with its bytes zeroed, the editor's chunk stays,
    // and the new packet chunk ends the form.
    const std::string packetId = c.bigEndian ? "APPL" : "_PMX";
    std::string expected = before;
    const std::size_t old = expected.rfind(packetId + " ");
    ASSERT_NE(old, std::string::npos);
    const std::size_t sizeAt = old + 5, sizeEnd = expected.find(' ', sizeAt);
    const std::string size = expected.substr(sizeAt, sizeEnd - sizeAt);
    const std::string zeros(std::stoul(size), '\0');
    expected.replace(old, expected.find('\n', old) - old,
                     c.filler + " " + size + " " + std::to_string(std::hash<std::string>{}(zeros)));
    const std::string after = ChunkList(ReadBytes(file), {});
    const std::size_t last = after.rfind('\n', after.size() - 2) + 1;
    EXPECT_EQ(after.substr(0, last), expected);
    EXPECT_EQ(after.compare(last, 5, packetId + " "), 0) << after.substr(last);
    EXPECT_THAT(expected, HasSubstr("abcd 4 "));
    EXPECT_EQ(ReadStreams(file).hashes, ReadStreams(Original(c.file)).hashes);
  }
}

TEST_F(Embedding, showPrintsEachFilesPacketAndExitsWithTheWorstStatus) {
  const fs::path tagged = Copy("tone.wav");
  const std::string merged = MergePackets(ExamplePackets());
  ASSERT_NO_THROW(EmbedPacket(tagged, merged));
  const fs::path pipe = folder_ / "a-pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> media;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {{tagged}, 0, ""},
      {{Original("clip.mp4")}, 1, "no XMP packet is embedded in the file"},
      {{(folder_ / "missing.mp4").string()}, 2, "no such file"},
      {{folder_.string()}, 2, "not a regular file"},
      {{pipe.string()}, 2, "not a regular file"},
      {{tagged, Original("tone.wav"), tagged}, 1, "no XMP packet"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(ShowPackets(c.media, {out, err}), c.status) << c.media[0];
    if (c.error.empty()) {
      EXPECT_EQ(err.str(), "");
      EXPECT_EQ(Leaves(out.str()), Leaves(merged));
    } else {
      EXPECT_THAT(err.str(), HasSubstr(c.error));
    }
  }
  // Several files: each packet as the file holds it, under its heading.
  std::string packet = *ReadEmbeddedPacket(tagged);
  if (packet.back() != '\n') packet += '\n';
  const std::string heading = "==> " + tagged.string() + " <==\n";
  std::ostringstream out, err;
  EXPECT_EQ(ShowPackets({tagged, tagged}, {out, err}), 0);
  EXPECT_EQ(out.str(), heading + packet + "\n" + heading + packet);
}

TEST_F(Embedding, showEscapesTheControlCharactersOfADamagedPacketAndKeepsItsLines) {
  const fs::path tagged = Copy("tone.wav");
  ASSERT_NO_THROW(EmbedPacket(tagged, MergePackets(ExamplePackets())));
  std::string bytes = ReadBytes(tagged);
  const std::size_t at = bytes.find("<rdf:RDF");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 8, "<\x1b[31m\x07\x9b");  // the same length, so the chunk stays whole
  WriteBytes(tagged, bytes);
  const std::string raw = *ReadEmbeddedPacket(tagged);
  ASSERT_NE(raw.find('\x1b'), std::string::npos);
  std::ostringstream out, err;
  EXPECT_EQ(ShowPackets({tagged}, {out, err}), 0) << err.str();
  const std::string shown = out.str();
  EXPECT_THAT(shown, HasSubstr(R"(<\u001b[31m\u0007\x9b xmlns)"));
  EXPECT_EQ(shown.find_first_of("\x1b\x07\x9b"), std::string::npos);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'),
            std::count(raw.begin(), raw.end(), '\n') + (raw.back() != '\n'));
}

// Sets the 32-bit big-endian size of the first top-level box of `type`.
void SetBoxSize(std::string& bytes, const std::string& type, std::uint32_t size) {
  std::size_t at = 0;
  while (at + 8 <= bytes.size() && bytes.compare(at + 4, 4, type) != 0) {
    const auto byte = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    at += (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
  }
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(size >> (24 - 8 * i));
}

TEST_F(Embedding, refusesStructuresItCannotExtendWithoutChangingOtherDataAndLeavesThemAsTheyWere) {
  struct Case {
    std::string file;
    std::function<void(std::string&)> damage;
    std::string reason;
  };
  const Case cases[] = {
      {"tone.mp3", [](std::string& b) { b[3] = 2; }, "ID3v2.2 tag cannot be rewritten"},
      {"tone.mp3", [](std::string& b) { b[5] = static_cast<char>(0x80); }, "unsynchronised"},
      {"tone.mp3", [](std::string& b) { b[6] = 0x7F; }, "the file ends inside its ID3v2 tag"},
      {"tone.wav", [](std::string& b) { b += std::string("RIFF\4\0\0\0AVIX", 12); }, "a file of several forms"},
      {"clip.avi", [](std::string& b) { b += "x"; }, "data follows the AVI file's RIFF chunk"},
      {"tone.aiff", [](std::string& b) { b += "xy"; }, "data follows the AIFF file's FORM chunk"},
      {"tone.aiff", [](std::string& b) { b[7] = static_cast<char>(b[7] + 2); }, "is cut short"},
      {"tone.rf64.wav", [](std::string& b) { b.replace(12, 4, "JUNK"); }, "does not start with its ds64 chunk"},
      // The data's size in ds64 passes the end of the file.
      {"tone.rf64.wav", [](std::string& b) { b[35] = 1; }, "runs past its end"},
      {"tone.bw64.wav", [](std::string& b) { b += "x"; }, "data follows the BW64 file's BW64 chunk"},
      // A fragmented file without an index, whose media data runs to the end: the packet has no place after it.
      {"fragmented.mp4",
       [](std::string& b) {
         b.resize(b.rfind("mfra") - 4);
         SetBoxSize(b, "mdat", 0);
       },
       "last box runs to its end"},
      {"clip.mov", [](std::string& b) { SetBoxSize(b, "moov", 0x7FFFFFFF); }, "runs past its end"},
  };
  for (const Case& c : cases) {
    const fs::path file = Copy(c.file, "odd");
    std::string bytes = ReadBytes(file);
    c.damage(bytes);
    WriteBytes(file, bytes);
    try {
      EmbedPacket(file, MergePackets(ExamplePackets()));
      ADD_FAILURE() << "embedded: " << c.reason;
    } catch (const InputError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.reason));
    }
    EXPECT_EQ(ReadBytes(file), bytes) << c.reason;
  }
}

TEST_F(Embedding, theProgramsShowCommandPrintsThePacketOrSaysThereIsNone) {
  const fs::path tagged = WorkingCopy("clip.mov");
  const std::string merged = MergePackets(ExamplePackets());
  ASSERT_NO_THROW(EmbedPacket(tagged, merged));
  const auto shown = kxmpmeta::program::Execute(KXMPMETA_CLI_PATH, {"show", tagged.string()}, folder_);
  EXPECT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  EXPECT_EQ(Leaves(shown.out), Leaves(merged));
  const std::string bare = Original("clip.mp4").string();
  const auto none = kxmpmeta::program::Execute(KXMPMETA_CLI_PATH, {"show", bare}, folder_);
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "kxmpmeta: " + bare + ": no XMP packet is embedded in the file\n");
  EXPECT_EQ(kxmpmeta::program::Execute(KXMPMETA_CLI_PATH, {"show"}, folder_).code, 2);
}

TEST_F(Embedding, showsNoPacketForAFileThatHasNone) { EXPECT_FALSE(ReadEmbeddedPacket(Original("clip.mp4"))); }

// The row the first bytes `bytes` of a file show.
ContainerId Sniffed(const std::string& bytes) {
  const auto read = [&](std::uint64_t offset, std::size_t count) {
    return offset >= bytes.size() ? std::string() : bytes.substr(offset, count);
  };
  return SniffContainer(read, bytes.size()).id;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (const int v : values) bytes += static_cast<char>(v);
  return bytes;
}

TEST(Sniffing, tellsEachContainerByItsFirstBytesAndLooksBehindAnId3Tag) {
  const std::string id3 = "ID3" + Bytes({4, 0, 0, 0, 0, 0, 4}) + std::string(4, '\0');  // a 4-byte ID3v2.4 tag
  const std::string mp3Frame = Bytes({0xFF, 0xFB, 0x90, 0x64}), adtsFrame = Bytes({0xFF, 0xF1, 0x50, 0x80});
  const auto box = [](const std::string& type, const std::string& content) {
    return Bytes({0, 0, 0, static_cast<int>(8 + content.size())}) + type + content;
  };
  struct Case {
    std::string bytes;
    ContainerId id;
  };
  const Case cases[] = {
      {box("ftyp", "isom") + box("mdat", ""), ContainerId::kMp4},
      {box("ftyp", "M4A ") + box("mdat", ""), ContainerId::kMp4},
      {box("ftyp", "qt  ") + box("mdat", ""), ContainerId::kMov},
      {box("wide", "") + box("mdat", ""), ContainerId::kMov},
      {box("free", "") + box("ftyp", "isom"), ContainerId::kMp4},
      {box("ftyp", "3gp4"), ContainerId::kThreeGp},
      {box("ftyp", "3g2a"), ContainerId::kThreeG2},
      {box("ftyp", "heic"), ContainerId::kHeif},
      {box("ftyp", "avif"), ContainerId::kHeif},
      {"RIFF" + std::string(4, '\0') + "WAVEfmt ", ContainerId::kWave},
      {"RIFF" + std::string(4, '\0') + "AVI LIST", ContainerId::kAvi},
      {"RIFF" + std::string(4, '\0') + "WEBPVP8 ", ContainerId::kWebP},
      {"FORM" + std::string(4, '\0') + "AIFFCOMM", ContainerId::kAiff},
      {"FORM" + std::string(4, '\0') + "AIFCFVER", ContainerId::kAiff},
      {mp3Frame, ContainerId::kMp3},
      {id3 + mp3Frame, ContainerId::kMp3},
      {id3 + std::string(16, '\0') + mp3Frame, ContainerId::kMp3},
      {id3 + id3 + mp3Frame, ContainerId::kMp3},
      {"fLaC", ContainerId::kFlac},
      {id3 + "fLaC", ContainerId::kFlac},
      {adtsFrame, ContainerId::kAdts},
      {id3 + adtsFrame, ContainerId::kAdts},
      {Bytes({0xFF, 0xEB, 0x90, 0x64}), ContainerId::kUnknown},  // the reserved MPEG version
      {Bytes({0xFF, 0xFB, 0xF0, 0x64}), ContainerId::kUnknown},  // bit rate index 15
      {id3 + "RIFF" + std::string(4, '\0') + "WAVE", ContainerId::kUnknown},
      {"OggS", ContainerId::kOgg},
      {Bytes({0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x82, 0x88}) + "matroska", ContainerId::kMatroska},
      {Bytes({0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x82, 0x84}) + "webm", ContainerId::kWebM},
      {"\x47" + std::string(187, '\0') + "\x47", ContainerId::kMpegTs},
      {std::string(4, '\0') + "\x47" + std::string(191, '\0') + "\x47", ContainerId::kMpegTs},
      {Bytes({0, 0, 1, 0xBA}), ContainerId::kMpegPs},
      {Bytes({0x06, 0x0E, 0x2B, 0x34}), ContainerId::kMxf},
      {"FLV\x01", ContainerId::kFlv},
      {Bytes({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9}), ContainerId::kAsf},
      {Bytes({0xFF, 0xD8, 0xFF, 0xE0}), ContainerId::kJpeg},
      {"\x89PNG\r\n\x1A\n", ContainerId::kPng},
      {"GIF89a", ContainerId::kGif},
      {std::string("II*\0", 4), ContainerId::kTiff},
      {"", ContainerId::kUnknown},
      {"plain text", ContainerId::kUnknown},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(RowOf(Sniffed(c.bytes)).name, RowOf(c.id).name) << ::testing::PrintToString(c.bytes);
  // A tag that claims more bytes than the file has is damage, whatever follows it.
  EXPECT_THROW(Sniffed("ID3" + Bytes({4, 0, 0, 0, 0, 0x7F, 0})), InputError);
}

TEST(FormatTable, givesEveryFormatThatTakesAPacketARemoverAndNoOtherOne) {
  // strip names the formats it takes packets out of by the list of those that take one.
  for (const ContainerRow& row : ContainerRows()) EXPECT_EQ(IsStrippable(row), IsEmbeddable(row)) << row.name;
}

TEST(FormatTable, isTheTableTheReadmeCarries) {
  EXPECT_EQ(kxmpmeta::program::PartBetween(KXMPMETA_README,
                                           "<!-- formats: generated by FormatTableMarkdown(), checked by the tests -->",
                                           "<!-- end of formats -->"),
            FormatTableMarkdown())
      << "replace the README's table with the one above";
}

TEST_F(Embedding, refusesFormatsWithoutAPlaceForThePacketNamingThemAndLeavesTheFilesAsTheyWere) {
  struct Case {
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {"clip.mkv", "cannot embed XMP in Matroska (MKV) files: the XMP toolkit has no handler"},
      {"clip.webm", "cannot embed XMP in WebM files"},
      {"clip.ts", "cannot embed XMP in MPEG transport stream files"},
      {"tone.flac", "cannot embed XMP in FLAC files: FLAC has no agreed place"},
      {"id3.flac", "cannot embed XMP in FLAC files"},
      {"tone.ogg", "cannot embed XMP in Ogg files"},
      {"still.jpg", "cannot embed XMP in JPEG files: a still image is not media this command tags"},
      {"still.png", "cannot embed XMP in PNG files"},
      {"text.txt", "cannot embed XMP: the file's format is not one of MP4, M4A, MOV"},
  };
  WriteBytes(folder_ / "id3.flac", FlacBehindId3(Original("tone.mp3"), Original("tone.flac")));
  WriteBytes(folder_ / "text.txt", "not media\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = folder_ / ("refused-" + c.file);
    fs::copy_file(Original(c.file), file);
    const std::string before = ReadBytes(file);
    try {
      EmbedPacket(file, MergePackets(ExamplePackets()));
      ADD_FAILURE() << "embedded";
    } catch (const Declined& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
      // What to do instead is the command's to say.
      EXPECT_THAT(e.what(), Not(HasSubstr("--sidecars")));
    }
    EXPECT_EQ(ReadBytes(file), before);
  }
}

TEST_F(Embedding, failsCleanlyOnTruncatedFilesOfEveryFormat) {
  for (const std::string name : {"clip.mp4", "faststart.mp4", "tone.wav", "clip.avi", "tone.mp3", "clip.mov",
                                 "tone.aiff", "sowt.aifc", "tone.rf64.wav", "tone.bw64.wav"}) {
    const fs::path file = Copy(name, "cut");
    const std::string whole = ReadBytes(file);
    WriteBytes(file, whole.substr(0, whole.size() / 2));
    try {
      EmbedPacket(file, MergePackets(ExamplePackets()));
      // A cut MP3 is still frames of audio; the packet goes into its tag.
      EXPECT_EQ(name, "tone.mp3");
    } catch (const InputError& e) {
      // Named by the caller, who knows the file by the name the user gave, not by its working copy's.
      EXPECT_THAT(e.what(), Not(HasSubstr(file.filename().string()))) << name;
      EXPECT_THAT(e.what(),
                  AnyOf(HasSubstr("cut short"), HasSubstr("runs past"), HasSubstr("ends inside"), HasSubstr("damaged")))
          << name << ": " << e.what();
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer catches the signal and ends the process itself.
constexpr const char* kSegvEnd = "exit status 1)";
#else
constexpr const char* kSegvEnd = "signal 11)";
#endif

// The byte offset of the first chunk field of the stsc box in the tmcd track of a MOV.
std::size_t TimecodeTrackChunkField(const std::string& bytes) {
  // The media handler names its component type and then the track's kind.
  const std::size_t handler = bytes.find("mhlrtmcd");
  if (handler == std::string::npos) return std::string::npos;
  const std::size_t stsc = bytes.find("stsc", handler);
  // size, "stsc", version and flags, entry count, then the first entry's first chunk
  return stsc == std::string::npos ? stsc : stsc + 4 + 4 + 4 + 3;
}

TEST_F(Embedding, turnsAToolkitCrashOnADamagedTimecodeTrackIntoACleanFailure) {
  const fs::path file = Copy("clip.mov", "tmcd");
  std::string bytes = ReadBytes(file);
  const std::size_t field = TimecodeTrackChunkField(bytes);
  ASSERT_NE(field, std::string::npos);
  ASSERT_EQ(bytes[field], 1);
  bytes[field] = 0;
  WriteBytes(file, bytes);
  // ffmpeg still reads it without an error.
  EXPECT_TRUE(ReadStreams(file).clean);

  // The toolkit's QuickTime handler, asked for more than the XMP, crashes on it.
  StartToolkit();
  const auto openFully = [&] {
    XmpFile opened(xmp_files_open_new(file.c_str(), XMP_OPEN_READ));
    Xmp xmp(opened ? xmp_files_get_new_xmp(opened.get()) : nullptr);
    return std::string();
  };
  try {
    RunToolkitInChild(openFully, "the XMP toolkit failed on this file", kToolkitTimeLimit);
    ADD_FAILURE() << "the toolkit read the damaged file";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr(std::string("the XMP toolkit failed on this file (") + kSegvEnd));
  }
  // The embed does not need that part of the toolkit: the packet goes in, the streams stay.
  const StreamReading streams = ReadStreams(file);
  const std::string merged = MergePackets(ExamplePackets());
  ASSERT_NO_THROW(EmbedPacket(file, merged));
  EXPECT_EQ(ReadStreams(file).hashes, streams.hashes);
  const std::optional<std::string> read = ReadEmbeddedPacket(file);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(Leaves(*read), Leaves(merged));
}

TEST_F(Embedding, endsAToolkitCallThatHangsAtTheTimeLimit) {
  const auto hang = [] {
    for (;;) ::pause();
    return std::string();
  };
  try {
    RunToolkitInChild(hang, "the XMP toolkit failed on this file", std::chrono::milliseconds(200));
    ADD_FAILURE() << "returned from a hang";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("the XMP toolkit failed on this file (time limit"));
  }
}

TEST_F(Embedding, showsWhatTheToolkitPrintedOnlyAsDetailOfItsMessage) {
  const auto complain = []() -> std::string {
    std::fputs("Ill-formed QuickTime file\n", stderr);
    throw InputError("the file is damaged");
  };
  try {
    RunToolkitInChild(complain, "crashed", kToolkitTimeLimit);
    ADD_FAILURE();
  } catch (const InputError& e) {
    EXPECT_STREQ(e.what(), "the file is damaged [the toolkit said: Ill-formed QuickTime file]");
  }
}

}  // namespace
}  // namespace kxmpmeta::cli
