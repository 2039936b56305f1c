// kxmpmeta tag --sidecar through the built program: one packet as NAME.xmp
// beside each media file, which stays byte for byte; merged with the NAME.xmp
// already there as a tag merges with an embedded packet; read back by
// exiftool, by show and by show --job; and refused where one sidecar would
// describe two files or the command would touch the media.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "media_support.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using kxmpmeta::program::Execute;
using kxmpmeta::program::Outcome;
using kxmpmeta::program::ScratchFolder;
using namespace kxmpmeta::testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kProgram = KXMPMETA_CLI_PATH;
const std::string kLibrary = KXMPMETA_LIBRARY_PATH;
const fs::path kMedia = KXMPMETA_TEST_MEDIA_DIR;

class TagSidecar : public ::testing::Test {
 protected:
  void SetUp() override { WriteBytes(dir_ / "job.json", R"({"title": "Nordlicht", "creator": "A. Berg"})"); }

  // `as` may name a folder too: "songs/tone.flac" makes songs first. For a bare name the parent is
  // dir_ itself, which exists already, and create_directories accepts that without an error.
  fs::path Media(const std::string& file, const std::string& as) const {
    fs::create_directories((dir_ / as).parent_path());
    fs::copy_file(kMedia / file, dir_ / as, fs::copy_options::overwrite_existing);
    return dir_ / as;
  }
  // The first argument must be the subcommand, since the library option goes in right behind it:
  // {"show", "clip.xmp"} becomes show --library PATH clip.xmp. An empty list would leave no place
  // to insert at.
  Outcome Run(std::vector<std::string> args) const {
    args.insert(args.begin() + 1, {"--library", kLibrary});
    return Execute(kProgram, args, dir_);
  }
  // The order is the media, then the job, then the options. With the options last, one that takes
  // a value, as in "-o", "copy.mkv", keeps it next to it, and the job stays the last of the plain
  // file names.
  Outcome Tag(const std::vector<fs::path>& media, const std::vector<std::string>& options) const {
    std::vector<std::string> args = {"tag"};
    for (const fs::path& file : media) args.push_back(file.string());
    args.push_back((dir_ / "job.json").string());
    args.insert(args.end(), options.begin(), options.end());
    return Run(args);
  }

  ScratchFolder scratch_{"kxmpmeta-tag-sidecar"};
  // Must stay below scratch_: members are initialised in the order they are declared, and this one
  // takes its path from the folder scratch_ holds.
  fs::path dir_ = scratch_.path();
};

TEST_F(TagSidecar, writesOnePacketAsNameDotXmpBesideEachFileAndLeavesTheFileAsItWas) {
  struct Case {
    const char* file;
    // The name the copy gets, which settles the sidecar's name and folder.
    const char* as;
    Json probed;  // what the probe measured, as exiftool reads the sidecar
  };
  const Case cases[] = {
      // Formats that cannot embed, and ones that can, which --sidecar leaves as they are too.
      {"chapters.mkv", "clip.mkv", {{"XMP-dc:Format", "video/x-matroska"}, {"XMP-stDim:Width", 320}}},
      {"mono.flac", "songs/tone.flac", {{"XMP-xapDynA:SampleRate", 44100}}},
      {"h264_aac.mp4", "movie.mp4", {{"XMP-dc:Format", "video/mp4"}, {"XMP-xmpDM:VideoFrameRate", 25}}},
      {"pcm_s24le.wav", "no extension", {{"XMP-xapDynA:SampleSize", 24}}},
  };
  // The folder is not cleared between these cases, so each needs a stem of its own. Two media
  // files of one stem side by side are refused, as a later test shows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.as);
    const fs::path media = Media(c.file, c.as);
    const std::string before = ReadBytes(media);
    // Works on a copy of the path, because replace_extension changes the object it is called on.
    // "clip.mkv" gives "clip.xmp"; "no extension" has nothing to replace and gives "no
    // extension.xmp".
    const fs::path sidecar = fs::path(media).replace_extension(".xmp");
    const Outcome run = Tag({media}, {"--sidecar"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, media.string() + ": sidecar written to " + sidecar.string() + "\n");
    // Comparing inside EXPECT_TRUE keeps a failure from printing the whole media file.
    EXPECT_TRUE(ReadBytes(media) == before);

    const Json xmp = ReadXmp(sidecar);
    // value() with a null default turns a missing tag into a failed comparison instead of an
    // exception, and the dump then shows what was read.
    EXPECT_EQ(xmp.value("XMP-dc:Title", Json()), "Nordlicht") << xmp.dump(1);
    EXPECT_EQ(xmp.value("XMP-dc:Creator", Json()), Json::array({"A. Berg"}));
    // Just the listed tags are compared; others the probe adds do not fail the case.
    for (const auto& [key, value] : c.probed.items()) EXPECT_EQ(xmp.value(key, Json()), value) << key;

    // show reads it as a packet and as the job that writes it.
    const Outcome shown = Run({"show", sidecar.string()});
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_EQ(XmpLeaves(shown.out), XmpLeaves(ReadBytes(sidecar)));
    const Outcome job = Run({"show", "--job", sidecar.string()});
    ASSERT_EQ(job.code, 0) << job.err;
    const Json read = Json::parse(job.out);
    EXPECT_EQ(read.value("title", ""), "Nordlicht");
    EXPECT_EQ(read.value("creator", ""), "A. Berg");
  }
}

TEST_F(TagSidecar, mergesWithTheSidecarThereAsATagMergesWithAnEmbeddedPacket) {
  const fs::path media = Media("chapters.mkv", "clip.mkv"), sidecar = dir_ / "clip.xmp";
  // Another program's sidecar: properties no job key writes, and a title.
  WriteBytes(sidecar,
             "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
             "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
             "xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
             "xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/' xmp:Rating='4' photoshop:Credit='Agentur'>"
             "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Alt</rdf:li></rdf:Alt></dc:title>"
             "<dc:subject><rdf:Bag><rdf:li>alpha</rdf:li><rdf:li>beta</rdf:li></rdf:Bag></dc:subject>"
             "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>");
  // A mode unlike the 0644 a new file gets under the common umask of 022, so that the check after
  // the merge can tell a kept mode from a fresh one.
  ASSERT_EQ(::chmod(sidecar.c_str(), 0640), 0);
  // Replaces the job from SetUp, which has a title. With that title left in, the check for "Alt"
  // below could not show that the old packet's title survives.
  WriteBytes(dir_ / "job.json", R"({"creator": "A. Berg"})");
  const Outcome merged = Tag({media}, {"--sidecar"});
  ASSERT_EQ(merged.code, 0) << merged.err;
  EXPECT_THAT(merged.out, HasSubstr("merged with the packet it held"));
  Json xmp = ReadXmp(sidecar);
  EXPECT_EQ(xmp.value("XMP-dc:Title", Json()), "Alt");  // the old packet over the probe, where the job is silent
  EXPECT_EQ(xmp.value("XMP-dc:Creator", Json()), Json::array({"A. Berg"}));
  EXPECT_EQ(xmp.value("XMP-xmp:Rating", Json()), 4);
  EXPECT_EQ(xmp.value("XMP-photoshop:Credit", Json()), "Agentur");
  EXPECT_EQ(xmp.value("XMP-dc:Subject", Json()), Json::array({"alpha", "beta"}));
  // Neither the job nor the old packet gives a width, so this value can only come from the probe
  // of the media file.
  EXPECT_EQ(xmp.value("XMP-stDim:Width", Json()), 320);
  struct stat kept {};
  ASSERT_EQ(::stat(sidecar.c_str(), &kept), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permission, setuid,
  // setgid and sticky bits.
  EXPECT_EQ(kept.st_mode & 07777, 0640u);

  // --replace writes a new one over it, whatever it held.
  const Outcome replaced = Tag({media}, {"--sidecar", "--replace"});
  ASSERT_EQ(replaced.code, 0) << replaced.err;
  xmp = ReadXmp(sidecar);
  EXPECT_FALSE(xmp.contains("XMP-xmp:Rating")) << xmp.dump(1);
  // The title goes as well: "Alt" stood only in the old packet, and the job still names nothing
  // but the creator.
  EXPECT_FALSE(xmp.contains("XMP-dc:Title")) << xmp.dump(1);
  EXPECT_EQ(xmp.value("XMP-dc:Creator", Json()), Json::array({"A. Berg"}));
}

TEST_F(TagSidecar, refusesWhatWouldMakeOneSidecarDescribeTwoFilesOrTouchTheMedia) {
  struct Case {
    const char* what;
    std::vector<std::string> beside;  // files made beside clip.mkv first ("NAME=TEXT" writes TEXT)
    // "clip.wav" becomes a second MEDIA, "SIDECAR" puts clip.xmp in place of all MEDIA, "--" is
    // skipped, and anything else is passed on as an option.
    std::vector<std::string> more;    // further MEDIA and options; "clip.wav" is a second file of the stem
    const char* says;
  };
  const Case cases[] = {
      {"two files of the run share a name", {"clip.wav"}, {"clip.wav"}, "would share the sidecar"},
      {"another media file beside it shares its name", {"clip.wav"}, {}, "clip.wav beside it has its name"},
      {"a NAME.xmp there that holds no packet", {"clip.xmp=notes\n"}, {}, "holds no XMP packet"},
      {"-o with --sidecar", {}, {"-o", "copy.mkv"}, "--sidecar and -o exclude each other"},
      {"--in-place with --sidecar", {}, {"--in-place"}, "--sidecar and --in-place exclude each other"},
      {"--sidecars with --sidecar", {}, {"--sidecars", "xmp"}, "--sidecar and --sidecars exclude each other"},
      {"--native with --sidecar", {}, {"--native"}, "--sidecar and --native exclude each other"},
      {"an XMP sidecar given as the media",
       {"clip.xmp=<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"},
       {"--", "SIDECAR"},
       "an XMP sidecar, no media: tag the media file it goes with"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs an empty folder: a clip.wav left by an earlier one shares the stem of
    // clip.mkv and would bring its own refusal into the cases after it.
    fs::remove_all(dir_ / "c");
    const fs::path media = Media("chapters.mkv", "c/clip.mkv");
    for (const std::string& file : c.beside) {
      // Splits at the first equals sign, so the text may hold more of them: "clip.xmp=<x:xmpmeta
      // xmlns:x=..." writes everything from "<x:xmpmeta" on into clip.xmp.
      const std::size_t equals = file.find('=');
      if (equals == std::string::npos)
        Media("pcm_s24le.wav", "c/" + file);
      else
        WriteBytes(dir_ / "c" / file.substr(0, equals), file.substr(equals + 1));
    }
    std::vector<fs::path> files = {media};
    std::vector<std::string> options = {"--sidecar"};
    for (const std::string& more : c.more) {
      if (more == "clip.wav") {
        // Adds the path alone; the file itself has to be listed in `beside` to exist.
        files.push_back(dir_ / "c" / more);
      } else if (more == "SIDECAR") {
        files = {dir_ / "c" / "clip.xmp"};
      } else if (more != "--") {
        options.push_back(more);
      }
    }
    // Maps each path to its bytes, so that comparing with the map taken after the run shows a file
    // that was added, removed or changed. It has to be filled once all files of the case are in
    // place and before the program runs.
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(dir_ / "c"))
      before[entry.path().string()] = ReadBytes(entry.path());
    const Outcome run = Tag(files, options);
    EXPECT_EQ(run.code, 2) << run.out;
    EXPECT_THAT(run.err, HasSubstr(c.says));
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::directory_iterator(dir_ / "c")) after[entry.path().string()] = ReadBytes(entry.path());
    EXPECT_TRUE(after == before) << "a file was written or made";
  }
}

TEST_F(TagSidecar, isWhatTheRefusalOfAFormatThatCannotEmbedAdvises) {
  const fs::path media = Media("chapters.mkv", "clip.mkv");
  // No option at all asks for an embedded packet, which this file's format cannot take.
  const Outcome refused = Tag({media}, {});
  EXPECT_EQ(refused.code, 2);
  EXPECT_THAT(refused.err, HasSubstr("; use --sidecar to write the XMP beside it as clip.xmp"));
  // Follows the advice just read, with the same file and job, to show that it leads to a written
  // sidecar.
  const Outcome advised = Tag({media}, {"--sidecar"});
  EXPECT_EQ(advised.code, 0) << advised.err;
  EXPECT_TRUE(fs::exists(dir_ / "clip.xmp"));
  // A still image is no media such a sidecar describes: the three sidecars are its way.
  const fs::path still = MakeNamedMedia(dir_, "still.jpg");
  const Outcome image = Tag({still}, {});
  EXPECT_EQ(image.code, 2);
  EXPECT_THAT(image.err, HasSubstr("; use --sidecars DIR to write the XMP into DIR"));
  const Outcome imageSidecar = Tag({still}, {"--sidecar"});
  EXPECT_EQ(imageSidecar.code, 2);
  EXPECT_THAT(imageSidecar.err, HasSubstr("JPEG files take no sidecar here"));
  // A refusal by exit code is not enough: no sidecar may be left behind either.
  EXPECT_FALSE(fs::exists(dir_ / "still.xmp"));
}

TEST_F(TagSidecar, writesNothingOnADryRun) {
  const fs::path media = Media("pcm_s24le.wav", "x.wav");
  const Outcome dry = Tag({media}, {"--sidecar", "--dry-run"});
  EXPECT_EQ(dry.code, 0) << dry.err;
  // The message names the path a real run would write to, so the name is worked out on a dry run
  // too.
  EXPECT_EQ(dry.out, media.string() + ": sidecar would be written to " + (dir_ / "x.xmp").string() + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "x.xmp"));
}

}  // namespace
