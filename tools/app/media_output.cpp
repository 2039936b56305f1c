#include "app/media_output.hpp"

#include <filesystem>
#include <map>
#include <ostream>
#include <utility>

#include "base/errors.hpp"
#include "base/outcome.hpp"
#include "files/trial_copy.hpp"
#include "job/report.hpp"
#include "probe/streams.hpp"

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

// How far a replacement is after each step: the copy and the sync take nearly all the time.
double StepFraction(ReplaceStep step) {
  switch (step) {
    case ReplaceStep::kTemporaryMade:
      return 0.05;
    case ReplaceStep::kCopied:
      return 0.5;
    case ReplaceStep::kEdited:
      return 0.55;
    case ReplaceStep::kSynced:
      return 0.95;
    case ReplaceStep::kRenamed:
    case ReplaceStep::kFolderSynced:
      break;
  }
  return 1.0;
}

}  // namespace

bool OutputIsFolder(const MediaOutput& o, std::size_t media) {
  std::error_code ec;
  return !o.output.empty() && (media > 1 || o.output.back() == '/' || fs::is_directory(o.output, ec));
}

std::vector<std::string> CopyPaths(const std::vector<std::string>& media, const MediaOutput& o, bool byName) {
  if (o.inPlace && !o.output.empty()) throw UsageError("--in-place and -o exclude each other");
  const bool several = media.size() > 1;
  const bool outputIsFolder = OutputIsFolder(o, media.size());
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
  for (const auto& path : media) {
    const std::string name = fs::path(path).filename().string();
    if ((outputIsFolder || (several && byName)) && !names.emplace(name, path).second)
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

void RequireProbedAs(const ContainerRow& container, const ProbeResult& probed) {
  if (probed.container.empty() || probed.container == container.kind) return;
  throw Declined(std::string("the file's first bytes make it ") + container.name + ", but FFmpeg reads it as " +
                 probed.container);
}

MediaEditor::MediaEditor(MediaOutput o, std::string command, std::string done, Console console, ProbeChild& probes)
    : options_(std::move(o)),
      command_(std::move(command)),
      done_(std::move(done)),
      console_(console),
      probes_(probes) {}

std::string MediaEditor::Edit(const std::string& media, const std::string& copy, const ContainerRow& row,
                              const ProbeResult& probed, const FileEdit& edit, Progress& progress) const {
  const bool inPlace = options_.inPlace;
  const FileEdit checked = [&](const std::string& work) {
    try {
      if (inPlace) TryOnTrialCopy(media, probed, edit);
      edit(work);
      RequireStreamsKept(probed, work,
                         inPlace ? "the file was changed in place; restore it from a copy" : "nothing was written");
    } catch (...) {
      RethrowAbout(work, media);
    }
  };
  if (inPlace) {
    EditInPlace(media, checked);
    return done_ + " in place";
  }
  std::error_code ec;
  const bool replaced = copy.empty() || fs::equivalent(media, copy, ec);
  if (!replaced) NoteFormatName(media, copy, row, progress);
  ReplaceSafely(media, copy.empty() ? media : copy, checked,
                [&](ReplaceStep step, const std::string&) { progress.Update(StepFraction(step)); });
  return replaced ? done_ : done_ + " copy written to " + copy;
}

// The edit of MEDIA in place, tried first on a trial copy of its structure (its start and end), which the
// probe must read as it reads MEDIA, and then as it did, once edited.
void MediaEditor::TryOnTrialCopy(const std::string& media, const ProbeResult& probed, const FileEdit& edit) const {
  const Temporary trial = TrialCopy(media);
  try {
    std::string differs;
    try {
      differs = StreamsDiffer(probed, probes_.Probe(trial.path()));
    } catch (const InputError& e) {
      differs = e.what();
    }
    if (!differs.empty())
      throw InputError(
          "cannot try the edit before making it in place: FFmpeg reads a copy of the file's start and end "
          "otherwise than the file (" +
          differs + "); " + command_ + " it without --in-place");
    edit(trial.path());
    RequireStreamsKept(probed, trial.path(), "a trial on a copy of the file's structure shows it; nothing was written");
  } catch (...) {
    RethrowAbout(trial.path(), media);
  }
}

// Throws, saying how, unless the probe reads the file at `path` as it read `before`; `otherwise` says what then
// became of the file.
void MediaEditor::RequireStreamsKept(const ProbeResult& before, const std::string& path,
                                     const std::string& otherwise) const {
  ProbeResult after;
  try {
    after = probes_.Probe(path);
  } catch (const InputError& e) {
    throw std::runtime_error("FFmpeg cannot open the file as " + done_ + " (" + std::string(e.what()) + "); " +
                             otherwise);
  }
  if (const std::string differs = StreamsDiffer(before, after); !differs.empty())
    throw std::runtime_error("FFmpeg reads the file as " + done_ + " otherwise than before (" + differs + "); " +
                             otherwise);
}

// The copy holds its file's format whatever it is named: a name that says another format is noted, unless
// MEDIA's own name says the same (as each copy's name in a folder does).
void MediaEditor::NoteFormatName(const std::string& media, const std::string& copy, const ContainerRow& row,
                                 Progress& progress) const {
  const ContainerRow* named = OtherFormatNamed(row, copy);
  if (named == nullptr || named == OtherFormatNamed(row, media)) return;
  progress.Clear();
  console_.err << "kxmpmeta: " << Printable(media) << ": note: " << Printable(copy) << " is named as " << named->name
               << ", but the copy is " << row.name << ", as the file is: a " << done_
               << " copy keeps its file's format whatever its name\n";
}

}  // namespace kxmpmeta::cli
