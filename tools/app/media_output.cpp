#include "app/media_output.hpp"

#include <filesystem>
#include <map>
#include <utility>

#include "base/errors.hpp"
#include "base/outcome.hpp"
#include "base/test_stop.hpp"
#include "files/switch_in_place.hpp"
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
    {ReplaceStep::kSynced, 0.95, "copy synced and read by the probe as before, the file found unchanged"},
    {ReplaceStep::kRenamed, 1.0, "put in the file's place"},
    {ReplaceStep::kFolderSynced, 1.0, "folder synced"},
};

}  // namespace

// An empty OUT would quietly mean "no copy".
Option OutputOption(MediaOutput& o, const std::string& done) {
  return {.names = "-o,--output",
          .help = "write the " + done + " copy to OUT (a folder with several MEDIA or a trailing /)",
          .value = &o.output,
          .typeName = "OUT",
          .nonEmpty = true};
}

Option InPlaceOption(MediaOutput& o) {
  return {.names = "--in-place",
          .help = "write into MEDIA itself, without a copy: fast, but a crash mid-write can damage it",
          .value = &o.inPlace};
}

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

std::string WhyNoMedia(const ContainerRow& row) {
  if (row.id == ContainerId::kUnknown) return "no format the table of containers knows";
  if (row.id == ContainerId::kXmpSidecar) return "an XMP sidecar, no media";
  return "";
}

void RequireProbedAs(const ContainerRow& container, const ProbeResult& probed) {
  if (probed.container.empty() || probed.container == container.kind) return;
  throw Declined(std::string("the file's first bytes make it ") + container.name + ", but FFmpeg reads it as " +
                 probed.container);
}

MediaEditor::MediaEditor(MediaOutput o, std::string command, std::string done, FileStatus status, ProbeChild& probes)
    : options_(std::move(o)), command_(std::move(command)), done_(std::move(done)), status_(status), probes_(probes) {}

bool MediaEditor::Replaces(const std::string& media, const std::string& copy) {
  std::error_code ec;
  return copy.empty() || fs::equivalent(media, copy, ec);
}

FileResult MediaEditor::Edit(const std::string& media, const std::string& copy, const ContainerRow& row,
                             const ProbeResult& probed, const FileEdit& edit, FileContext& context,
                             const ReplaceAlong& along, const SwitchEdit* switching) const {
  const bool inPlace = options_.inPlace;
  if (switching != nullptr && Replaces(media, copy) && Switched(media, probed, *switching, context, along))
    return {.status = status_, .message = inPlace ? done_ + " in place" : done_};
  std::string edited;  // the copy edited, which the probe reads while it is synced
  const FileEdit checked = [&](const std::string& work) {
    try {
      if (!inPlace) {
        edit(work);
        edited = work;
        probes_.Send(work);
        return;
      }
      TryOnTrialCopy(media, probed, edit);
      EditWhereItIs(work, edit);
      RequireStreamsKept(probed, work, "the file was changed in place; restore it from a copy");
    } catch (...) {
      RethrowAbout(work, media);
    }
  };
  ReplaceAlong confirmed = along;
  confirmed.confirm = [&] {
    try {
      RequireReceivedKept(probed, "nothing was written");
    } catch (...) {
      RethrowAbout(edited, media);
    }
  };
  if (inPlace) {
    EditInPlace(media, checked, along);
    context.Step("tried on a trial copy, edited in place, read by the probe as before, synced");
    return {.status = status_, .message = done_ + " in place"};
  }
  const bool replaced = Replaces(media, copy);
  if (!replaced) NoteFormatName(media, copy, row, context);
  ReplaceSafely(
      media, copy.empty() ? media : copy, checked,
      [&](ReplaceStep step, const std::string&) {
        for (const ReplaceStepShown& shown : kReplaceSteps) {
          if (shown.step != step) continue;
          context.Step(shown.said);
          context.progress().Update(shown.fraction);
        }
        if (step == ReplaceStep::kTemporaryMade) StopHereForTests(test_stop::kMediaCopyMade);
      },
      confirmed);
  if (replaced) return {.status = status_, .message = done_};
  return {.status = FileStatus::kCopied, .message = done_ + " copy written to " + copy};
}

// The edit of MEDIA itself: a failure once the writers are at work on it (a refusal comes before any write)
// says that the file may be damaged.
void MediaEditor::EditWhereItIs(const std::string& path, const FileEdit& edit) {
  try {
    edit(path);
  } catch (const InputError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(e.what()) +
                             "; the file may be damaged, as --in-place writes into it where it is");
  }
}

FileResult MediaEditor::Check(const std::string& media, const std::string& copy, const ContainerRow& row,
                              const ProbeResult& probed, const FileEdit& edit, std::uint64_t growth,
                              FileContext& context, const SwitchEdit* switching) const {
  if (switching != nullptr && Replaces(media, copy)) {
    if (const std::optional<PreparedSwitch> planned = switching->prepare(media, true)) {
      CheckEditInPlace(media, planned->growth);
      context.Step("the file's checks and free space passed; it takes the packet by a switch in place");
      return {.status = status_, .message = "would be " + done_ + (options_.inPlace ? " in place" : "")};
    }
  }
  if (options_.inPlace) {
    CheckEditInPlace(media, growth);
    context.Step("the file's checks and free space passed");
    TryOnTrialCopy(media, probed, edit);
    context.Step("tried on a trial copy");
    return {.status = status_, .message = "would be " + done_ + " in place"};
  }
  const bool replaced = Replaces(media, copy);
  CheckReplacement(media, replaced ? media : copy, growth);
  if (!replaced) NoteFormatName(media, copy, row, context);
  context.Step("the file's checks and free space passed");
  if (replaced) return {.status = status_, .message = "would be " + done_};
  return {.status = FileStatus::kCopied, .message = "a " + done_ + " copy would be written to " + copy};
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

// The edit of MEDIA itself by a switch: prepared beside the old packet, read by the probe through the switch's
// bytes, made; false when the file takes none, and then nothing was written.
bool MediaEditor::Switched(const std::string& media, const ProbeResult& probed, const SwitchEdit& switching,
                           FileContext& context, const ReplaceAlong& along) const {
  std::optional<PreparedSwitch> prepared;
  const auto step = [&](const std::function<void(const std::string&)>& run) {
    return [&, run](const std::string& file) {
      try {
        run(file);
      } catch (const NotDurable& e) {
        throw NotDurable(AboutFile(e.what(), file, media));  // made: the kind tells the files along to stay
      } catch (...) {
        RethrowAbout(file, media);
      }
    };
  };
  return SwitchInPlace(media,
                       {.prepare =
                            [&](const std::string& file) {
                              step([&](const std::string& path) { prepared = switching.prepare(path, false); })(file);
                              if (!prepared) return false;
                              context.Step("the new packet written where no reader looks, synced");
                              context.progress().Update(0.4);
                              return true;
                            },
                        .check = step([&](const std::string& file) {
                          // Here, once the file's state after the preparation is taken: what another program
                          // writes from now on is found.
                          StopHereForTests(test_stop::kSwitchPrepared);
                          const ProbeOverlay overlay{prepared->at, prepared->bytes.data(), prepared->bytes.size()};
                          RequireStreamsKept(probed, file, "nothing was written", &overlay);
                          context.Step("read by the probe through the switch as before");
                          context.progress().Update(0.6);
                        }),
                        .commit = step([&](const std::string& file) {
                          switching.commit(file, *prepared);
                          context.Step("switched, read back, the old packet zeroed, synced");
                        }),
                        .abandon =
                            [&](const std::string& file) {
                              try {
                                switching.abandon(file, *prepared);
                              } catch (...) {
                                // The failure that led here is the one to say; the file reads as it was either way.
                              }
                            }},
                       along);
}

// Throws, saying how, unless the probe reads the file at `path` (through `overlay`, if any) as it read `before`;
// `otherwise` says what then became of the file.
void MediaEditor::RequireStreamsKept(const ProbeResult& before, const std::string& path, const std::string& otherwise,
                                     const ProbeOverlay* overlay) const {
  probes_.Send(path, overlay);
  RequireReceivedKept(before, otherwise);
}

// RequireStreamsKept of the file the probe child was sent last.
void MediaEditor::RequireReceivedKept(const ProbeResult& before, const std::string& otherwise) const {
  ProbeResult after;
  try {
    after = probes_.Receive();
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
                                 FileContext& context) const {
  const ContainerRow* named = OtherFormatNamed(row, copy);
  if (named == nullptr || named == OtherFormatNamed(row, media)) return;
  context.Note(Printable(copy) + " is named as " + named->name + ", but the copy is " + row.name +
               ", as the file is: a " + done_ + " copy keeps its file's format whatever its name");
}

}  // namespace kxmpmeta::cli
