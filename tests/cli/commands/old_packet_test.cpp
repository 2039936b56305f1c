// Users tag to remove metadata too: after a tag or a strip, no byte of an
// old packet stays readable in the file, wherever the writer left it (a
// packet chunk turned into filler, a movie box left as free space, an ID3 tag
// that shrank) or whoever did (free space that holds another program's
// packet, a packet where the format's writer does not put its own).
// Read with grep, the streams with ffmpeg and the other metadata with
// exiftool, through the built program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "media_support.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using kxmpmeta::program::Execute;
using kxmpmeta::program::Outcome;
using kxmpmeta::program::ScratchFolder;
using namespace kxmpmeta::testing;

const std::string kProgram = KXMPMETA_CLI_PATH;
const std::string kLibrary = KXMPMETA_LIBRARY_PATH;

// The value no new packet holds, and an old packet that holds it, as another program writes one.
const std::string kOldValue = "Altes-Paket-9QX7";
const std::string kOldPacket =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
    kOldValue + "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
const std::string kXmpUuid("\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16);

std::string Box(const std::string& type, const std::string& content) {
  std::string box = std::string(4, '\0') + type + content;
  for (std::size_t i = 0; i < 4; ++i) box[3 - i] = static_cast<char>((box.size() >> (8 * i)) & 0xFF);
  return box;
}

// A QuickTime file's bytes with every brand of its ftyp box made MP4's.
std::string AsMp4(const std::string& bytes) {
  std::string out = bytes;
  const std::size_t ftyp = static_cast<unsigned char>(bytes[3]);
  for (std::size_t at = 8; at + 4 <= ftyp; at += 4)
    if (out.compare(at, 4, "qt  ") == 0) out.replace(at, 4, "isom");
  return out;
}

// How many lines of the file hold the old value, as grep counts them.
std::string OldValueLines(const fs::path& path) {
  return RunCommand("grep -c -a " + kOldValue + " " + Quoted(path)).out;
}

class OldPackets : public ::testing::Test {
 protected:
  fs::path Media(const std::string& name) { return MakeNamedMedia(scratch_.path(), name); }
  Outcome Tag(const fs::path& media, const std::string& job) {
    WriteBytes(scratch_.path() / "job.json", job);
    return Execute(kProgram, {"tag", "--library", kLibrary, media.string(), (scratch_.path() / "job.json").string()},
                   scratch_.path());
  }

  ScratchFolder scratch_{"kxmpmeta-old-packets"};
};

// How an old packet comes to be in a file: a first tag with the old value (when `tagFirst`), then its bytes
// changed as another program changes them (when `change` is given).
struct OldPacketCase {
  const char* what;
  const char* file;
  bool tagFirst;
  std::function<std::string(const std::string&)> change;
};

std::vector<OldPacketCase> OldPacketCases() {
  const auto before = [](const char* id, std::string chunk) {
    return [id, chunk](const std::string& bytes) { return WithChunksBefore(bytes, id, chunk); };
  };
  const auto appended = [](std::string boxes) { return [boxes](const std::string& bytes) { return bytes + boxes; }; };
  const std::string riffPacket = ChunkBytes("_PMX", kOldPacket, false);
  const std::string aiffPacket = ChunkBytes("APPL", "XMP " + kOldPacket, true);
  return {
      {"a WAV packet chunk that another chunk follows", "tone.wav", true,
       before("", ChunkBytes("abcd", "kept", false))},
      {"a WAV packet chunk before the sound data", "tone.wav", false, before("data", riffPacket)},
      {"WAV filler holding an old packet", "tone.wav", false, before("data", ChunkBytes("JUNK", kOldPacket, false))},
      {"an AVI packet chunk before the index", "clip.avi", false, before("idx1", riffPacket)},
      {"an RF64 packet chunk before the sound data", "tone.rf64.wav", false, before("data", riffPacket)},
      {"an AIFF packet chunk before the sound data", "tone.aiff", false, before("SSND", aiffPacket)},
      {"AIFF filler holding an old packet", "tone.aiff", false, before("SSND", ChunkBytes("FLLR", kOldPacket, true))},
      {"an MP3 whose ID3 tag shrinks", "tone.mp3", true, nullptr},
      {"an MP4 packet box that the toolkit put at the end", "clip.mp4", false,
       appended(Box("uuid", kXmpUuid + kOldPacket))},
      {"MP4 free space holding an old packet behind another box", "clip.mp4", false,
       appended(Box("abcd", "kept") + Box("free", kOldPacket))},
      {"an MP4 with its movie box first", "faststart.mp4", true, nullptr},
      // A QuickTime packet (in the movie's user data) in a file whose brand makes it MP4.
      {"an MP4 movie's user data packet", "clip.mov", true, AsMp4},
      {"a MOV movie box that moves to the end", "clip.mov", true, appended(Box("abcd", "kept"))},
      {"MOV free space holding an old packet behind another box", "clip.mov", false,
       appended(Box("abcd", "kept") + Box("free", kOldPacket))},
  };
}

TEST_F(OldPackets, leavesNoByteOfAnOldPacketInTheFileAfterATagOrAStrip) {
  // Long enough that the first packet needs more room than the second: an ID3 tag then shrinks.
  const std::string oldJob = R"({"title": ")" + kOldValue + std::string(3000, '.') + R"("})";
  for (const OldPacketCase& c : OldPacketCases()) {
    SCOPED_TRACE(c.what);
    const fs::path media = Media(c.file);
    if (c.tagFirst) {
      ASSERT_EQ(Tag(media, oldJob).code, 0);
    }
    if (c.change) WriteBytes(media, c.change(ReadBytes(media)));
    ASSERT_EQ(OldValueLines(media), "1\n");
    const StreamReading streams = ReadStreams(media);
    ASSERT_TRUE(streams.clean);
    const std::string legacy = LegacyMetadata(media);
    const fs::path stripped = media.parent_path() / ("stripped-" + media.filename().string());
    fs::copy_file(media, stripped, fs::copy_options::overwrite_existing);

    const Outcome tagged = Tag(media, R"({"title": "Neu"})");
    ASSERT_EQ(tagged.code, 0) << tagged.err;
    EXPECT_EQ(OldValueLines(media), "0\n");
    EXPECT_EQ(RunCommand("exiftool -s3 -scanForXMP -XMP-dc:Title " + Quoted(media)).out, "Neu\n");
    EXPECT_EQ(ReadStreams(media).hashes, streams.hashes);
    EXPECT_EQ(LegacyMetadata(media), legacy);

    const Outcome strip = Execute(kProgram, {"strip", "--library", kLibrary, stripped.string()}, scratch_.path());
    ASSERT_EQ(strip.code, 0) << strip.err;
    EXPECT_EQ(OldValueLines(stripped), "0\n");
    EXPECT_EQ(RunCommand("exiftool -s3 -scanForXMP -XMP:all " + Quoted(stripped)).out, "");
    EXPECT_EQ(ReadStreams(stripped).hashes, streams.hashes);
    EXPECT_EQ(LegacyMetadata(stripped), legacy);
  }
}

}  // namespace
