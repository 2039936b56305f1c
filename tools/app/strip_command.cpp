// kxmpmeta strip: the XMP packet taken out of each media file with the box,
// chunk or frame that carried it, the file replaced as safely as tag
// replaces it (or a copy written with -o, or the file edited in place).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/file_run.hpp"
#include "app/media_output.hpp"
#include "base/errors.hpp"
#include "base/exit_statuses.hpp"
#include "base/wrapped.hpp"
#include "embed/embed.hpp"
#include "files/folders.hpp"
#include "probe/child.hpp"

namespace kxmpmeta::cli {

namespace {

namespace fs = std::filesystem;

struct StripOptions {
  std::vector<std::string> media;
  MediaOutput output;
  RunOptions run;
};

constexpr const char* kDescription =
    "Takes the XMP packet out of each MEDIA file, with the box, chunk or frame that\n"
    "carried it and the free space left for it, and zeroes what old packets left in\n"
    "free space; the streams and every other tag stay as they were. MEDIA is replaced\n"
    "only once the stripped copy is complete, on the disk and read by FFmpeg as\n"
    "before, so it is always the old file or the new one; with -o the copy goes to\n"
    "OUT (a folder with several MEDIA or a trailing /) and MEDIA is left as it is.\n"
    "A file that holds no packet is said so and left as it is (with -o, copied).\n"
    "Several MEDIA are handled by -P workers at once, each reported on its own line in\n"
    "the order given; with several (or a list, or -r), -o names a folder that receives\n"
    "each copy under its own name. --dry-run reads and checks each file, and says what\n"
    "would be done, without writing.\n"
    "\n"
    "--in-place writes into MEDIA itself, without a copy (fast for huge files, and it\n"
    "keeps hard links), but a crash, a full disk or a power cut in the middle of the\n"
    "write can leave the file damaged.";

std::string Description() {
  return std::string(kDescription) + "\n\n" +
         Wrapped("", "Packets are taken out of " + FormatNames(true) +
                         " files; a file of another format that holds one is refused.") +
         "\n\n" + ExitStatusHelp();
}

// The stripping of files, one after another; each worker of a run makes its own, which keeps its probe child.
class Stripper {
 public:
  explicit Stripper(const StripOptions& o)
      : options_(o), editor_(o.output, "strip", "stripped", FileStatus::kStripped, probes_) {}

  FileResult Strip(const std::string& media, const std::string& copy, FileContext& context) {
    try {
      return Run(media, copy, context);
    } catch (...) {
      RethrowAbout(media, media);
    }
  }

 private:
  FileResult Run(const std::string& media, const std::string& copy, FileContext& context) {
    const ContainerRow& container = IdentifyContainer(media);
    // What -r finds in a format without a remover is left alone; a file named so is read for a packet.
    if (context.file().found && !IsStrippable(container))
      return {.status = FileStatus::kSkipped, .message = std::string("no format strip takes a packet out of")};
    const Removal found = FindPacketToStrip(media, container);
    context.Step("read and checked");
    const bool replaced = MediaEditor::Replaces(media, copy);
    if (!found.found() && replaced)
      return {.status = FileStatus::kUntouched, .message = "no XMP packet; left as it was"};
    context.progress().Update(0.02);
    const ProbeResult probed = probes_.Probe(media);
    context.Step("probed");
    if (found.found()) RequireProbedAs(container, probed);
    Removal removal;
    const FileEdit edit = [&](const std::string& work) {
      if (found.found()) removal = StripPacket(work, container);
    };
    if (options_.run.dryRun) {
      FileResult would = editor_.Check(media, copy, container, probed, edit, 0, context);
      if (!found.found()) would.message = "no XMP packet; a copy would be written to " + copy;
      return would;
    }
    ReplaceAlong along;
    along.notice = [&context](const std::string& line) { context.Note(line); };
    along.stale = &stale_;
    FileResult done = editor_.Edit(media, copy, container, probed, edit, context, along);
    if (!found.found()) {
      done.message = "no XMP packet; copy written to " + copy;
    } else if (!removal.packet) {
      done.message += " (no XMP packet; an old packet's text in free space zeroed)";
    } else if (!removal.moved.empty()) {
      done.message += " (" + removal.moved + ")";
    }
    return done;
  }

  const StripOptions& options_;
  ProbeChild probes_;  // before the editor, which reads the edited files with it
  MediaEditor editor_;
  StaleTemporaries stale_;  // the folders of the run, each read once for the copies stopped runs left
};

int RunStrip(const StripOptions& o, Console console) {
  const std::vector<RunFile> files = RunFiles(o.media, o.run);
  const bool several = IsSeveral(files, o.run);
  const std::vector<std::string> copies = CopyPaths(files, o.output, several, false);
  // Made only now that the command line is known good, and taken away again when no file went into it; a
  // dry run makes none.
  std::optional<FolderForRun> outputFolder;
  if (!o.run.dryRun && OutputIsFolder(o.output, several)) outputFolder.emplace(o.output.output);
  const MakeFileWork make = [&] {
    auto stripper = std::make_shared<Stripper>(o);
    return FileWork([stripper, &files, &copies](std::size_t i, FileContext& context) {
      return stripper->Strip(files[i].path, copies[i], context);
    });
  };
  return RunOverFiles(files, o.run, make, console);
}

}  // namespace

void AddStripCommand(CommandLine& line) {
  auto o = std::make_shared<StripOptions>();
  line.Add({.name = "strip",
            .summary = "take the XMP packet out of media files",
            .options = WithRunOptions({{.names = "MEDIA", .help = "the media files to strip", .value = &o->media},
                                       OutputOption(o->output, "stripped"),
                                       InPlaceOption(o->output)},
                                      o->run, true),
            .footer = Description,
            .run = [o] { return RunStrip(*o, StandardConsole()); }});
}

}  // namespace kxmpmeta::cli
