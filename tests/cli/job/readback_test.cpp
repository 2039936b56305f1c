// A packet read back as a job, against what the shipped library writes: each
// job encoded by the component, merged as the embed merges it, parsed by the
// toolkit and read back; and packets in the forms other programs write,
// which a key holds only when tagging with it would write them as they are.
#include "job/readback.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "embed/embed.hpp"
#include "embed/toolkit.hpp"
#include "encode/encode.hpp"
#include "job/parse.hpp"

namespace kxmpmeta::cli::job {
namespace {

using ::testing::ElementsAreArray;

// Gives the property tree of a packet held in memory, whether the component encoded it or a test
// wrote it by hand. A packet that does not parse fails the calling test with its text printed and
// yields an empty tree, so the caller's later comparisons still run.
XmpTree TreeOfPacket(const std::string& packet) {
  // The toolkit has to be started before xmp_new can parse, and a test may reach this helper
  // before anything else has started it.
  StartToolkit();
  const Xmp xmp(xmp_new(packet.data(), packet.size()));
  EXPECT_TRUE(xmp) << packet;
  // EXPECT_TRUE records a failure without leaving the function, so the null case must still be
  // handled here rather than passed to TreeOf.
  return xmp ? TreeOf(xmp) : XmpTree{};
}

// `job` encoded by the built component, merged into one packet as tag embeds it.
std::string Encoded(const std::string& job) {
  // Being a function-local static, the library is loaded at the first call and shared by later
  // ones; the loop below calls this helper several times per case.
  static const ComponentLibrary library(KXMPMETA_LIBRARY_PATH);
  // Problems in the job are reported but do not stop the helper: encoding goes on with whatever
  // was parsed, so one bad job can show up as several failures, the first of them naming the job
  // text.
  const JobParse parsed = ParseJob(job);
  EXPECT_TRUE(parsed.problems.empty()) << job;
  const EncodeResult encoded = RunEncode(library.factory(), parsed.job);
  EXPECT_TRUE(encoded.failures.empty()) << job;
  // The encoder returns a set of packets, while the reader under test takes one, so they are
  // merged before being handed back.
  return MergePackets(encoded.packets);
}

// A packet of other programs' making, of the given properties.
std::string Foreign(const std::string& properties) {
  // The fragment is pasted in unescaped between the opening and closing rdf:Description tags, so
  // it must be well-formed XML made of property elements. It may use the prefixes declared here;
  // one outside this list has to be declared in the fragment itself, as the version stamp case
  // does with stVer.
  return R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
         R"(<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/")"
         R"( xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:xmpRights="http://ns.adobe.com/xap/1.0/rights/")"
         R"( xmlns:stDim="http://ns.adobe.com/xap/1.0/sType/Dimensions#")"
         R"( xmlns:stMkr="http://ns.kxmpmeta.org/xap/1.0/sType/MarkerInfo#")"
         R"( xmlns:xapDynA="http://ns.kxmpmeta.org/xap/1.0/dyn/a/">)" +
         properties + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// One round trip from job to packet to job. `back` differs from `job` where the packet keeps less
// than the job said: "marked" given as the text "False" comes back as the Boolean false, and a
// frame rate of 23.976023976 as 23.976.
struct Case {
  const char* name;
  std::string job;   // encoded by the component
  std::string back;  // what reading its packet gives
};

TEST(PacketJob, readsBackWhatTheLibraryWritesInTheJobsOwnForms) {
  // Timecode formats in `back` follow from the packet's timecodeFormat. With "25Timecode" there, a
  // marker at 0:0:2:3 gets that name back, but a time of 0:0:0:29 comes back with code 4, since
  // frames at 25 per second run from 0 to 24. Likewise frame 24 does not fit "24Timecode". Without
  // a timecodeFormat there is no name to give, and code 4 is used too.
  const Case cases[] = {
      {"Dublin Core texts, which the toolkit makes arrays of one item",
       R"({"title": "Kraków 夏", "creator": "Zoë", "description": "d", "subject": "a; b", "rights": "©"})",
       R"({"title": "Kraków 夏", "creator": "Zoë", "description": "d", "subject": "a; b", "rights": "©"})"},
      {"empty Dublin Core texts, which the toolkit makes arrays of none",
       R"({"title": "", "creator": "", "subject": "", "format": ""})",
       R"({"title": "", "creator": "", "subject": "", "format": ""})"},
      {"a Boolean given as text", R"({"marked": "False"})", R"({"marked": false})"},
      {"dates as the toolkit writes them: no zero seconds, midnight as the day alone",
       R"({"createDate": "2024-06-21T19:45:07.25", "modifyDate": "2024-07-02T09:15:00",)"
       R"( "metadataDate": "2024-07-02T00:00:00", "dateCreated": "0999-01-01T00:00:00.00001"})",
       R"({"createDate": "2024-06-21T19:45:07.25", "modifyDate": "2024-07-02T09:15", "metadataDate": "2024-07-02",)"
       R"( "dateCreated": "0999-01-01T00:00:00.00001"})"},
      {"a duration in the packet's timecode format, its numbers unpadded",
       R"({"duration": {"format": "2997DropTimecode", "time": "01:01:00;02"}, "timecodeFormat": 7})",
       R"({"duration": {"format": "2997DropTimecode", "time": "1:1:0:2"}, "timecodeFormat": "2997DropTimecode"})"},
      {"a duration without a timecode format, in the code with a time and no name",
       R"({"duration": {"format": "25Timecode", "time": "0:0:1:0"}})",
       R"({"duration": {"format": 4, "time": "0:0:1:0"}})"},
      {"a duration whose frame the packet's format does not count",
       R"({"duration": {"format": "25Timecode", "time": "0:0:0:24"}, "timecodeFormat": "24Timecode"})",
       R"({"duration": {"format": 4, "time": "0:0:0:24"}, "timecodeFormat": "24Timecode"})"},
      {"an empty duration and an empty format name, which codes without them write",
       R"({"duration": {"format": 0, "time": "1:2:3:4"}, "timecodeFormat": 15})",
       R"({"duration": {"format": "Unknown", "time": "0:0:0:0"}, "timecodeFormat": 4})"},
      {"numbers: rates to three decimals, sizes, a negative sample size",
       R"({"frameRate": 23.976023976, "frameSize": {"width": 1920, "height": 1080}, "videoBitrate": 5,)"
       R"( "audioSampleSize": -16, "audioSampleRate": 48000, "audioBitrate": 2147483647})",
       R"({"videoBitrate": 5, "frameSize": {"width": 1920, "height": 1080}, "frameRate": 23.976,)"
       R"( "audioSampleSize": -16, "audioBitrate": 2147483647, "audioSampleRate": 48000})"},
      {"channels, whose count is made from their names", R"({"audioChannels": "Stereo"})",
       R"({"audioChannels": "Stereo"})"},
      {"lists with optional fields left out or empty, and control characters made spaces",
       R"({"timecodeFormat": "25Timecode", "markers": [{"time": {"format": 6, "time": "0:0:1:0"}, "comment": ""},)"
       R"( {"time": {"format": 6, "time": "0:0:2:3"}, "chapter": "Zwei", "type": "Chapter"}],)"
       R"( "captureTimecodes": [{"captureTime": {"format": 6, "time": "10:0:0:0"}, "time": {"format": 9,)"
       R"( "time": "0:0:0:29"}, "comment": "Reel"}], "custom": [{"name": "b", "value": "\u0001\t"}, {"name": "", "value": ""}]})",
       R"({"markers": [{"time": {"format": "25Timecode", "time": "0:0:1:0"}, "comment": ""},)"
       R"( {"time": {"format": "25Timecode", "time": "0:0:2:3"}, "chapter": "Zwei", "type": "Chapter"}],)"
       R"( "captureTimecodes": [{"captureTime": {"format": "25Timecode", "time": "10:0:0:0"}, "time": {"format": 4,)"
       R"( "time": "0:0:0:29"}, "comment": "Reel"}], "timecodeFormat": "25Timecode",)"
       R"( "custom": [{"name": "b", "value": " \t"}, {"name": "", "value": ""}]})"},
  };
  for (const Case& c : cases) {
    const PacketJob read = ReadPacketJob(TreeOfPacket(Encoded(c.job)));
    // Both sides are compared as parsed JSON, so spacing in the table's text has no bearing on the
    // result.
    EXPECT_EQ(read.job, Json::parse(c.back)) << c.name;
    // Matching against an empty list demands that nothing be left over: a property the component
    // wrote but the reader could not place in a key fails the case, even if the job itself
    // matches.
    EXPECT_THAT(read.unheld, ElementsAreArray(std::vector<std::string>{})) << c.name;
    // What is read back is a job, which encodes to the same properties.
    EXPECT_EQ(PropertyNodes(Xmp(xmp_new(Encoded(c.job).c_str(), Encoded(c.job).size()))),
              PropertyNodes(Xmp(xmp_new(Encoded(read.job.dump()).c_str(), Encoded(read.job.dump()).size()))))
        << c.name;
  }
}

TEST(PacketJob, readsEveryKeyOfTheExampleJob) {
  // Values are chosen in the form they read back in, so that the example can serve as its own
  // expectation: dates are days alone, times are unpadded, the rate has one decimal, and the
  // timecodes use the format named by timecodeFormat. A value such as "00:00:01:00" would come
  // back as "0:0:1:0" and break the equality.
  const std::string example = R"({"title": "t", "creator": "c", "description": "d", "captionWriter": "w",
    "subject": "s", "marked": true, "rights": "r", "webStatement": "u", "createDate": "2024-01-01",
    "modifyDate": "2024-01-02", "creatorTool": "k", "format": "video/mp4", "metadataDate": "2024-01-03",
    "documentID": "1", "versionID": "2", "renditionClass": "3", "lastURL": "4", "derivedFrom": "5", "saveID": "6",
    "manageTo": "7", "manager": "8", "managedFrom": "9", "manifest": "10", "packetOffset": "11",
    "dateCreated": "2024-01-04", "city": "12", "state": "13", "country": "14", "credit": "15", "source": "16",
    "headline": "17", "instructions": "18", "transmissionReference": "19", "urgency": "20", "category": "21",
    "supplementalCategories": "22", "duration": {"format": "25Timecode", "time": "0:0:1:0"},
    "markers": [{"time": {"format": "25Timecode", "time": "0:0:0:1"}}],
    "captureTimecodes": [{"captureTime": {"format": "25Timecode", "time": "1:0:0:0"}, "time": {"format": "25Timecode", "time": "0:0:0:0"}}],
    "sourceProjectPath": "23", "videoBitrate": 1, "frameSize": {"width": 2, "height": 3}, "videoType": "24",
    "frameRate": 25.5, "videoCompression": "25", "videoStandard": "26", "videoFormat": "27", "audioChannels": "mono",
    "audioCompression": "28", "audioSampleSize": 4, "audioFormat": "29", "summary": "30", "audioBitrate": 5,
    "audioSampleRate": 6, "timecodeFormat": "25Timecode", "custom": [{"name": "n", "value": "v"}]})";
  const PacketJob read = ReadPacketJob(TreeOfPacket(Encoded(example)));
  // Ties the example to the key table: a row added to KeyRows without a value in the example makes
  // the counts differ. ASSERT ends the test there, before the longer comparison of the whole job.
  ASSERT_EQ(read.job.size(), KeyRows().size());
  EXPECT_EQ(read.job, Json::parse(example));
  EXPECT_TRUE(read.unheld.empty());
}

// A property is held if writing the key again would give the same property. Thus 048000 stays
// unheld because the number would be written 48000, and a marker list with a count of 2 but one
// item leaves both the list and the count unheld. The last two cases show the other side: a marker
// in the component's own form is held, and the version stamp is neither held nor reported.
TEST(PacketJob, leavesToThePacketWhatNoKeyWritesAsItStands) {
  const struct {
    const char* name;
    std::string properties;
    // "{}" stands for an empty object, which is what the reader must return when no key holds
    // anything.
    const char* back;
    // Prefixed names of the top-level properties left over, compared as a vector, so their order
    // counts as well as their presence.
    std::vector<std::string> unheld;
  } cases[] = {
      {"a title in two languages",
       R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Old</rdf:li><rdf:li xml:lang="de">Alt</rdf:li></rdf:Alt></dc:title>)",
       "{}",
       {"dc:title"}},
      {"a title in one language that is not the default",
       R"(<dc:title><rdf:Alt><rdf:li xml:lang="en">Old</rdf:li></rdf:Alt></dc:title>)",
       "{}",
       {"dc:title"}},
      {"keywords of two items, and a creator of one",
       R"(<dc:subject><rdf:Bag><rdf:li>alpha</rdf:li><rdf:li>beta</rdf:li></rdf:Bag></dc:subject>)"
       R"(<dc:creator><rdf:Seq><rdf:li>A. Berg</rdf:li></rdf:Seq></dc:creator>)",
       R"({"creator": "A. Berg"})",
       {"dc:subject"}},
      {"a date with a time zone, and one without",
       R"(<xmp:CreateDate>2020-01-01T10:00:00+02:00</xmp:CreateDate><xmp:ModifyDate>2020-01-01T10:00</xmp:ModifyDate>)",
       R"({"modifyDate": "2020-01-01T10:00"})",
       {"xmp:CreateDate"}},
      {"a date of a year alone", "<xmp:CreateDate>2020</xmp:CreateDate>", "{}", {"xmp:CreateDate"}},
      {"a text with a qualifier",
       R"(<xmp:CreatorTool rdf:parseType="Resource"><rdf:value>k</rdf:value><dc:source>q</dc:source></xmp:CreatorTool>)",
       "{}",
       {"xmp:CreatorTool"}},
      {"a Boolean in lower case", "<xmpRights:Marked>true</xmpRights:Marked>", "{}", {"xmpRights:Marked"}},
      {"a width without its height, and a padded number",
       "<stDim:Width>640</stDim:Width><xapDynA:SampleRate>048000</xapDynA:SampleRate>",
       "{}",
       {"stDim:Width", "xapDynA:SampleRate"}},
      {"a rate the job reader refuses", "<xapDynA:Bitrate>0</xapDynA:Bitrate>", "{}", {"xapDynA:Bitrate"}},
      {"markers whose count is not theirs",
       R"(<stMkr:MarkerInfo><rdf:Seq><rdf:li stMkr:index="0" stMkr:time="0:0:1:0"/></rdf:Seq></stMkr:MarkerInfo>)"
       R"(<stMkr:NMarkers>2</stMkr:NMarkers>)",
       "{}",
       {"stMkr:MarkerInfo", "stMkr:NMarkers"}},
      {"a marker with a field no job gives",
       R"(<stMkr:MarkerInfo><rdf:Seq><rdf:li stMkr:index="0" stMkr:time="0:0:1:0" stMkr:colour="red"/></rdf:Seq></stMkr:MarkerInfo>)"
       R"(<stMkr:NMarkers>1</stMkr:NMarkers>)",
       "{}",
       {"stMkr:MarkerInfo", "stMkr:NMarkers"}},
      {"a marker whose time is no timecode",
       R"(<stMkr:MarkerInfo><rdf:Seq><rdf:li stMkr:index="0" stMkr:time="-1:0:0:0"/></rdf:Seq></stMkr:MarkerInfo>)"
       R"(<stMkr:NMarkers>1</stMkr:NMarkers>)",
       "{}",
       {"stMkr:MarkerInfo", "stMkr:NMarkers"}},
      {"a marker of the form the component writes",
       R"(<stMkr:MarkerInfo><rdf:Seq><rdf:li stMkr:index="0" stMkr:time="0:0:1:0" stMkr:markertype="Cue"/></rdf:Seq></stMkr:MarkerInfo>)"
       R"(<stMkr:NMarkers>1</stMkr:NMarkers>)",
       R"({"markers": [{"time": {"format": 4, "time": "0:0:1:0"}, "type": "Cue"}]})",
       {}},
      {"the version stamp, which every packet carries",
       R"(<stVer:ZelVersion xmlns:stVer="http://ns.adobe.com/xap/1.0/sType/Version#">2.0</stVer:ZelVersion>)",
       "{}",
       {}},
  };
  for (const auto& c : cases) {
    // The component takes no part here; the handwritten packet goes straight through the toolkit
    // to the reader.
    const PacketJob read = ReadPacketJob(TreeOfPacket(Foreign(c.properties)));
    EXPECT_EQ(read.job, Json::parse(c.back)) << c.name;
    EXPECT_EQ(read.unheld, c.unheld) << c.name;
  }
}

TEST(PacketJob, countsWhatNoKeyHoldsAndNamesTheFirstFive) {
  // With nothing left over the note is an empty string, not a count of zero.
  EXPECT_EQ(UnheldNote({}), "");
  EXPECT_EQ(UnheldNote({"xmp:Rating"}), "1 property no job key holds: xmp:Rating");
  // The count covers all six names although five are listed; the ellipsis takes the place of
  // "a:6". The case above it pins the singular "property" for a count of one.
  EXPECT_EQ(UnheldNote({"a:1", "a:2", "a:3", "a:4", "a:5", "a:6"}),
            "6 properties no job key holds: a:1, a:2, a:3, a:4, a:5, …");
}

}  // namespace
}  // namespace kxmpmeta::cli::job
