#include "app/media_output.hpp"

#include <filesystem>
#include <map>
#include <ostream>
#include <utility>

#include "base/errors.hpp"
#include "base/outcome.hpp"
#include "base/test_stop.hpp"
#include "job/report.hpp"

namespace kxmpmeta::cli {

namespace {

namespace fs = std::filesystem;

// `message` from a step on `path`, said of `shown`.
std::string AboutFile(std::string message, const std::string& path, const std::string& shown) {
  if (message.rfind(path + ": ", 0) == 0) message.erase(0, path.size() + 2);
  for (std::size_t at = message.find(path); !path.empty() && at != std::string::npos;
       at = message.find(path, at + shown.size()))
    message.replace(at, path.size(), shown);
  return message;
}

// What each step of a safe replacement is called under -v, and how far the file is after it: the copy and
// the sync take nearly all the time.
struct ReplaceStepShown {
  ReplaceStep step;
  double fraction;
  const char* said;
};
constexpr ReplaceStepShown kReplaceSteps[] = {
    {ReplaceStep::kTemporaryMade, 0.05, "working copy made"},
    {ReplaceStep::kCopied, 0.5, "copied"},
    {ReplaceStep::kEdited, 0.55, "edited"},
    {ReplaceStep::kSynced, 0.95, "copy synced, the file found unchanged"},
    {ReplaceStep::kRenamed, 1.0, "put in the file's place"},
    {ReplaceStep::kFolderSynced, 1.0, "folder synced"},
};

}  // namespace

bool OutputIsFolder(const MediaOutput& o, bool several) {
  std::error_code ec;
  return !o.output.empty() && (several || o.output.back() == '/' || fs::is_directory(o.output, ec));
}

std::vector<std::string> CopyPaths(const std::vector<RunFile>& files, const MediaOutput& o, bool several, bool byName) {
  if (o.inPlace && !o.output.empty()) throw UsageError("--in-place and -o exclude each other");
  const bool outputIsFolder = OutputIsFolder(o, several);
  if (outputIsFolder) {
    std::string folder = o.output;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::error_code ec;
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
      throw UsageError(
          several ? "with several MEDIA, -o names the folder for their copies, and " + folder + " is not a folder"
                  : "-o " + o.output + " ends in /, so names a folder, and " + folder + " is not a folder");
  }
  std::map<std::string, std::string> names;  // each file's name under the folders, and its MEDIA
  std::vector<std::string> copies;
  for (const RunFile& file : files) {
    const std::string& path = file.path;
    const std::string name = fs::path(path).filename().string();
    // What the walk leaves alone gets no copy, and takes no name.
    const bool taken = file.skipped.empty() && file.problem.empty();
    if (taken && (outputIsFolder || (several && byName)) && !names.emplace(name, path).second)
      throw UsageError(names[name] + " and " + path + " have the same name, so their copies or sidecars would clash");
    copies.push_back(outputIsFolder ? (fs::path(o.output) / name).string() : o.output);
  }
  return copies;
}

[[noreturn]] void RethrowAbout(const std::string& path, const std::string& shown) {
  Outcome outcome = CaughtOutcome();
  if (outcome.kind == OutcomeKind::kRefused || outcome.kind == OutcomeKind::kDeclined ||
      outcome.kind == OutcomeKind::kFailed)
    outcome.text = AboutFile(std::move(outcome.text), path, shown);
  ThrowOutcome(outcome);
}

MediaEditor::MediaEditor(MediaOutput o, std::string verb) : options_(std::move(o)), verb_(std::move(verb)) {}

bool MediaEditor::Replaces(const std::string& media, const std::string& copy) {
  std::error_code ec;
  return copy.empty() || fs::equivalent(media, copy, ec);
}

FileResult MediaEditor::Edit(const std::string& media, const std::string& copy, const ContainerRow& row,
                             const FileEdit& edit, FileContext& context) const {
  const FileEdit shownAsMedia = [&](const std::string& work) {
    try {
      edit(work);
    } catch (...) {
      RethrowAbout(work, media);
    }
  };
  if (options_.inPlace) {
    EditInPlace(media, shownAsMedia);
    context.Step("edited in place, the file synced");
    return {.status = FileStatus::kTagged, .message = verb_ + " in place"};
  }
  const bool replaced = Replaces(media, copy);
  if (!replaced) NoteFormatName(media, copy, row, context);
  ReplaceSafely(media, copy.empty() ? media : copy, shownAsMedia, [&](ReplaceStep step, const std::string&) {
    for (const ReplaceStepShown& shown : kReplaceSteps) {
      if (shown.step != step) continue;
      context.Step(shown.said);
      context.progress().Update(shown.fraction);
    }
    if (step == ReplaceStep::kTemporaryMade) StopHereForTests(test_stop::kMediaCopyMade);
  });
  if (replaced) return {.status = FileStatus::kTagged, .message = verb_};
  return {.status = FileStatus::kCopied, .message = verb_ + " copy written to " + copy};
}

FileResult MediaEditor::Check(const std::string& media, const std::string& copy, const ContainerRow& row,
                              std::uint64_t growth, FileContext& context) const {
  const bool replaced = Replaces(media, copy);
  if (options_.inPlace) {
    CheckEditInPlace(media, growth);
  } else {
    CheckReplacement(media, replaced ? media : copy, growth);
    if (!replaced) NoteFormatName(media, copy, row, context);
  }
  context.Step("the file's checks and free space passed");
  if (options_.inPlace) return {.status = FileStatus::kTagged, .message = "would be " + verb_ + " in place"};
  if (replaced) return {.status = FileStatus::kTagged, .message = "would be " + verb_};
  return {.status = FileStatus::kCopied, .message = "a " + verb_ + " copy would be written to " + copy};
}

// The copy holds its file's format whatever it is named: a name that says another format is noted, unless
// MEDIA's own name says the same (as each copy's name in a folder does).
void MediaEditor::NoteFormatName(const std::string& media, const std::string& copy, const ContainerRow& row,
                                 FileContext& context) const {
  const ContainerRow* named = OtherFormatNamed(row, copy);
  if (named == nullptr || named == OtherFormatNamed(row, media)) return;
  context.Note(Printable(copy) + " is named as " + named->name + ", but the copy is " + row.name +
               ", as the file is: a " + verb_ + " copy keeps its file's format whatever its name");
}

}  // namespace kxmpmeta::cli
