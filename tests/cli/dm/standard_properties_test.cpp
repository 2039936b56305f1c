// The standard dynamic-media properties a job's values give, added to a
// packet and read back by the XMP toolkit: times in the drop-frame and NTSC
// formats, markers of several formats, the start timecode, and what a value
// without a counterpart leaves out.
#include "dm/standard_properties.hpp"

#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "job/parse.hpp"

namespace kxmpmeta::cli {
namespace {

// A packet as the merge hands it on: one description with a property of the component's.
constexpr const char* kPacket =
    R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF )"
    R"(xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" )"
    R"(xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:xmpDM="http://ns.adobe.com/xmp/1.0/DynamicMedia/" )"
    R"(xmlns:stDim="http://ns.adobe.com/xap/1.0/sType/Dimensions#"><dc:format>video/mp4</dc:format>)"
    R"(%s</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>)";

// Puts the given text where the literal "%s" stands, inside the description and after its
// dc:format. This is a plain replacement of two characters and not printf formatting, so the text
// may hold percent signs. It can use the prefixes the packet declares: rdf, dc, xmpDM and stDim.
std::string PacketWith(const std::string& more) {
  std::string packet = kPacket;
  packet.replace(packet.find("%s"), 2, more);
  return packet;
}

// Every xmpDM node of a packet, by path, as the toolkit reads it.
std::map<std::string, std::string> DynamicMedia(const std::string& packet) {
  // The toolkit has to be initialised before any of its other calls. The expectations here record
  // a failure but don't stop the function, which returns a value and so can't use ASSERT.
  EXPECT_TRUE(xmp_init());
  std::unique_ptr<_Xmp, decltype(&xmp_free)> xmp(xmp_new(packet.data(), packet.size()), &xmp_free);
  EXPECT_TRUE(xmp) << packet;
  std::map<std::string, std::string> nodes;
  // A packet that doesn't parse gives a null handle. The failure is already recorded, and
  // returning here keeps the iterator from being made on it.
  if (!xmp) return nodes;
  // Only leaves of the xmpDM namespace are visited. A structure or array shows up through its
  // leaves alone, as in "xmpDM:duration/xmpDM:value", and dc:format never reaches the map. The
  // iterator is declared after the packet, so it is freed before it.
  std::unique_ptr<_XmpIterator, decltype(&xmp_iterator_free)> it(
      xmp_iterator_new(xmp.get(), "http://ns.adobe.com/xmp/1.0/DynamicMedia/", nullptr, XMP_ITER_JUSTLEAFNODES),
      &xmp_iterator_free);
  // The iterator writes each node into these same three strings, so the loop copies path and value
  // into the map before the next step overwrites them.
  std::unique_ptr<_XmpString, decltype(&xmp_string_free)> schema(xmp_string_new(), &xmp_string_free),
      path(xmp_string_new(), &xmp_string_free), value(xmp_string_new(), &xmp_string_free);
  uint32_t options = 0;
  while (xmp_iterator_next(it.get(), schema.get(), path.get(), value.get(), &options))
    nodes[xmp_string_cstr(path.get())] = xmp_string_cstr(value.get());
  return nodes;
}

// Takes a job's text the whole way: parsed, turned into properties, added to the packet and read
// back. A job with parse problems fails the test, so an empty result can't pass merely because the
// parser objected to the value.
std::map<std::string, std::string> Added(const std::string& job, const std::string& packet = PacketWith("")) {
  const JobParse parsed = ParseJob(job);
  EXPECT_THAT(parsed.problems, ::testing::IsEmpty()) << job;
  return DynamicMedia(StandardProperties(parsed.job).AddTo(packet));
}

using Nodes = std::map<std::string, std::string>;

// The value is a count of frames and the scale is the seconds one frame lasts. At 25 frames,
// 0:12:3:10 is 723 * 25 + 10 = 18085. Drop-frame skips two numbers each minute except every tenth,
// so an hour is 108000 - 2 * 54 = 107892.
TEST(StandardProperties, countTimesInFramesOfTheirFormatWithItsExactScale) {
  const struct {
    const char* duration;
    Nodes nodes;
  } cases[] = {
      {R"({"format": "25Timecode", "time": "0:12:3:10"})",
       {{"xmpDM:duration/xmpDM:value", "18085"}, {"xmpDM:duration/xmpDM:scale", "1/25"}}},
      {R"({"format": "2997DropTimecode", "time": "1:0:0:0"})",
       {{"xmpDM:duration/xmpDM:value", "107892"}, {"xmpDM:duration/xmpDM:scale", "1001/30000"}}},
      {R"({"format": "23976Timecode", "time": "0:0:2:0"})",
       {{"xmpDM:duration/xmpDM:value", "48"}, {"xmpDM:duration/xmpDM:scale", "1001/24000"}}},
      {R"({"format": "5994NonDropTimecode", "time": "0:1:0:0"})",
       {{"xmpDM:duration/xmpDM:value", "3600"}, {"xmpDM:duration/xmpDM:scale", "1001/60000"}}},
      // Formats without a frame rate say no time.
      {R"({"format": "Unknown", "time": "0:0:2:0"})", {}},
      {R"({"format": 4, "time": "0:0:2:0"})", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Added(std::string(R"({"duration": )") + c.duration + "}"), c.nodes) << c.duration;
}

TEST(StandardProperties, putTheMarkersInOneTrackAtTheFirstMarkersRate) {
  // The first marker has no usable time and is left out, so the second one sets the track's rate,
  // f25. At that rate 0:1:0:5 is 60 * 25 + 5 = 1505. The last marker has another rate and carries
  // it in its own value: 1802 less the two dropped numbers is 1800, followed by f30000s1001.
  const Nodes nodes = Added(R"({"markers": [
    {"time": {"format": "Unknown", "time": "0:0:1:0"}, "comment": "no time"},
    {"time": {"format": "25Timecode", "time": "0:0:0:0"}, "chapter": "Opening", "type": "Chapter"},
    {"time": {"format": "25Timecode", "time": "0:1:0:5"}, "comment": "cut — Schnitt", "type": "Cue"},
    {"time": {"format": "2997DropTimecode", "time": "0:1:0:2"}, "chapter": "Other rate"}]})");
  // XMP arrays count from 1, and the indices below count only the markers that were kept.
  const std::string track = "xmpDM:Tracks[1]/", marker = track + "xmpDM:markers[";
  EXPECT_EQ(nodes, (Nodes{{track + "xmpDM:trackName", "Markers"},
                          {track + "xmpDM:frameRate", "f25"},
                          {marker + "1]/xmpDM:startTime", "0"},
                          {marker + "1]/xmpDM:name", "Opening"},
                          {marker + "1]/xmpDM:type", "Chapter"},
                          {marker + "2]/xmpDM:startTime", "1505"},
                          {marker + "2]/xmpDM:comment", "cut — Schnitt"},
                          {marker + "2]/xmpDM:type", "Cue"},
                          {marker + "3]/xmpDM:startTime", "1800f30000s1001"},
                          {marker + "3]/xmpDM:name", "Other rate"}}));
  // With no marker left to write there is no track either, not even one with just a name.
  EXPECT_EQ(Added(R"({"markers": [{"time": {"format": "Unknown", "time": "0:0:1:0"}}]})"), Nodes{});
  EXPECT_EQ(Added(R"({"markers": []})"), Nodes{});
}

// The capture used is the one whose "time" is zero, wherever it stands in the list: the second one
// in the first case. Format and value come from its captureTime, even where "time" has another
// format. Fields are padded to two digits, with semicolons for drop-frame. A capture one frame in,
// or one of unknown format, gives nothing.
TEST(StandardProperties, takeTheStartTimecodeFromTheCaptureAtTheFirstFrame) {
  const struct {
    const char* captures;
    Nodes nodes;
  } cases[] = {
      {R"([{"captureTime": {"format": "25Timecode", "time": "14:2:10:0"}, "time": {"format": "25Timecode", "time": "0:7:15:0"}},
           {"captureTime": {"format": "25Timecode", "time": "10:14:22:3"}, "time": {"format": "25Timecode", "time": "0:0:0:0"}}])",
       {{"xmpDM:startTimecode/xmpDM:timeFormat", "25Timecode"},
        {"xmpDM:startTimecode/xmpDM:timeValue", "10:14:22:03"}}},
      {R"([{"captureTime": {"format": "2997DropTimecode", "time": "10:0:0:0"}, "time": {"format": "30Timecode", "time": "0:0:0:0"}}])",
       {{"xmpDM:startTimecode/xmpDM:timeFormat", "2997DropTimecode"},
        {"xmpDM:startTimecode/xmpDM:timeValue", "10;00;00;00"}}},
      {R"([{"captureTime": {"format": "25Timecode", "time": "1:0:0:0"}, "time": {"format": "25Timecode", "time": "0:0:0:1"}}])",
       {}},
      {R"([{"captureTime": {"format": "Unknown", "time": "1:0:0:0"}, "time": {"format": "25Timecode", "time": "0:0:0:0"}}])",
       {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Added(std::string(R"({"captureTimecodes": )") + c.captures + "}"), c.nodes) << c.captures;
}

TEST(StandardProperties, writeTheVideoAndAudioValuesInTheSchemasWords) {
  // The maps are compared whole, so the bit rate must leave no xmpDM node. The six named channels
  // become 5.1, and the sample type is 32Float because the compression says floating point.
  EXPECT_EQ(Added(R"({"frameSize": {"width": 1920, "height": 1080}, "videoType": "interlaced, lower field first",
                      "frameRate": 29.97002997, "videoCompression": "H.264 High", "audioChannels": "L R C LFE Ls Rs",
                      "audioCompression": "PCM 32-bit floating point little-endian", "audioSampleSize": 32,
                      "audioSampleRate": 48000, "videoBitrate": 5000000, "title": "not standard"})"),
            (Nodes{{"xmpDM:videoFrameSize/stDim:w", "1920"},
                   {"xmpDM:videoFrameSize/stDim:h", "1080"},
                   {"xmpDM:videoFrameSize/stDim:unit", "pixel"},
                   {"xmpDM:videoFieldOrder", "Lower"},
                   {"xmpDM:videoFrameRate", "29.97"},
                   {"xmpDM:videoCompressor", "H.264 High"},
                   {"xmpDM:audioChannelType", "5.1"},
                   {"xmpDM:audioCompressor", "PCM 32-bit floating point little-endian"},
                   {"xmpDM:audioSampleType", "32Float"},
                   {"xmpDM:audioSampleRate", "48000"}}));
  // Without a compression that says floating point, 24 bits give 24Int. The mixed video type and
  // the unknown channels have no counterpart and are left out.
  EXPECT_EQ(Added(R"({"frameRate": 25, "audioSampleSize": 24, "videoType": "mixed", "audioChannels": "unknown"})"),
            (Nodes{{"xmpDM:videoFrameRate", "25"}, {"xmpDM:audioSampleType", "24Int"}}));
}

TEST(StandardProperties, replaceThePropertiesThePacketHeldAndKeepTheRest) {
  const std::string old =
      "<xmpDM:videoFieldOrder>Upper</xmpDM:videoFieldOrder><xmpDM:album>Kept</xmpDM:album>"
      "<xmpDM:Tracks><rdf:Bag><rdf:li rdf:parseType=\"Resource\"><xmpDM:trackName>Old</xmpDM:trackName>"
      "</rdf:li></rdf:Bag></xmpDM:Tracks>";
  // "interlaced" names no field order, yet the old Upper has to go. The old track is replaced, not
  // joined by a second one, while the album, which no job value here gives, stays.
  const Nodes nodes = Added(R"({"videoType": "interlaced", "markers": [
    {"time": {"format": "24Timecode", "time": "0:0:1:0"}, "chapter": "New"}]})",
                            PacketWith(old));
  EXPECT_EQ(nodes, (Nodes{{"xmpDM:album", "Kept"},
                          {"xmpDM:Tracks[1]/xmpDM:trackName", "Markers"},
                          {"xmpDM:Tracks[1]/xmpDM:frameRate", "f24"},
                          {"xmpDM:Tracks[1]/xmpDM:markers[1]/xmpDM:startTime", "24"},
                          {"xmpDM:Tracks[1]/xmpDM:markers[1]/xmpDM:name", "New"}}));
}

TEST(StandardProperties, leaveAPacketAsItIsWhenThereAreNone) {
  const std::string packet = PacketWith("<dc:title>x</dc:title>");
  // Compared as text, not as nodes, so even a rewrite of the packet with equal content would fail.
  EXPECT_EQ(StandardProperties().AddTo(packet), packet);
  EXPECT_EQ(StandardProperties(ParseJob(R"({"title": "only the component's"})").job).AddTo(packet), packet);
}

TEST(StandardProperties, refuseAPacketTheToolkitCannotRead) {
  // The frame rate gives the call something to add, so it can't simply hand the packet back as in
  // the test above.
  const StandardProperties standard(ParseJob(R"({"frameRate": 25})").job);
  EXPECT_THROW(standard.AddTo("<x:xmpmeta>not closed"), std::runtime_error);
}

}  // namespace
}  // namespace kxmpmeta::cli
