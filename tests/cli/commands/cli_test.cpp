// The kxmpmeta command end to end: the built program, run as a user runs it,
// against the built library; its files are read back through exempi.
#include <exempi/xmp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/exit_statuses.hpp"
#include "kxmpmeta/kxmpmeta.h"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using kxmpmeta::program::Execute;
using kxmpmeta::program::Outcome;
using kxmpmeta::program::ReadFile;
using kxmpmeta::program::ScratchFolder;
using kxmpmeta::program::WriteFile;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// The build supplies these paths as macros. The faulty component is steered through the
// environment: KXMPMETA_TEST_FAULT picks what goes wrong and KXMPMETA_TEST_LOG names the file that
// receives its calls.
const std::string kProgram = KXMPMETA_CLI_PATH;
const std::string kLibrary = KXMPMETA_LIBRARY_PATH;
const std::string kFaultyComponent = KXMPMETA_FAULTY_COMPONENT_PATH;
const std::string kNotAComponent = KXMPMETA_NOT_A_COMPONENT_PATH;
const std::string kExampleJob = KXMPMETA_EXAMPLE_JOB;

// A final newline adds no empty line: "a\nb\n" gives two lines and an empty text gives none. Tests
// that expect exactly one line of errors depend on this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// A packet parsed by exempi; properties are named by namespace prefix. On
// reading, exempi turns the simple Dublin Core title, creator and rights of a
// packet into the arrays their schema defines, so those are read as item [1].
class Xmp {
 public:
  explicit Xmp(const std::string& packet) {
    // A function-local static starts exempi once per process, however many packets the tests
    // parse.
    static const bool started = xmp_init();
    EXPECT_TRUE(started);
    xmp_ = xmp_new_empty();
    // A failed parse is only recorded, so a test that needs the packet checks parsed() before it
    // reads values.
    parsed_ = xmp_parse(xmp_, packet.data(), packet.size());
  }
  ~Xmp() { xmp_free(xmp_); }
  // The destructor frees xmp_, so a copy would free the same packet twice.
  Xmp(const Xmp&) = delete;
  Xmp& operator=(const Xmp&) = delete;

  bool parsed() const { return parsed_; }

  // Tells an absent property (nullopt) from one that is present but empty (""). The tests use
  // both: a marker without a comment must have no such property, while a timecode that cannot be
  // written leaves an empty one.
  std::optional<std::string> Get(const char* prefix, const std::string& path) const {
    XmpStringPtr value = xmp_string_new();
    const bool found = xmp_get_property(xmp_, Uri(prefix).c_str(), path.c_str(), value, nullptr);
    std::optional<std::string> out;
    // The text is copied into a std::string here because the next call frees the buffer it came
    // from.
    if (found) out = xmp_string_cstr(value);
    xmp_string_free(value);
    return out;
  }

  // Reads the property as a date split into its parts, so tests can compare year, hour or
  // nanoseconds without depending on how the packet spells them.
  std::optional<XmpDateTime> Date(const char* prefix, const std::string& path) const {
    XmpDateTime d{};
    if (!xmp_get_property_date(xmp_, Uri(prefix).c_str(), path.c_str(), &d, nullptr)) return std::nullopt;
    return d;
  }

 private:
  // The packet declares the component's own namespaces; exempi knows them by prefix once it has read them.
  static std::string Uri(const char* prefix) {
    XmpStringPtr uri = xmp_string_new();
    std::string out;
    if (xmp_prefix_namespace_uri(prefix, uri)) out = xmp_string_cstr(uri);
    xmp_string_free(uri);
    // A non-fatal check, since an ASSERT cannot be used in a function that returns a value. The
    // test is marked as failed and the lookup goes on with an empty namespace.
    EXPECT_FALSE(out.empty()) << "no namespace with prefix " << prefix;
    return out;
  }

  XmpPtr xmp_;
  bool parsed_ = false;
};

// The test framework builds a new fixture object for each test, so files that one test writes are
// not left in the members of the next. The helpers write jobs into dir_ and run the built program,
// and the tests then look at the exit code, the two output streams and out_.
class Cli : public ::testing::Test {
 protected:
  // Writes the job and returns its path. A second call with the same name overwrites the first
  // job, so a test that needs two at once must name one of them.
  fs::path Job(const std::string& text, const std::string& name = "job.json") {
    WriteFile(dir_ / name, text);
    return dir_ / name;
  }
  // Each entry of env has the form NAME=value; input is what the program finds on its standard
  // input.
  Outcome Kxmpmeta(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   const std::string& input = "") {
    return Execute(kProgram, args, dir_, env, input);
  }
  std::string Sidecar(const char* name) const { return ReadFile(out_ / name); }
  // Directory iteration has no fixed order, so the names are sorted before they are compared. A
  // missing folder gives an empty list.
  std::vector<std::string> OutputEntries() const {
    std::vector<std::string> names;
    if (fs::exists(out_))
      for (const auto& e : fs::directory_iterator(out_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are initialised in the order they are declared, and each of these paths is built from
  // the member before it, so the order must stay. Nothing creates out_ here: when it exists after
  // a run, either the test or the program made it.
  ScratchFolder scratch_{"kxmpmeta-cli"};
  fs::path dir_ = scratch_.path();
  fs::path out_ = dir_ / "out";
};

// Covers text outside ASCII, a date with a fraction and one without a time, timecode formats given
// both by name and by number, and a marker with no comment. The next test checks values from it
// one by one, so a change here needs the matching change there.
const char* const kFullJob = R"({
  "title": "Les Étés de Kraków — 夏 😀",
  "creator": "Zoë Łukasiewicz",
  "rights": "© 2024",
  "createDate": "2024-06-21T19:45:07.25",
  "dateCreated": "2023-08-14",
  "city": "Kraków",
  "supplementalCategories": "Kurzfilm",
  "duration": {"format": "25Timecode", "time": "0:12:03:10"},
  "timecodeFormat": "2997DropTimecode",
  "frameSize": {"width": 1920, "height": 1080},
  "frameRate": 23.976,
  "videoBitrate": 12000000,
  "audioChannels": "L R C LFE Ls Rs",
  "audioSampleRate": 48000,
  "audioBitrate": 384000,
  "markers": [
    {"time": {"format": "25Timecode", "time": "0:00:00:00"}, "chapter": "Prolog", "type": "Chapter"},
    {"time": {"format": 6, "time": "0:02:41:12"}, "chapter": "Erster Sommer", "comment": "Brücke"}
  ],
  "captureTimecodes": [
    {"captureTime": {"format": "25Timecode", "time": "10:14:22:03"}, "time": {"format": 6, "time": "0:0:0:0"},
     "comment": "Reel A017"}
  ],
  "custom": [{"name": "festival", "value": "Kurzfilmtage"}, {"name": "colourist", "value": "Ana Ţepeş"}]
})";

TEST_F(Cli, writesTheThreePacketsOfAJobAsSidecarsHoldingItsValues) {
  const Outcome run = Kxmpmeta({Job(kFullJob).string(), "-o", out_.string()});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // The list is exact, so a leftover temporary file would fail the test too. The order is
  // alphabetical because OutputEntries sorts.
  EXPECT_EQ(OutputEntries(), (std::vector<std::string>{"audio.xmp", "file.xmp", "video.xmp"}));

  const Xmp file(Sidecar("file.xmp"));
  ASSERT_TRUE(file.parsed());
  EXPECT_EQ(file.Get("dc", "title[1]"), "Les Étés de Kraków — 夏 😀");
  EXPECT_EQ(file.Get("dc", "creator[1]"), "Zoë Łukasiewicz");
  EXPECT_EQ(file.Get("dc", "rights[1]"), "© 2024");
  EXPECT_EQ(file.Get("kelmaran", "City"), "Kraków");
  // The lookup needs the property's spelling as the packet has it, which differs from the job's
  // key supplementalCategories.
  EXPECT_EQ(file.Get("kelmaran", "SupplimentalCategories"), "Kurzfilm");
  // Timecode fields lose their leading zeros on the way: the job's 0:12:03:10 is written as
  // 0:12:3:10.
  EXPECT_EQ(file.Get("xapDyn", "Duration"), "0:12:3:10");
  EXPECT_EQ(file.Get("xapDyn", "TimecodeFormat"), "2997DropTimecode");
  const auto created = file.Date("xmp", "CreateDate");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->year, 2024);
  EXPECT_EQ(created->month, 6);
  EXPECT_EQ(created->day, 21);
  EXPECT_EQ(created->hour, 19);
  EXPECT_EQ(created->minute, 45);
  EXPECT_EQ(created->second, 7);
  // The job's fraction .25 of a second is 250,000,000 nanoseconds.
  EXPECT_EQ(created->nanoSecond, 250000000);
  const auto dateOnly = file.Date("kelmaran", "DateCreated");
  ASSERT_TRUE(dateOnly);
  // Packs the date into one number so that a single check covers it: 2023 * 10000 + 8 * 100 + 14 =
  // 20230814. The time of day is left out because the job gives none.
  EXPECT_EQ(dateOnly->year * 10000 + dateOnly->month * 100 + dateOnly->day, 20230814);
  // The count is stored beside the array and must agree with it. Array items in XMP paths count
  // from 1, so the job's first custom pair is Xtras[1].
  EXPECT_EQ(file.Get("stXtr", "NXtras"), "2");
  EXPECT_EQ(file.Get("stXtr", "Xtras[1]/stXtr:name"), "festival");
  EXPECT_EQ(file.Get("stXtr", "Xtras[2]/stXtr:value"), "Ana Ţepeş");

  const Xmp video(Sidecar("video.xmp"));
  ASSERT_TRUE(video.parsed());
  EXPECT_EQ(video.Get("stDim", "Width"), "1920");
  EXPECT_EQ(video.Get("stDim", "Height"), "1080");
  // Rates carry three decimals, so 23.976 looks unchanged here while a rate of 25 appears as
  // "25.000" in later tests.
  EXPECT_EQ(video.Get("xapDynV", "NaturalRate"), "23.976");
  EXPECT_EQ(video.Get("xapDynV", "Bitrate"), "12000000");
  EXPECT_EQ(video.Get("stMkr", "NMarkers"), "2");
  EXPECT_EQ(video.Get("stMkr", "MarkerInfo[1]/stMkr:chapter"), "Prolog");
  EXPECT_EQ(video.Get("stMkr", "MarkerInfo[1]/stMkr:markertype"), "Chapter");
  // The first marker of the job has no comment, so the property must be missing altogether and not
  // merely empty.
  EXPECT_EQ(video.Get("stMkr", "MarkerInfo[1]/stMkr:comment"), std::nullopt);
  // This marker gives its format as the number 6 where the first uses a name; both forms must lead
  // to a written time.
  EXPECT_EQ(video.Get("stMkr", "MarkerInfo[2]/stMkr:time"), "0:2:41:12");
  EXPECT_EQ(video.Get("stMkr", "MarkerInfo[2]/stMkr:comment"), "Brücke");
  EXPECT_EQ(video.Get("stCap", "NCapture"), "1");
  EXPECT_EQ(video.Get("stCap", "CaptureTimecode[1]/stCap:capturetime"), "10:14:22:3");
  EXPECT_EQ(video.Get("stCap", "CaptureTimecode[1]/stCap:comment"), "Reel A017");

  const Xmp audio(Sidecar("audio.xmp"));
  ASSERT_TRUE(audio.parsed());
  // The count is derived from the channel list: "L R C LFE Ls Rs" names six channels. The job
  // itself never states a number.
  EXPECT_EQ(audio.Get("xapDynA", "ChannelCount"), "6");
  EXPECT_EQ(audio.Get("xapDynA", "ChannelDescription"), "L R C LFE Ls Rs");
  EXPECT_EQ(audio.Get("xapDynA", "SampleRate"), "48000");
  EXPECT_EQ(audio.Get("xapDynA", "Bitrate"), "384000");
}

TEST_F(Cli, runsTheExampleJobIntoThreeSidecarsHoldingItsText) {
  // Expected values are taken from the example itself, so its texts and list lengths can be edited
  // without touching this test. The keys read below must stay, because looking up a missing key in
  // a const JSON object is not allowed.
  const auto example = nlohmann::json::parse(ReadFile(kExampleJob));
  const Outcome run = Kxmpmeta({kExampleJob, "-o", out_.string()});
  ASSERT_EQ(run.code, 0) << run.err;
  const Xmp file(Sidecar("file.xmp")), video(Sidecar("video.xmp")), audio(Sidecar("audio.xmp"));
  ASSERT_TRUE(file.parsed() && video.parsed() && audio.parsed());
  EXPECT_EQ(file.Get("dc", "title[1]"), example["title"].get<std::string>());
  EXPECT_EQ(file.Get("kelmaran", "City"), example["city"].get<std::string>());
  EXPECT_EQ(file.Get("stXtr", "NXtras"), std::to_string(example["custom"].size()));
  EXPECT_EQ(video.Get("stMkr", "NMarkers"), std::to_string(example["markers"].size()));
  EXPECT_EQ(video.Get("stCap", "NCapture"), std::to_string(example["captureTimecodes"].size()));
  EXPECT_EQ(audio.Get("xapDynA", "ChannelDescription"), example["audioChannels"].get<std::string>());
}

TEST_F(Cli, printsThePacketsUnderOneHeadingEachWithoutAnOutputFolder) {
  // With no -o the packets go to standard output and, as the last check confirms, no folder is
  // made.
  const Outcome run = Kxmpmeta({Job(R"({"title": "Łódź", "frameRate": 25, "audioChannels": "stereo"})").string()});
  ASSERT_EQ(run.code, 0) << run.err;
  std::map<std::string, std::string> sections;
  std::vector<std::string> headings;
  std::string current;
  // Splits the output at its headings: a line that begins with "==> " opens a section and the
  // lines after it are gathered under that heading, to be parsed as a packet of their own.
  for (const auto& line : Lines(run.out)) {
    if (line.rfind("==> ", 0) == 0) {
      // The assignment inside the call also makes this heading the key for the lines that follow.
      headings.push_back(current = line);
      continue;
    }
    // Reading by line dropped the newline, so it is put back to keep the packet's text as printed.
    sections[current] += line + "\n";
  }
  // Headings are kept in a vector because their order matters here: file, video, audio. The map
  // alone would sort them.
  EXPECT_EQ(headings, (std::vector<std::string>{"==> file.xmp <==", "==> video.xmp <==", "==> audio.xmp <=="}));
  EXPECT_EQ(Xmp(sections["==> file.xmp <=="]).Get("dc", "title[1]"), "Łódź");
  EXPECT_EQ(Xmp(sections["==> video.xmp <=="]).Get("xapDynV", "NaturalRate"), "25.000");
  EXPECT_EQ(Xmp(sections["==> audio.xmp <=="]).Get("xapDynA", "ChannelCount"), "2");
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(Cli, readsTheJobFromStandardInputForADash) {
  const Outcome run = Kxmpmeta({"-", "--output", out_.string()}, {}, R"({"title": "aus stdin"})");
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(Xmp(Sidecar("file.xmp")).Get("dc", "title[1]"), "aus stdin");
}

// The encode subcommand and its short form, with the program's options before or after it.
TEST_F(Cli, writesTheSameSidecarsThroughTheEncodeCommandAndItsShortForm) {
  const std::string job = Job(R"({"title": "Fjord", "frameRate": 25})").string();
  // The last form also shows that a size may carry a unit and that "--" ends the options, so what
  // follows is taken as the job.
  const std::vector<std::vector<std::string>> forms = {
      {job, "-o", out_.string()},
      {"encode", job, "-o", out_.string()},
      {"--library", kLibrary, "encode", job, "--output", out_.string()},
      {"encode", job, "-o", out_.string(), "--library", kLibrary},
      {"encode", "--max-job-size", "1KiB", "-o", out_.string(), "--", job},
  };
  for (const auto& args : forms) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // Without this, sidecars from the previous form would satisfy the checks even if the current
    // one wrote nothing.
    fs::remove_all(out_);
    const Outcome run = Kxmpmeta(args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(Xmp(Sidecar("file.xmp")).Get("dc", "title[1]"), "Fjord");
    EXPECT_EQ(Xmp(Sidecar("video.xmp")).Get("xapDynV", "NaturalRate"), "25.000");
  }
}

TEST_F(Cli, takesAJobOfExactlyTheSizeCapAndRefusesOneByteMoreFromAFileOrAPipe) {
  const std::string text = R"({"title": "x"})";
  const std::string job = Job(text).string();
  // The text is 14 bytes long, so the caps are 14, which must be accepted, and 13, which must be
  // refused. An off-by-one in the comparison fails one of the two.
  const std::string cap = std::to_string(text.size());
  const std::string under = std::to_string(text.size() - 1);
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {{{job, "--max-job-size", cap}, 0},
                        {{job, "--max-job-size", under}, 2},
                        {{"-", "--max-job-size", cap}, 0},
                        {{"-", "--max-job-size", under}, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The text is given on standard input in every case, but only the cases with "-" name it as
    // the job; the others name the file with the same content.
    const Outcome run = Kxmpmeta(c.args, {}, text);
    EXPECT_EQ(run.code, c.code) << run.err;
    if (c.code != 0) {
      EXPECT_THAT(run.err, HasSubstr("the job is larger than " + under + " bytes"));
    }
  }
}

TEST_F(Cli, showsTheEncodeCommandsOwnHelpWithEveryJobKey) {
  const Outcome run = Kxmpmeta({"encode", "--help"});
  EXPECT_EQ(run.code, 0);
  EXPECT_THAT(run.out, HasSubstr("Usage: kxmpmeta encode [OPTIONS] [JOB.json...]"));
  EXPECT_THAT(run.out, HasSubstr("--max-job-size SIZE"));
  // The newline and two spaces tie the match to the start of a line in the key table, so the word
  // "markers" inside a sentence would not count.
  EXPECT_THAT(run.out, HasSubstr("\n  markers "));
  // The version option belongs to the program as a whole, so the subcommand's own help must not
  // list it.
  EXPECT_THAT(run.out, Not(HasSubstr("--version")));
}

// Each class of job error: its message on one line naming the file and the place, exit 2, no files.
struct JobError {
  const char* job;
  const char* line;
};

// The test framework calls this to describe a parameter in its output; without it a failing case
// would be shown as raw bytes.
void PrintTo(const JobError& e, std::ostream* os) { *os << e.line; }

class CliJobError : public Cli, public ::testing::WithParamInterface<JobError> {};

TEST_P(CliJobError, namesFileAndPlaceExitsWithTwoAndWritesNothing) {
  const fs::path job = Job(GetParam().job);
  const Outcome run = Kxmpmeta({job.string(), "-o", out_.string()});
  EXPECT_EQ(run.code, 2);
  const auto lines = Lines(run.err);
  // Stops here when the count is wrong, because the checks below index the first line.
  ASSERT_EQ(lines.size(), 1u) << run.err;
  // Searching backwards from position 0 can match only at the start, so the line must begin with
  // the job's path.
  EXPECT_EQ(lines[0].rfind(job.string() + ": ", 0), 0u) << lines[0];
  EXPECT_THAT(lines[0], HasSubstr(GetParam().line));
  EXPECT_FALSE(fs::exists(out_));
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Classes, CliJobError,
    ::testing::Values(
        JobError{"{\n  \"title\": \"a\"\n  \"creator\": \"b\"\n}", "line 3, column 3: invalid JSON"},
        JobError{R"({"creater": "b"})", R"(creater: unknown key "creater"; did you mean "creator"?)"},
        JobError{R"({"videoBitrate": "12 Mbit/s"})", "videoBitrate: expected an integer"},
        JobError{R"({"audioSampleSize": 4294967296})", "audioSampleSize: expected an integer from -2147483648"},
        JobError{R"({"createDate": "2023-02-29T10:00"})", "createDate: not a calendar date"},
        // Dates as other programs write them: what to write instead, and whether a zone is converted.
        JobError{R"({"createDate": "2024-06-21T19:45:07.000000Z"})",
                 R"(createDate: expected a date "YYYY-MM-DD", "YYYY-MM-DDThh:mm", "YYYY-MM-DDThh:mm:ss" or )"
                 R"("YYYY-MM-DDThh:mm:ss.fffff" (local time, no zone), got the string "2024-06-21T19:45:07.000000Z"; )"
                 R"(write "2024-06-21T19:45:07" for UTC, as the probe gives a file's creation time (a job's date is )"
                 R"(taken as written, never converted))"},
        JobError{R"({"modifyDate": "2024-12-31T23:30:00.5-01:00"})",
                 R"(got the string "2024-12-31T23:30:00.5-01:00"; write "2025-01-01T00:30:00.5" for UTC, as the )"
                 R"(probe gives a file's creation time, or "2024-12-31T23:30:00.5" for the time as written there (a )"
                 R"(job's date is taken as written, never converted))"},
        JobError{R"({"metadataDate": "2024-06-21 19:45:07.250"})",
                 R"(got the string "2024-06-21 19:45:07.250"; write "2024-06-21T19:45:07.25")"},
        JobError{R"({"markers": [{"time": {"format": 6, "time": "0:0:0:0"}}, {"comment": "no time"}]})",
                 "markers[1].time: missing"},
        JobError{R"({"duration": {"format": "PAL", "time": "0:0:0:0"}})", "duration.format: unknown timecode format"},
        JobError{"[]", "expected a JSON object"}));

TEST_F(Cli, reportsEveryErrorOfAJobOneALine) {
  // Three unrelated errors in one job: an unknown key, a wrong type and a wrong type inside a
  // list. Reading must go on after each of them, and the messages are expected in the order of the
  // job, which is not alphabetical.
  const fs::path job = Job(R"({"titel": 1, "frameRate": "fast", "markers": [{"time": 3}]})");
  const Outcome run = Kxmpmeta({job.string(), "-o", out_.string()});
  EXPECT_EQ(run.code, 2);
  const auto lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 3u) << run.err;
  EXPECT_THAT(lines[0], HasSubstr(": titel: unknown key"));
  EXPECT_THAT(lines[1], HasSubstr(": frameRate: expected a positive number"));
  EXPECT_THAT(lines[2], HasSubstr(": markers[0].time: expected a timecode"));
}

TEST_F(Cli, printsAWarningForATimecodeThatIsWrittenEmptyAndStillWrites) {
  const Outcome run =
      Kxmpmeta({Job(R"({"duration": {"format": 2, "time": "0:0:1:0"}})").string(), "-o", out_.string()});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("duration.format: warning: format code 2"));
  // The property is present with an empty value; a missing one would compare unequal to "".
  EXPECT_EQ(Xmp(Sidecar("file.xmp")).Get("xapDyn", "Duration"), "");
}

TEST_F(Cli, escapesTheJobFilesNameInEachProblemAndWarningOfEncodeAndTag) {
  // The name holds an escape character and the bytes C2 9B, which are UTF-8 for the control
  // character U+009B. A terminal could act on either if the name were printed raw.
  const fs::path job = Job(R"({"duration": {"format": 2, "time": "0:0:1:0"}, "titel": 1})", "bad\x1b[31m\xc2\x9b.json");
  const std::string shown = (dir_ / "bad\\u001b[31m\\u009b.json").string();
  // The clip named in the tag case is not created by this test, so its expected messages show that
  // the job's problems are reported even when there is no clip to work on.
  const struct {
    const char* command;
    std::vector<std::string> args;
  } cases[] = {
      {"encode", {"encode", job.string(), "-o", out_.string()}},
      {"tag", {"tag", (dir_ / "clip.mov").string(), job.string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Outcome run = Kxmpmeta(c.args);
    EXPECT_EQ(run.code, 2);
    // Looks for either byte anywhere in the output, so one unescaped mention of the name is enough
    // to fail.
    EXPECT_EQ(run.err.find_first_of("\x1b\x9b"), std::string::npos) << run.err;
    // The warning must still be printed although the unknown key makes the job fail.
    EXPECT_THAT(run.err, HasSubstr(shown + ": duration.format: warning: format code 2"));
    EXPECT_THAT(run.err, HasSubstr(shown + ": titel: unknown key"));
  }
}

TEST_F(Cli, replacesAnEarlierSetOfSidecarsWholeAndLeavesNoTemporaryFiles) {
  fs::create_directories(out_);
  // The earlier set is complete, so each of the three files has to be replaced and not just
  // created.
  for (const char* name : {"file.xmp", "video.xmp", "audio.xmp"}) WriteFile(out_ / name, "old");
  const Outcome run = Kxmpmeta({Job(R"({"title": "neu"})").string(), "-o", out_.string()});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(OutputEntries(), (std::vector<std::string>{"audio.xmp", "file.xmp", "video.xmp"}));
  for (const char* name : {"file.xmp", "video.xmp", "audio.xmp"}) EXPECT_TRUE(Xmp(Sidecar(name)).parsed()) << name;
  EXPECT_EQ(Xmp(Sidecar("file.xmp")).Get("dc", "title[1]"), "neu");
}

TEST_F(Cli, leavesExistingSidecarsAsTheyWereWhenTheRunFails) {
  fs::create_directories(out_);
  // Each file gets its own content, so the final check would notice files exchanged with one
  // another as well as files overwritten.
  for (const char* name : {"file.xmp", "video.xmp", "audio.xmp"}) WriteFile(out_ / name, std::string("old ") + name);
  // Needs a name of its own because the next call to Job writes job.json.
  const fs::path good = Job(R"({"title": "neu"})", "good.json");
  const Outcome jobError = Kxmpmeta({Job(R"({"title": 1})").string(), "-o", out_.string()});
  // The real component fails BeginMetadata when it has no temporary folder.
  const Outcome componentError = Kxmpmeta({good.string(), "-o", out_.string()}, {"TMPDIR=" + (dir_ / "none").string()});
  // The two failures come at different stages: a wrong job is exit 2, and a component that fails
  // on a good job is exit 1. Neither may touch the old files.
  EXPECT_EQ(jobError.code, 2);
  EXPECT_EQ(componentError.code, 1);
  EXPECT_EQ(OutputEntries(), (std::vector<std::string>{"audio.xmp", "file.xmp", "video.xmp"}));
  for (const char* name : {"file.xmp", "video.xmp", "audio.xmp"}) EXPECT_EQ(Sidecar(name), std::string("old ") + name);
}

TEST_F(Cli, reportsAComponentFailureWithTheResultCodeNameAndExitsWithOne) {
  const Outcome run =
      Kxmpmeta({Job(R"({"title": "x"})").string(), "-o", out_.string()}, {"TMPDIR=" + (dir_ / "none").string()});
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err, HasSubstr("kxmpmeta: BeginMetadata failed: kMetaErrTempPath (0xC00C0001)"));
  // The output folder must not appear when the component fails, not even empty.
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(Cli, changesNoSidecarWhenOneOfThemCannotBeReplaced) {
  // A folder with the name of a sidecar stands in the way, so that one file cannot be put in
  // place.
  fs::create_directories(out_ / "video.xmp");
  WriteFile(out_ / "file.xmp", "old");
  const Outcome run = Kxmpmeta({Job(R"({"title": "x"})").string(), "-o", out_.string()});
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err, HasSubstr("cannot replace " + (out_ / "video.xmp").string()));
  // The set is replaced as a whole or not at all: file.xmp keeps its old content although nothing
  // blocks it, and the list below shows that no audio.xmp was added.
  EXPECT_EQ(Sidecar("file.xmp"), "old");
  EXPECT_EQ(OutputEntries(), (std::vector<std::string>{"file.xmp", "video.xmp"}));
}

TEST_F(Cli, reportsAnOutputFolderItCannotCreate) {
  // A plain file occupies the path meant for the output folder; it must survive the attempt with
  // its content unchanged.
  WriteFile(dir_ / "taken", "a file");
  const Outcome run = Kxmpmeta({Job(R"({"title": "x"})").string(), "-o", (dir_ / "taken").string()});
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err, HasSubstr("cannot create the folder " + (dir_ / "taken").string()));
  EXPECT_EQ(ReadFile(dir_ / "taken"), "a file");
}

// Faults of a component, from the stand-in library: message, and what the host still did.
struct ComponentFault {
  const char* fault;
  // The text expected right after "kxmpmeta: ", which begins with the call that failed.
  const char* message;
  bool terminated;  // Terminate ran after Initialize was tried
};

void PrintTo(const ComponentFault& f, std::ostream* os) { *os << f.fault; }

class CliComponentFault : public Cli, public ::testing::WithParamInterface<ComponentFault> {};

TEST_P(CliComponentFault, exitsWithOneNamesTheFailureAndStillEndsTheObject) {
  const fs::path log = dir_ / "calls.log";
  const Outcome run =
      Kxmpmeta({Job(R"({"title": "x", "custom": [{"name": "a", "value": "b"}]})").string(), "--library",
                kFaultyComponent, "-o", out_.string()},
               {std::string("KXMPMETA_TEST_FAULT=") + GetParam().fault, "KXMPMETA_TEST_LOG=" + log.string()});
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err, HasSubstr(std::string("kxmpmeta: ") + GetParam().message));
  EXPECT_FALSE(fs::exists(out_));
  const auto calls = Lines(ReadFile(log));
  // When creation itself fails there is no object to end. In the other cases the object exists,
  // and its destruction must be the last entry in the log, after any Terminate.
  if (std::string(GetParam().fault) != "create") {
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "destroyed");
  }
  // Compared in both directions: Terminate must be there once Initialize was tried, even if
  // Initialize threw, and must be absent when the run never got that far.
  const bool terminated = std::find(calls.begin(), calls.end(), "Terminate") != calls.end();
  EXPECT_EQ(terminated, GetParam().terminated);
}

// The cases follow the run from creation to reading the packets and mix three kinds of failure: a
// returned result code, a thrown exception and exhausted memory. An exception must end as a
// message and exit 1 like the others. In "no-interface" the object exists but Initialize is not
// reached, so it is destroyed without Terminate.
INSTANTIATE_TEST_SUITE_P(
    Faults, CliComponentFault,
    ::testing::Values(
        ComponentFault{"create", "CreateXMPMetadata failed: kMetaErrUnexpected (0x80000001)", false},
        ComponentFault{"no-interface", "QueryInterface(IID_IKUnknown) failed: kMetaErrNoInterface", false},
        ComponentFault{"initialize-throws", "Initialize threw an exception: the toolkit did not start", true},
        ComponentFault{"begin", "BeginMetadata failed: kMetaErrDocumentCreate (0xC0010001)", true},
        ComponentFault{"set", "SetMetadata title (1001) failed: kMetaErrWrongState (0xC00B0002)", true},
        ComponentFault{"commit-throws", "CommitCustomMetadata ran out of memory", true},
        ComponentFault{"getter-throws", "GetVideoXMP threw an exception: serialisation failed", true}));

TEST_F(Cli, runsTheWholeEncodeInOrderOnAComponentThatWorks) {
  const fs::path log = dir_ / "calls.log";
  const Outcome run =
      Kxmpmeta({Job(R"({"title": "x", "frameRate": 25})").string(), "--library", kFaultyComponent, "-o", out_.string()},
               {"KXMPMETA_TEST_LOG=" + log.string()});
  ASSERT_EQ(run.code, 0) << run.err;
  // SetMetadata appears twice because the job has two values, title and frameRate.
  // CommitCustomMetadata is expected although the job has no custom pairs. Reading the packets
  // leaves no entry in this log; the check below shows that it took place.
  EXPECT_EQ(Lines(ReadFile(log)), (std::vector<std::string>{"Initialize", "BeginMetadata", "SetMetadata", "SetMetadata",
                                                            "CommitCustomMetadata", "Terminate", "destroyed"}));
  // The component's text reaches the sidecar unchanged, without being parsed or wrapped on the
  // way.
  EXPECT_EQ(Sidecar("video.xmp"), "<video/>");
}

// A library the program cannot use: the message, on exit code 1.
TEST_F(Cli, saysClearlyWhyANamedLibraryCannotBeUsed) {
  // The job also serves as one of the bad libraries below: a file that exists but cannot be
  // loaded.
  const fs::path job = Job(R"({"title": "x"})");
  struct Case {
    std::string library;
    std::string says;
  };
  // Three different reasons: no such file, a file that is not a loadable library, and a library
  // that loads but lacks the entry point. For the second, the expected text stops at the colon and
  // leaves the loader's own reason open.
  const Case cases[] = {
      {(dir_ / "missing.so").string(), "cannot load the library " + (dir_ / "missing.so").string() + ": no such file"},
      {job.string(), "cannot load the library " + job.string() + ": "},
      {kNotAComponent,
       "the library " + kNotAComponent + " is not a kxmpmeta component: it exports no CreateXMPMetadata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    const Outcome run = Kxmpmeta({job.string(), "--library", c.library, "-o", out_.string()});
    EXPECT_EQ(run.code, 1);
    // The reason must fit on one line, with no usage text or second message around it.
    ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_THAT(run.err, HasSubstr("kxmpmeta: " + c.says));
    EXPECT_FALSE(fs::exists(out_));
  }
}

TEST_F(Cli, findsTheLibraryBesideItselfOrInTheLibraryFolderOfItsPrefix) {
  const fs::path job = Job(R"({"title": "verschoben"})");
  struct Layout {
    const char* program;
    const char* library;
  };
  // The library may lie beside the program, with or without the version suffix, or in the lib
  // folder next to the program's bin folder. Each layout has its own top folder, so one cannot
  // succeed through the library of another.
  const Layout layouts[] = {{"beside/kxmpmeta", "beside/libkxmpmeta.so.1"},
                            {"unversioned/kxmpmeta", "unversioned/libkxmpmeta.so"},
                            {"prefix/bin/kxmpmeta", "prefix/lib/libkxmpmeta.so.1"}};
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.program);
    fs::create_directories((dir_ / l.program).parent_path());
    fs::create_directories((dir_ / l.library).parent_path());
    // The program is copied because the search depends on where it lies; the built one would start
    // from its own folder.
    fs::copy_file(kProgram, dir_ / l.program);
    fs::copy_file(kLibrary, dir_ / l.library);
    // Calls Execute directly, since Kxmpmeta always runs the program at its built path.
    const Outcome run = Execute((dir_ / l.program).string(), {job.string()}, dir_);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("verschoben"));
  }
}

TEST_F(Cli, saysWhereItLookedWhenItFindsNoLibrary) {
  fs::create_directories(dir_ / "alone");
  fs::copy_file(kProgram, dir_ / "alone/kxmpmeta");
  const Outcome run = Execute((dir_ / "alone/kxmpmeta").string(), {Job("{}").string(), "-o", out_.string()}, dir_);
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err, HasSubstr("cannot find the kxmpmeta library"));
  // The message must name the places that were tried. For a program in alone/ these are that
  // folder and the lib folder beside it, which is dir_/lib.
  EXPECT_THAT(run.err, HasSubstr((dir_ / "alone/libkxmpmeta.so.1").string()));
  EXPECT_THAT(run.err, HasSubstr((dir_ / "lib/libkxmpmeta.so.1").string()));
  EXPECT_THAT(run.err, HasSubstr("--library PATH"));
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(Cli, rejectsAWrongCommandLineWithUsageAndExitTwo) {
  const std::string job = Job("{}").string();
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // An option without a value and an option with an empty one get different messages: "--library="
  // counts as missing its value, while a separate empty argument is a value that is refused. A job
  // that cannot be read also belongs here with exit 2, unlike a library that cannot be loaded,
  // which is exit 1.
  const Case cases[] = {
      {{"encode"}, "no job file given"},
      {{job, "--frobnicate"}, "The following argument was not expected: --frobnicate"},
      {{job, "-o"}, "--output: 1 required DIR missing"},
      {{job, "--library="}, "--library: 1 required PATH missing"},
      {{job, "--library", ""}, "--library: needs a non-empty value"},
      {{job, "-o", ""}, "--output: needs a non-empty value"},
      {{job, job}, "one job file at a time"},
      {{job, "--max-job-size", "lots"}, "--max-job-size: "},
      {{(dir_ / "absent.json").string()}, "cannot read the job " + (dir_ / "absent.json").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const Outcome run = Kxmpmeta(c.args);
    EXPECT_EQ(run.code, 2);
    EXPECT_THAT(run.err, HasSubstr("kxmpmeta: " + c.says));
    // Complaints go to standard error only, so a caller that reads packets from standard output
    // receives nothing.
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(Cli, showsUsageAndEveryJobKeyForHelp) {
  const Outcome run = Kxmpmeta({"--help"});
  EXPECT_EQ(run.code, 0);
  EXPECT_THAT(run.out, HasSubstr("Usage: kxmpmeta [OPTIONS] [JOB.json...] [SUBCOMMAND]"));
  for (const char* option : {"--library PATH", "-o,--output DIR", "--max-job-size SIZE", "--version"})
    EXPECT_THAT(run.out, HasSubstr(option)) << option;
  // As with the job keys below, the newline and indent require an entry at the start of a line.
  EXPECT_THAT(run.out, HasSubstr("\n  encode "));
  for (const char* key : {"title", "createDate", "duration", "markers", "captureTimecodes", "frameSize", "frameRate",
                          "audioChannels", "timecodeFormat", "custom", "supplementalCategories", "audioSampleRate"})
    EXPECT_THAT(run.out, HasSubstr(std::string("\n  ") + key + " ")) << key;
  // The help lists timecode formats with both name and number, the two forms a job may use.
  EXPECT_THAT(run.out, HasSubstr("23976Timecode (14)"));
}

TEST_F(Cli, endsEachCommandsHelpWithTheOneTableOfExitStatuses) {
  const std::vector<std::vector<std::string>> helps = {{"--help"},        {"encode", "--help"}, {"probe", "--help"},
                                                       {"tag", "--help"}, {"strip", "--help"},  {"show", "--help"}};
  for (const std::vector<std::string>& args : helps) {
    const Outcome run = Kxmpmeta(args);
    EXPECT_EQ(run.code, 0) << args[0];
    // The match includes the blank line before the table and the single newline after it, so text
    // added behind the table fails the test.
    EXPECT_THAT(run.out, EndsWith("\n\n" + kxmpmeta::cli::ExitStatusHelp() + "\n")) << args[0];
    // The first and last places of the phrase coincide only if it does not occur twice, so a
    // command cannot describe the statuses again in its own words.
    EXPECT_EQ(run.out.find("Exit status"), run.out.rfind("Exit status")) << args[0] << ": a second account of them";
  }
}

TEST_F(Cli, printsTheVersionOfTheHeader) {
  const Outcome run = Kxmpmeta({"--version"});
  EXPECT_EQ(run.code, 0);
  // The whole output is compared, so the program may print nothing but its name, the header's
  // version and a newline.
  EXPECT_EQ(run.out, std::string("kxmpmeta ") + KXMPMETA_VERSION_STRING + "\n");
}

}  // namespace
