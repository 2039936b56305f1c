// kxmpmeta show --job through the built program: packets read back as jobs
// from tagged media, from the component's sidecars and from packets other
// programs wrote; the round trip of every job encode accepts; and packets the
// toolkit cannot read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_fixture.hpp"
#include "media_support.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using kxmpmeta::program::Execute;
using kxmpmeta::program::Outcome;
using kxmpmeta::testing::Quoted;
using kxmpmeta::testing::ReadBytes;
using kxmpmeta::testing::RunCommand;
using kxmpmeta::testing::WriteBytes;
using kxmpmeta::testing::XmpLeaves;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kProgram = KXMPMETA_CLI_PATH;
const std::string kLibrary = KXMPMETA_LIBRARY_PATH;
const fs::path kMedia = KXMPMETA_TEST_MEDIA_DIR;
const fs::path kFuzzJobs = KXMPMETA_FUZZ_JOBS_DIR;

// Compares jobs by what they write, not by their JSON: Shown reads a job back from a file, and
// EncodedLeaves turns a job into the values its sidecars hold, so two spellings of the same value
// count as equal.
class ShowJob : public kxmpmeta::testing::CommandTest {
 protected:
  ShowJob() : CommandTest("kxmpmeta-showjob", {kProgram, kLibrary, kMedia}) {}

  // The job show --job prints for one file.
  Json Shown(const fs::path& file) const {
    const Outcome shown = Run("show", {"--job", file.string()});
    EXPECT_EQ(shown.code, 0) << shown.err;
    // Parsing without exceptions gives a discarded value when the output is no JSON; a caller sees
    // that it is not an object and can stop there.
    return Json::parse(shown.out, nullptr, false);
  }

  // Every leaf of the three sidecars `job` encodes to, by sidecar.
  std::map<std::string, std::string> EncodedLeaves(const Json& job) const {
    // Each call writes to a new folder, encoded-1, encoded-2 and so on, so an encode that fails
    // cannot be hidden by sidecars left from the call before.
    const fs::path folder = scratch_ / ("encoded-" + std::to_string(++encodes_));
    const Outcome encoded = Run("encode", {"-", "-o", folder.string()}, job.dump());
    EXPECT_EQ(encoded.code, 0) << encoded.err;
    // The sidecar's name goes in front of the path, as the same property may stand in more than
    // one sidecar and would otherwise overwrite its namesake.
    std::map<std::string, std::string> leaves;
    for (const char* sidecar : {"file.xmp", "video.xmp", "audio.xmp"})
      for (const auto& [path, value] : XmpLeaves(ReadBytes(folder / sidecar)))
        leaves[std::string(sidecar) + " " + path] = value;
    return leaves;
  }

  // Mutable because EncodedLeaves is const and still has to count its calls.
  mutable int encodes_ = 0;
};

// Jobs that give each form of value in its awkward cases; the fuzzer's seed jobs join them.
const std::vector<std::pair<std::string, std::string>> kLawJobs = {
    {"texts", R"({"title": "<&> \"quoted\" 'Kraków' 夏", "creator": "Zoë", "description": "", "subject": "a, b",
      "rights": "© 2026", "webStatement": "https://example.org/?a=1&b=2", "credit": "Fenwick",
      "supplementalCategories": "x; y", "packetOffset": "0", "urgency": "5", "derivedFrom": "uuid:1"})"},
    {"dates", R"({"createDate": "2024-02-29", "modifyDate": "2024-07-02T09:15", "metadataDate": "2024-07-02T09:15:30",
      "dateCreated": "1999-12-31T23:59:59.65535"})"},
    {"a drop-frame duration", R"({"duration": {"format": "2997DropTimecode", "time": "1:10:00;00"},
      "timecodeFormat": "2997DropTimecode", "marked": false})"},
    {"timecodes the packet's format does not count, and formats without a time or a name",
     R"({"timecodeFormat": "24Timecode", "duration": {"format": "60Timecode", "time": "0:0:0:59"},
      "markers": [{"time": {"format": 0, "time": "0:0:1:0"}, "comment": "no time"},
                  {"time": {"format": 4, "time": "0:0:2:0"}, "type": "Cue"}],
      "captureTimecodes": [{"captureTime": {"format": "Unknown", "time": "1:0:0:0"},
                            "time": {"format": "24Timecode", "time": "0:0:0:23"}}]})"},
    {"numbers", R"({"frameRate": 29.97002997, "frameSize": {"width": 7680, "height": 4320}, "videoBitrate": 1,
      "audioBitrate": 2147483647, "audioSampleRate": 8000, "audioSampleSize": -2147483648,
      "audioChannels": "L R C LFE Ls Rs Lrs Rrs", "timecodeFormat": 4})"},
    {"custom pairs", R"({"custom": [{"name": "b", "value": "2"}, {"name": "b", "value": ""},
      {"name": "tab", "value": "a\tb"}]})"},
};

// Checks two things for each job: what it gives survives tag and show, and tagging the file again
// with the job that was read back leaves that job the same.
TEST_F(ShowJob, readsATaggedFileBackAsItsJobAndTaggingWithThatChangesNothing) {
  std::vector<std::pair<std::string, std::string>> jobs = kLawJobs;
  for (const auto& entry : fs::directory_iterator(kFuzzJobs)) {
    // Only the seeds encode takes are jobs the law speaks of.
    if (Run("encode", {entry.path().string()}).code == 0)
      jobs.emplace_back(entry.path().filename().string(), ReadBytes(entry.path()));
  }
  // Without this check, an empty seed folder or an encode that refused the seeds would leave the
  // test running on the jobs above alone.
  ASSERT_GE(jobs.size(), kLawJobs.size() + 3);
  // The jobs take the media in turn: the first goes into the MP4 file, the fifth into the AVI
  // file, and the sixth into an MP4 file again.
  const char* media[] = {"h264_aac.mp4", "pcm_s24le.wav", "mono.mp3", "timecode_23976.mov", "mpeg4_pcm.avi"};
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto& [name, text] = jobs[i];
    SCOPED_TRACE(name + " in " + media[i % std::size(media)]);
    const fs::path file = Copy(media[i % std::size(media)]);
    const Json job = Json::parse(text);
    const Outcome tagged = Run("tag", {file.string(), "-"}, text);
    ASSERT_EQ(tagged.code, 0) << tagged.err;

    const Json back = Shown(file);
    ASSERT_TRUE(back.is_object());
    // Every key the job gives comes back with a value that writes what the job's writes.
    Json given = Json::object();
    // The packet may hold more than the job gave, so the comparison picks out the job's own keys
    // and leaves the rest aside.
    for (const auto& [key, value] : job.items()) {
      // An empty list puts nothing in the packet, so its key cannot come back and may be missing.
      const bool writesNothing = value.is_array() && value.empty();
      EXPECT_TRUE(writesNothing || back.contains(key)) << key;
      if (back.contains(key)) given[key] = back[key];
    }
    EXPECT_EQ(EncodedLeaves(given), EncodedLeaves(job));

    // This time the whole job read back is used, with the keys the first job did not give.
    const Outcome again = Run("tag", {file.string(), "-"}, back.dump());
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(Shown(file), back);
  }
}

// The packets come from exiftool, in two media files and a sidecar of its own, and all three must
// give the same job and the same note.
TEST_F(ShowJob, readsWhatAKeyHoldsOfAPacketAnotherProgramWroteAndCountsTheRest) {
  // Twelve options make eleven properties, as the two subjects share one. Title, creator and
  // marked become job keys, which leaves the eight of the note. The creation date is among those
  // eight although jobs have a createDate key; the value here carries an offset.
  const std::string tags =
      "-XMP-dc:Title='Old title' -XMP-dc:Creator='A. Old' -XMP-dc:Subject=alpha -XMP-dc:Subject=beta "
      "-XMP-xmpRights:UsageTerms='Do not copy' -XMP-xmpDM:Artist='The Band' -XMP-xmpDM:Genre=Jazz "
      "-XMP-photoshop:Credit=Agency -XMP-xmp:Rating=3 -XMP-xmpMM:OriginalDocumentID=xmp.did:1 "
      "-XMP-xmp:CreateDate='2020:01:02 03:04:05+02:00' -XMP-xmpRights:Marked=True";
  const fs::path mp4 = Copy("h264_aac.mp4");
  const fs::path mov = Copy("timecode_23976.mov");
  const fs::path sidecar = scratch_ / "clip.xmp";
  for (const fs::path& file : {mp4, mov})
    ASSERT_EQ(RunCommand("exiftool -q -overwrite_original " + tags + " " + Quoted(file)).status, 0) << file;
  // With -o and no source file, exiftool makes a new sidecar from the tags alone.
  ASSERT_EQ(RunCommand("exiftool -q -o " + Quoted(sidecar) + " " + tags).status, 0);

  for (const fs::path& file : {mp4, mov, sidecar}) {
    SCOPED_TRACE(file);
    const Outcome shown = Run("show", {"--job", file.string()});
    ASSERT_EQ(shown.code, 0) << shown.err;
    // The job must hold these three keys and nothing else, even for the MOV file with its timecode
    // track: show --job reports the packet, not what a probe of the media would find.
    EXPECT_EQ(Json::parse(shown.out), Json::parse(R"({"title": "Old title", "creator": "A. Old", "marked": true})"));
    // The first five in the packet's order, which exiftool makes alphabetical.
    EXPECT_EQ(shown.err, "kxmpmeta: " + file.string() +
                             ": note: 8 properties no job key holds: dc:subject, photoshop:Credit, xmp:CreateDate, "
                             "xmp:Rating, xmpDM:artist, …\n");
  }
}

TEST_F(ShowJob, readsTheComponentsSidecarsAsTheMediaTheyDescribe) {
  const fs::path example = kFuzzJobs / "example.json";
  const fs::path mp4 = Copy("h264_aac.mp4");
  ASSERT_EQ(Run("tag", {mp4.string(), example.string()}).code, 0);
  ASSERT_EQ(Run("encode", {example.string(), "-o", (scratch_ / "xmp").string()}).code, 0);
  // The checks below go by position: 0 to 2 are the file, video and audio sidecars, 3 is the
  // tagged media.
  const std::vector<std::string> files = {(scratch_ / "xmp" / "file.xmp").string(),
                                          (scratch_ / "xmp" / "video.xmp").string(),
                                          (scratch_ / "xmp" / "audio.xmp").string(), mp4.string()};
  const Outcome shown = Run("show", {"--job", files[0], files[1], files[2], files[3]});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_THAT(shown.err, ::testing::MatchesRegex("4 files: 4 shown in [0-9.]+ s\n"));
  std::vector<Json> lines;
  std::istringstream out(shown.out);
  for (std::string line; std::getline(out, line);) lines.push_back(Json::parse(line));
  ASSERT_EQ(lines.size(), files.size());
  Json sidecars = Json::object();
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(lines[i]["file"], files[i]);
    // Joins the three partial jobs into one. A key that occurs in two of them takes the whole
    // value of the later one, since update does not merge nested values.
    if (i < 3) sidecars.update(lines[i]["job"]);
  }
  // The sidecar's simple title and the embedded packet's list of languages read alike.
  EXPECT_EQ(lines[0]["job"]["title"], lines[3]["job"]["title"]);
  EXPECT_EQ(lines[3]["job"]["title"], Json::parse(ReadBytes(example))["title"]);
  // The video sidecar does not say the timecode format, which the file's packet gives its markers.
  EXPECT_EQ(lines[1]["job"]["markers"][1]["time"], Json::parse(R"({"format": 4, "time": "0:2:41:12"})"));
  EXPECT_EQ(lines[3]["job"]["markers"][1]["time"], Json::parse(R"({"format": "25Timecode", "time": "0:2:41:12"})"));
  // Compared by what they write, because the JSON differs: the two checks above show the same
  // marker with format 4 in one and 25Timecode in the other.
  EXPECT_EQ(EncodedLeaves(sidecars), EncodedLeaves(lines[3]["job"]));
}

// Three files that cannot be shown come before a good one, so the test also shows that the run
// goes on after each of them, a crash of the toolkit included.
TEST_F(ShowJob, refusesAPacketThatDoesNotParseAndSurvivesOneThatCrashesTheToolkit) {
  const fs::path good = Copy("pcm_s24le.wav");
  ASSERT_EQ(Run("tag", {good.string(), "-"}, R"({"title": "Good"})").code, 0);
  // One byte of the embedded packet changed: its rdf:RDF element no longer closes.
  const fs::path damaged = Copy("pcm_s24le.wav", "damaged.wav");
  ASSERT_EQ(Run("tag", {damaged.string(), "-"}, R"({"title": "Good"})").code, 0);
  std::string bytes = ReadBytes(damaged);
  // Has to be fatal: with no match, npos plus 6 would wrap round to 5 and the next line would
  // change a byte of the WAV header.
  ASSERT_NE(bytes.find("</rdf:RDF>"), std::string::npos);
  // Index 6 of the closing tag is the R after the colon, so it becomes </rdf:XDF>. The length
  // stays the same, which keeps the sizes in the WAV file right and leaves the packet as the one
  // thing damaged.
  bytes[bytes.find("</rdf:RDF>") + 6] = 'X';
  WriteBytes(damaged, bytes);
  // A sidecar nested so deep that the toolkit's parser runs out of stack.
  std::string deep =
      R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
      R"(<rdf:Description rdf:about="" xmlns:a="http://example.org/a/">)";
  // The loops open and close the same number of elements, so the depth is what is wrong with this
  // sidecar, not its syntax.
  for (int i = 0; i < 200000; ++i) deep += R"(<a:a rdf:parseType="Resource">)";
  for (int i = 0; i < 200000; ++i) deep += "</a:a>";
  WriteBytes(scratch_ / "deep.xmp", deep + "</rdf:Description></rdf:RDF></x:xmpmeta>");
  const fs::path bare = Copy("mono.mp3");

  const Outcome shown =
      Run("show", {"--job", damaged.string(), (scratch_ / "deep.xmp").string(), bare.string(), good.string()});
  EXPECT_EQ(shown.code, 2);
  EXPECT_THAT(shown.err, HasSubstr(damaged.string() + ": the XMP packet it holds does not parse"));
  EXPECT_THAT(shown.err, HasSubstr((scratch_ / "deep.xmp").string() + ": the XMP toolkit failed on this file ("));
  EXPECT_THAT(shown.err, HasSubstr(bare.string() + ": no XMP packet"));
  // Parsing the whole output as one value works because the three failed files print nothing on
  // standard output.
  EXPECT_EQ(Json::parse(shown.out)["job"]["title"], "Good");
}

}  // namespace
