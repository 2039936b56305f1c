// kxmpmeta tag over the packet a file already holds, through the built
// program: what another program wrote stays in every format, which value wins
// key by key, --replace, packets that cannot be merged, --from and the copy
// through standard input, and a job given where media belongs. The files are
// read back by exiftool and by the toolkit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/test_stop.hpp"
#include "command_fixture.hpp"
#include "embed/embed.hpp"
#include "media_support.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using kxmpmeta::program::Execute;
using kxmpmeta::program::Outcome;
using kxmpmeta::testing::Quoted;
using kxmpmeta::testing::ReadBytes;
using kxmpmeta::testing::ReadXmp;
using kxmpmeta::testing::RunCommand;
using kxmpmeta::testing::WriteBytes;
using kxmpmeta::testing::XmpLeaves;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Puts a known XMP packet into a scratch copy of a media file, runs the built program on that copy
// and compares what readers find there before and after. Most tests take the same path: Packet
// builds the XMP text, Holding embeds it, Tag runs the command with the job on standard input, and
// the result is read through ReadXmp as exiftool tags or through Shown and XmpLeaves as toolkit
// leaves. The two readings complement each other, since exiftool gives typed values by tag name
// while the leaves cover every node under a property. Program, library and media folder come from
// macros that the build has to define.
const std::string kProgram = KXMPMETA_CLI_PATH;
const std::string kLibrary = KXMPMETA_LIBRARY_PATH;
const fs::path kMedia = KXMPMETA_TEST_MEDIA_DIR;

// Wraps property elements in a complete packet with a single rdf:Description. Only the prefixes
// declared here may appear in `properties`; any other prefix would leave the XML ill-formed as far
// as namespaces go, so a new namespace has to be added to this list first.
std::string Packet(const std::string& properties) {
  return R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">)"
         R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="")"
         R"( xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:xmp="http://ns.adobe.com/xap/1.0/")"
         R"( xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/" xmlns:xmpRights="http://ns.adobe.com/xap/1.0/rights/")"
         R"( xmlns:xmpDM="http://ns.adobe.com/xmp/1.0/DynamicMedia/" xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/")"
         R"( xmlns:stEvt="http://ns.adobe.com/xap/1.0/sType/ResourceEvent#" xmlns:acme="http://acme.example/ns/1.0/")"
         R"( xmlns:kelmaran="http://ns.kxmpmeta.org/1.0/kelmaran/" xmlns:xapDyn="http://ns.kxmpmeta.org/xap/1.0/dyn/")"
         R"( xmlns:xapDynV="http://ns.kxmpmeta.org/xap/1.0/dyn/v/" xmlns:stDim="http://ns.adobe.com/xap/1.0/sType/Dimensions#">)" +
         properties + R"(</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>)";
}

// Another program's packet: the issue's properties, and every form a property takes (a list of three
// languages, a history of structures, an unknown namespace with a structure and a qualifier, a resource).
const std::string kForeign = Packet(
    R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Old title</rdf:li></rdf:Alt></dc:title>)"
    R"(<dc:subject><rdf:Bag><rdf:li>alpha</rdf:li><rdf:li>beta</rdf:li></rdf:Bag></dc:subject>)"
    R"(<dc:description><rdf:Alt><rdf:li xml:lang="x-default">Old</rdf:li><rdf:li xml:lang="de">Alt</rdf:li>)"
    R"(<rdf:li xml:lang="fr">Vieux</rdf:li></rdf:Alt></dc:description>)"
    R"(<xmpRights:UsageTerms><rdf:Alt><rdf:li xml:lang="x-default">Do not copy</rdf:li></rdf:Alt></xmpRights:UsageTerms>)"
    R"(<xmpDM:artist>The Band</xmpDM:artist><xmpDM:genre>Jazz</xmpDM:genre><photoshop:Credit>Agency</photoshop:Credit>)"
    R"(<xmp:Rating>3</xmp:Rating><xmpMM:OriginalDocumentID>xmp.did:1</xmpMM:OriginalDocumentID>)"
    R"(<xmpMM:History><rdf:Seq><rdf:li rdf:parseType="Resource"><stEvt:action>saved</stEvt:action>)"
    R"(<stEvt:when>2020-01-01T10:00:00+02:00</stEvt:when></rdf:li></rdf:Seq></xmpMM:History>)"
    R"(<acme:thing rdf:parseType="Resource"><acme:a>1</acme:a><acme:b><rdf:Seq><rdf:li>x</rdf:li></rdf:Seq></acme:b>)"
    R"(</acme:thing><acme:qualified rdf:parseType="Resource"><rdf:value>v</rdf:value><acme:q>qq</acme:q>)"
    R"(</acme:qualified><acme:link rdf:resource="http://example.org/x"/>)");

// The toolkit's leaves of the packet of `file` under the properties of `packet`.
std::map<std::string, std::string> LeavesOfPacket(const std::map<std::string, std::string>& leaves,
                                                  const std::string& packet) {
  // The reference packet goes through the same XmpLeaves as the file's packet, so both sides name
  // their paths alike and can be compared as maps.
  const auto own = XmpLeaves(packet);
  std::map<std::string, std::string> kept;
  for (const auto& [path, value] : leaves) {
    const std::string property = path.substr(0, path.find_first_of("[/", path.find(' ')));
    // A leaf is kept when some path of the reference packet begins with its property, whatever its
    // index or value. An entry added to or changed in one of those lists therefore stays in the
    // result and makes a comparison fail instead of being filtered out.
    for (const auto& [ownPath, ownValue] : own)
      if (ownPath.rfind(property, 0) == 0) kept[path] = value;
  }
  return kept;
}

// Fixture for tests that need a file with a chosen packet in it. The helpers build on one another:
// Holding starts from Media, and Tag and Shown hand the subcommand to the base class's Run.
class MergeTest : public kxmpmeta::testing::CommandTest {
 protected:
  MergeTest() : CommandTest("kxmpmeta-merge", {kProgram, kLibrary, kMedia}) {}

  // A copy of `name` holding `packet`, put there by the embed's writers as they take any packet; `name` is
  // one of the generated media or, when the media folder has none, made from its recipe.
  fs::path Holding(const std::string& name, const std::string& packet, const std::string& as = "") const {
    // The copy has to exist before the embed, which rewrites the file in place. The path returned
    // is the one to tag and read afterwards.
    const fs::path copy = Media(name, as);
    kxmpmeta::cli::EmbedPacket(copy.string(), packet);
    return copy;
  }
  // A copy of the generated file `name`, or, when the media folder has none, the file made from its recipe.
  fs::path Media(const std::string& name, const std::string& as = "") const {
    // Ready-made media win over recipes, so a recipe is only looked up when the folder has no file
    // of that name.
    if (fs::exists(kMedia / name)) return Copy(name, as);
    for (const kxmpmeta::testing::MediaRecipe& recipe : kxmpmeta::testing::MediaRecipes())
      if (recipe.name == name) return kxmpmeta::testing::MakeMedia(scratch_, recipe);
    // A misspelt name ends the test here with the name in the message, before an unusable path can
    // reach the program.
    throw std::logic_error("no media named " + name);
  }
  // `input` becomes the program's standard input and is read as the job when the arguments hold
  // "-" in the job's place. Without "-" the job has to be a file among the arguments.
  Outcome Tag(std::vector<std::string> args, const std::string& input = "") const {
    return Run("tag", std::move(args), input);
  }
  // Only the printed packet is returned and the exit code is dropped, so a failing show turns up
  // as a mismatch in the caller's comparison.
  std::string Shown(const fs::path& file) const { return Run("show", {file.string()}).out; }
};

// Tags with a single key the foreign packet lacks, so that whatever else differs afterwards was
// changed by the merge itself.
TEST_F(MergeTest, keepsEveryPropertyAnotherProgramWroteInEachFormat) {
  const struct {
    const char* file;
    bool exiftoolReads;  // ExifTool finds no packet in an AIFF file's APPL chunk
  } formats[] = {{"h264_aac.mp4", true},  {"aac_mono.m4a", true},  {"timecode_23976.mov", true},
                 {"pcm_s24le.wav", true}, {"tone.rf64.wav", true}, {"mpeg4_pcm.avi", true},
                 {"tone.aiff", false},    {"mono.mp3", true}};
  for (const auto& format : formats) {
    SCOPED_TRACE(format.file);
    const fs::path file = Holding(format.file, kForeign);
    Json before = ReadXmp(file);
    before.erase("XMP-x:XMPToolkit");
    // Checks the reading in both directions. Where exiftool sees the packet, its tags must be
    // there for the loop below to prove anything; for the AIFF file they must be missing, and the
    // toolkit's leaves further down carry the proof alone.
    ASSERT_EQ(before.contains("XMP-acme:Thing"), format.exiftoolReads) << before.dump(1);
    const Outcome tagged = Tag({file.string(), "-"}, R"({"creator": "A. Berg"})");
    ASSERT_EQ(tagged.code, 0) << tagged.err;
    // kForeign holds 13 top-level properties, from dc:title to acme:link, and the job's creator is
    // not among them, so all 13 are kept. A property added to kForeign changes both numbers.
    EXPECT_THAT(tagged.out, EndsWith(": tagged (merged with the packet it held (13 properties): 13 kept)\n"));

    Json after = ReadXmp(file);
    // The packet's wrapper names the toolkit that wrote it last; everything else stays.
    after.erase("XMP-x:XMPToolkit");
    // Walks the earlier reading, so tags the new packet adds are not held against it. `after` is
    // not const: a tag that was lost reads as null through operator[] and fails the comparison
    // under its name.
    for (const auto& [tag, value] : before.items()) EXPECT_EQ(after[tag], value) << tag;
    // The toolkit finds the same nodes under each of the other program's properties.
    const std::string shown = Shown(file);
    // The tagged packet also holds the creator and the probe's facts, so it is first cut down to
    // the foreign properties. What remains must equal the foreign packet leaf for leaf, which also
    // covers the languages, the history structure and the qualifier.
    EXPECT_EQ(LeavesOfPacket(XmpLeaves(shown), kForeign), XmpLeaves(kForeign));
    // XMP counts array items from 1, so the first creator is item [1].
    EXPECT_EQ(XmpLeaves(shown)["http://purl.org/dc/elements/1.1/ dc:creator[1]"], "A. Berg");
  }
}

// The packet comes from exiftool here and not from the embed's writers, so the merge also meets
// the layout another program gives packet and file.
TEST_F(MergeTest, keepsTheIssuesMp4WrittenByExiftoolAndItsTitleOverTheContainers) {
  const fs::path file = Media("clip.mp4");  // its container's title is "A title longer than thirty characters, …"
  // The flag -overwrite_original keeps exiftool from leaving a backup copy beside the file, and
  // giving dc:Subject twice makes a list of two entries. The file must be tagged by exiftool
  // before `before` is read.
  ASSERT_EQ(RunCommand("exiftool -q -overwrite_original -XMP-dc:Title='Old title' "
                       "-XMP-xmpRights:UsageTerms='Do not copy' -XMP-xmpDM:Artist='The Band' -XMP-xmpDM:Genre=Jazz "
                       "-XMP-photoshop:Credit=Agency -XMP-xmp:Rating=3 -XMP-xmpMM:OriginalDocumentID=xmp.did:1 "
                       "-XMP-dc:Subject=alpha -XMP-dc:Subject=beta " +
                       Quoted(file))
                .status,
            0);
  const Json before = ReadXmp(file);
  const Outcome tagged = Tag({file.string(), "-"}, R"({"creator": "A. Berg"})");
  ASSERT_EQ(tagged.code, 0) << tagged.err;
  const Json after = ReadXmp(file);
  for (const char* tag : {"XMP-dc:Title", "XMP-xmpRights:UsageTerms", "XMP-xmpDM:Artist", "XMP-xmpDM:Genre",
                          "XMP-photoshop:Credit", "XMP-xmp:Rating", "XMP-xmpMM:OriginalDocumentID", "XMP-dc:Subject"})
    EXPECT_EQ(after[tag], before[tag]) << tag;
  // The loop only shows that both readings agree. The literal also shows that the agreed title is
  // the packet's and not the container's.
  EXPECT_EQ(after["XMP-dc:Title"], "Old title");
  EXPECT_EQ(after["XMP-dc:Creator"], Json::array({"A. Berg"}));
}

// Three sources compete for each key. A job value beats the others; without one, facts of the
// streams come from the probe and descriptive keys from the packet. With the empty job the rate is
// 15 although the packet says 99.000, while the title stays "Old title" although the container
// says "Ça va".
TEST_F(MergeTest, takesTheJobThenTheProbeForStreamFactsAndThePacketForTheOtherKeys) {
  // The file's container says title "Ça va", © 2024 Zoë, 15 frames a second; its old packet says otherwise.
  const std::string old = Packet(
      R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Old title</rdf:li></rdf:Alt></dc:title>)"
      R"(<dc:rights><rdf:Alt><rdf:li xml:lang="x-default">Old rights</rdf:li></rdf:Alt></dc:rights>)"
      R"(<kelmaran:City>Old city</kelmaran:City><xapDynV:NaturalRate>99.000</xapDynV:NaturalRate>)"
      R"(<stDim:Width>9999</stDim:Width><stDim:Height>9999</stDim:Height><xapDynV:VideoStandard>PAL</xapDynV:VideoStandard>)");
  // `holds` lists tags with the values expected and `absent` the tags that must not be there. Null
  // in a job needs the second list: it stops the fallback to packet and probe, which a key merely
  // left out would get.
  const struct {
    const char* name;
    const char* job;
    Json holds;
    std::vector<const char*> absent;
  } cases[] = {
      {"no job: the packet's descriptive keys, the probe's facts of the streams, the packet's where the probe has none",
       "{}",
       {{"XMP-dc:Title", "Old title"},
        {"XMP-dc:Rights", "Old rights"},
        {"XMP-kelmaran:City", "Old city"},
        {"XMP-xapDynV:NaturalRate", 15.0},
        {"XMP-stDim:Width", 320},
        {"XMP-xapDynV:VideoStandard", "PAL"},
        {"XMP-dc:Creator", Json::array({"Zoë"})}},
       {}},
      {"the job over both",
       R"({"title": "Job title", "frameRate": 50, "frameSize": {"width": 640, "height": 480}, "videoStandard": "NTSC"})",
       {{"XMP-dc:Title", "Job title"},
        {"XMP-xapDynV:NaturalRate", 50.0},
        {"XMP-stDim:Width", 640},
        {"XMP-xapDynV:VideoStandard", "NTSC"},
        {"XMP-kelmaran:City", "Old city"}},
       {}},
      {"null takes the key away from the packet and the probe alike",
       R"({"title": null, "frameRate": null, "city": null, "videoStandard": null})",
       {{"XMP-dc:Rights", "Old rights"}},
       {"XMP-dc:Title", "XMP-xapDynV:NaturalRate", "XMP-kelmaran:City", "XMP-xapDynV:VideoStandard"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the old packet again. A tag keeps what the packet holds, so "Job
    // title" from one case would otherwise turn up in the next.
    const fs::path file = Holding("tagged_15fps.mov", old);
    const Outcome tagged = Tag({file.string(), "-"}, c.job);
    ASSERT_EQ(tagged.code, 0) << tagged.err;
    const Json xmp = ReadXmp(file);
    for (const auto& [tag, value] : c.holds.items()) {
      // Looked up before it is read, because operator[] on a const Json requires that the key
      // exists.
      ASSERT_TRUE(xmp.contains(tag)) << tag;
      // The way a number is written in the table picks the comparison: 15.0 is a float and may
      // differ by up to 0.001, while 320 is an integer and must match exactly. A new rate
      // therefore needs its decimal point.
      if (value.is_number_float())
        EXPECT_NEAR(xmp[tag].get<double>(), value.get<double>(), 1e-3) << tag;
      else
        EXPECT_EQ(xmp[tag], value) << tag;
    }
    for (const char* tag : c.absent) EXPECT_FALSE(xmp.contains(tag)) << tag;
  }
}

// The runs build on each other: the second changes only the creator and must find the first run's
// title, pairs and markers, and the third gives new lists. Their order in the table matters.
TEST_F(MergeTest, keepsWhatAnEarlierTagWroteAndReplacesListsWhole) {
  // One copy serves all the runs and is made outside the loop; a new copy for each run would lose
  // the packet the later expectations rest on.
  const fs::path file = Copy("h264_aac.mp4");
  const struct {
    const char* job;
    Json holds;
    std::vector<const char*> absent;
  } runs[] = {
      {R"({"title": "First", "custom": [{"name": "camera", "value": "A"}, {"name": "take", "value": "3"}],
          "markers": [{"time": {"format": "25Timecode", "time": "0:0:0:5"}, "comment": "cut"},
                      {"time": {"format": "25Timecode", "time": "0:0:1:0"}, "comment": "end"}]})",
       {},
       {}},
      {R"({"creator": "A. Berg"})",
       {{"XMP-dc:Title", "First"},
        {"XMP-dc:Creator", Json::array({"A. Berg"})},
        {"XMP-stXtr:NXtras", 2},
        {"XMP-stMkr:NMarkers", 2},
        {"XMP-stMkr:MarkerInfo", Json::array({{{"Comment", "cut"}, {"Index", 0}, {"Time", "0:0:0:5"}},
                                              {{"Comment", "end"}, {"Index", 1}, {"Time", "0:0:1:0"}}})}},
       {}},
      {R"({"markers": [{"time": {"format": "25Timecode", "time": "0:0:0:9"}}], "custom": []})",
       {{"XMP-dc:Title", "First"},
        {"XMP-stMkr:NMarkers", 1},
        {"XMP-stMkr:MarkerInfo", Json::array({{{"Index", 0}, {"Time", "0:0:0:9"}}})}},
       {"XMP-stXtr:Xtras", "XMP-stXtr:NXtras"}},
  };
  // A list given by a job is not joined with the old one: two markers followed by a job with one
  // leave a count of 1 and an index starting at 0 again. An empty list removes the pairs and their
  // count, whereas a list left out, as in the second run, stays.
  for (const auto& run : runs) {
    SCOPED_TRACE(run.job);
    const Outcome tagged = Tag({file.string(), "-"}, run.job);
    ASSERT_EQ(tagged.code, 0) << tagged.err;
    const Json xmp = ReadXmp(file);
    for (const auto& [tag, value] : run.holds.items()) EXPECT_EQ(xmp[tag], value) << tag;
    for (const char* tag : run.absent) EXPECT_FALSE(xmp.contains(tag)) << tag;
  }
}

TEST_F(MergeTest, mergesOverWhatAnotherRunWroteAfterThisOneReadTheFile) {
  // One run reads a file that holds no packet and stops there; another tags the file meanwhile; the first then
  // writes. Whether the packet is switched where it is (MP4, MOV, WAV) or the file copied (MP3), the first run
  // reads the file again, so that the other's title wins over the container's, which the first run's probe read.
  const fs::path creatorJob = scratch_ / "creator.json";
  // The first run takes its job from a file, as Start is given no text for standard input.
  kxmpmeta::program::WriteFile(creatorJob, R"({"creator": "The first run"})");
  for (const char* name : {"clip.mp4", "clip.mov", "tone.wav", "tone.mp3"}) {
    SCOPED_TRACE(name);
    const fs::path file = Media(name);
    const fs::path stopped = scratch_ / "stopped";
    fs::create_directories(stopped);
    // The environment variable names the point at which the program is to stop, here just after it
    // has read the file. This fixes the order of the two runs without relying on timing.
    kxmpmeta::program::Run first = kxmpmeta::program::Start(
        kProgram, {"tag", "--library", kLibrary, file.string(), creatorJob.string()}, stopped,
        {std::string(kxmpmeta::cli::kTestStopVariable) + "=" + std::string(kxmpmeta::cli::test_stop::kFileRead)});
    // The other tag may only start once the first run has stopped; started earlier, its change
    // could land before the first read and the race would not be tested.
    ASSERT_TRUE(first.AwaitStop()) << first.Finish().err;
    const Outcome other = Tag({file.string(), "-"}, R"({"title": "The other run's title"})");
    ASSERT_EQ(other.code, 0) << other.err;
    // The first run writes only now, after the other has ended with code 0. It must still succeed,
    // and the change in between is reported on standard error without counting as a failure.
    const Outcome done = first.Finish();
    ASSERT_EQ(done.code, 0) << done.err;
    EXPECT_THAT(done.err, HasSubstr("changed after it was read for this tag"));
    const Json xmp = ReadXmp(file);
    // Both jobs survive in one packet. Had the first run written from its early reading, the title
    // would be the container's.
    EXPECT_EQ(xmp["XMP-dc:Title"], "The other run's title");
    EXPECT_EQ(xmp["XMP-dc:Creator"], Json::array({"The first run"}));
  }
}

// With the old packet out of the merge, its title no longer stands before the container's, so "Ça
// va" returns, and properties only that packet had are gone.
TEST_F(MergeTest, replacesThePacketWholeWithReplace) {
  const fs::path file = Holding("tagged_15fps.mov", kForeign);
  const Outcome tagged = Tag({file.string(), "--replace", "-"}, R"({"creator": "A. Berg"})");
  ASSERT_EQ(tagged.code, 0) << tagged.err;
  EXPECT_THAT(tagged.out, EndsWith(": tagged (the packet it held replaced)\n"));
  const Json xmp = ReadXmp(file);
  EXPECT_EQ(xmp["XMP-dc:Title"], "Ça va");
  for (const char* tag : {"XMP-xmpDM:Artist", "XMP-acme:Thing", "XMP-xmpMM:History", "XMP-dc:Subject"})
    EXPECT_FALSE(xmp.contains(tag)) << tag;
}

TEST_F(MergeTest, refusesAPacketItCannotMergeWithoutChangingTheFileUnlessReplaced) {
  std::string damaged = Packet("<dc:format>x</dc:format>");
  // The closing tag and its misspelt form are both 10 characters long, so only the XML breaks and
  // the packet keeps its length.
  damaged.replace(damaged.find("</rdf:RDF>"), 10, "</rdf:RDX>");
  const struct {
    const char* name;
    std::string packet;
    const char* says;
  } cases[] = {
      {"a packet that does not parse", damaged, "the XMP packet it holds does not parse"},
      {"a title in the default language and one other whose texts differ",
       Packet(R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Old</rdf:li><rdf:li xml:lang="de">Alt</rdf:li>)"
              R"(</rdf:Alt></dc:title>)"),
       "the XMP packet it holds gives dc:title a default text and one other language with different texts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The damaged packet is written as bytes where a well-formed one stood: the writers take only XMP.
    fs::path file = Holding("pcm_s24le.wav", c.packet == damaged ? Packet("<dc:format>x</dc:format>") : c.packet);
    if (c.packet == damaged) {
      std::string bytes = ReadBytes(file);
      // Replacing 10 bytes by 10 leaves the chunk sizes in the WAV file right, so the file stays
      // readable and the packet alone is at fault.
      bytes.replace(bytes.find("</rdf:RDF>"), 10, "</rdf:RDX>");
      WriteBytes(file, bytes);
    }
    // Taken after the damage is done, so the comparison below shows what the refused tag did and
    // not what the test did.
    const std::string before = ReadBytes(file);
    const Outcome refused = Tag({file.string(), "-"}, R"({"creator": "A. Berg"})");
    EXPECT_EQ(refused.code, 2);
    EXPECT_THAT(refused.err, HasSubstr(file.string() + ": " + c.says));
    EXPECT_THAT(refused.err, EndsWith("; --replace writes a new one over it\n"));
    EXPECT_EQ(ReadBytes(file), before);

    // Runs on the very file just refused, still with its old packet. The same job now succeeds
    // because the old packet need not be merged.
    const Outcome replaced = Tag({file.string(), "--replace", "-"}, R"({"creator": "A. Berg"})");
    EXPECT_EQ(replaced.code, 0) << replaced.err;
    EXPECT_EQ(ReadXmp(file)["XMP-dc:Creator"], Json::array({"A. Berg"}));
  }
}

// Compares two ways of carrying a packet over. With --from the target's own stream facts are used;
// a job piped in names its keys itself, and they win as any job's do.
TEST_F(MergeTest, copiesAnotherFilesPacketWithFromOrThroughStandardInput) {
  const fs::path source = Holding("h264_aac.mp4", kForeign, "source.mp4");
  ASSERT_EQ(Tag({source.string(), "-"}, R"({"title": "Source", "city": "Kraków"})").code, 0);

  // --from: the whole packet, the other program's properties included, but not the source's streams.
  const fs::path into = Copy("pcm_s24le.wav");
  // Three layers meet here: the job adds the creator, the source's packet gives title, city and
  // foreign properties, and the WAV file itself gives its sample rate and format.
  const Outcome from = Tag({into.string(), "--from", source.string(), "-"}, R"({"creator": "A. Berg"})");
  ASSERT_EQ(from.code, 0) << from.err;
  EXPECT_THAT(from.out, HasSubstr(": tagged (over the packet of " + source.string() + ")"));
  const Json copied = ReadXmp(into);
  const Json expected = {{"XMP-dc:Title", "Source"},       {"XMP-kelmaran:City", "Kraków"},
                         {"XMP-xmpDM:Artist", "The Band"}, {"XMP-xmp:Rating", 3},
                         {"XMP-dc:Creator", {"A. Berg"}},  {"XMP-xapDynA:SampleRate", 48000},
                         {"XMP-dc:Format", "audio/wav"}};
  for (const auto& [tag, value] : expected.items()) EXPECT_EQ(copied[tag], value) << tag;
  // These describe the video of the source, which a WAV file has none of.
  for (const char* tag : {"XMP-stDim:Width", "XMP-xapDynV:NaturalRate", "XMP-xapDynV:Compression"})
    EXPECT_FALSE(copied.contains(tag)) << tag;
  // Both sides are filtered by kForeign and compared with each other, since the source's title was
  // changed to "Source" above and no longer matches kForeign itself.
  EXPECT_EQ(LeavesOfPacket(XmpLeaves(Shown(into)), kForeign), LeavesOfPacket(XmpLeaves(Shown(source)), kForeign));

  // Standard input: what show --job prints, every key of it.
  const fs::path piped = Copy("mono.mp3");
  const Outcome job = Run("show", {"--job", source.string()});
  ASSERT_EQ(job.code, 0) << job.err;
  const Outcome tagged = Tag({piped.string(), "-"}, job.out);
  ASSERT_EQ(tagged.code, 0) << tagged.err;
  const Json shown = Json::parse(Run("show", {"--job", piped.string()}).out);
  const Json given = Json::parse(job.out);
  // Compared from the given job's side: keys the MP3 file has beyond it are allowed, but none may
  // be lost or altered.
  for (const auto& [key, value] : given.items()) EXPECT_EQ(shown[key], value) << key;
}

TEST_F(MergeTest, refusesAJobGivenWhereMediaBelongsAndTouchesNothing) {
  WriteBytes(scratch_ / "job.json", R"({"title": "x"})");
  // Has no .json name and begins with blanks and a line break, so it can only be known as a job by
  // its content.
  WriteBytes(scratch_ / "notes.txt", "  \n{\"title\": \"x\"}\n");
  WriteBytes(scratch_ / "brace.txt", "{ not json");
  const fs::path media = Copy("h264_aac.mp4");
  const std::string before = ReadBytes(media);
  // The job stands before the media, alone, between a media file and the real job, and as "-". In
  // the third case a good media file comes first and must still stay unchanged, so arguments have
  // to be checked before any file is written.
  const struct {
    std::vector<std::string> args;
    std::string job;  // the argument named
  } cases[] = {
      {{(scratch_ / "job.json").string(), media.string()}, (scratch_ / "job.json").string()},
      {{(scratch_ / "job.json").string()}, (scratch_ / "job.json").string()},
      {{media.string(), (scratch_ / "notes.txt").string(), (scratch_ / "job.json").string()},
       (scratch_ / "notes.txt").string()},
      {{"-", media.string()}, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    const Outcome run = Tag(c.args);
    EXPECT_EQ(run.code, 2);
    EXPECT_THAT(run.err, HasSubstr(c.job + " is a job, where a media file belongs"));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadBytes(media), before);
  }
  // A text that only starts like one is no job: it is refused as no media, after the media before it.
  const Outcome brace = Tag({media.string(), (scratch_ / "brace.txt").string()});
  // The same exit code as for a misplaced job, so only the message tells the two refusals apart.
  EXPECT_EQ(brace.code, 2);
  EXPECT_THAT(brace.err, Not(HasSubstr("is a job")));
}

}  // namespace
