// Where the commands that edit media files (tag, strip) put each edit:
// MEDIA itself, replaced by a complete copy or, on request, edited in place;
// or a copy written to OUT, a folder of copies for several MEDIA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/command.hpp"
#include "app/command_line.hpp"
#include "app/file_run.hpp"
#include "base/containers.hpp"
#include "embed/embed.hpp"
#include "files/safe_replace.hpp"
#include "probe/child.hpp"

namespace kxmpmeta::cli {

/// What -o and --in-place ask for.
struct MediaOutput {
  std::string output;  ///< a copy or a folder of copies; empty: MEDIA itself
  bool inPlace = false;
};

/// The -o option of a command whose copies are `done` ("tagged"), into `o`.
Option OutputOption(MediaOutput& o, const std::string& done);
/// The --in-place option, into `o`.
Option InPlaceOption(MediaOutput& o);

/// An edit that files of some layouts take by a switch in the file itself (see files/switch_in_place.hpp).
struct SwitchEdit {
  /// The switch made ready in the file at the path (with the flag, a dry run: only planned), or nothing when the
  /// file takes none.
  std::function<std::optional<PreparedSwitch>(const std::string& path, bool dryRun)> prepare;
  std::function<void(const std::string& path, const PreparedSwitch& prepared)> commit;
  std::function<void(const std::string& path, const PreparedSwitch& prepared)> abandon;
};

/// Whether -o names the folder the copies go into: always for a run over several files (see IsSeveral) or a
/// name ending in '/', as encode's -o always does; for one MEDIA, when a folder of that name exists.
/// Otherwise it names the copy.
bool OutputIsFolder(const MediaOutput& o, bool several);

/// Each file's copy, in order (empty: MEDIA itself is edited). Throws UsageError for -o with --in-place, a
/// folder -o names that is a file, and two files of one name when their copies, or with `byName` whatever
/// else the run puts under each file's name, would land in one place.
std::vector<std::string> CopyPaths(const std::vector<RunFile>& files, const MediaOutput& o, bool several, bool byName);

/// Rethrows the exception in flight with its message said of `shown` instead of `path` (a leading "path: "
/// dropped, as the run names the file at the start of the line), keeping its kind: a working copy's name is
/// never shown.
[[noreturn]] void RethrowAbout(const std::string& path, const std::string& shown);

/// Why a file of `row` that -r found is no media to read or edit: a format no row knows, or an XMP sidecar;
/// empty for media.
std::string WhyNoMedia(const ContainerRow& row);

/// A file whose first bytes make it one container while FFmpeg reads it as another is no file to write into:
/// throws Declined for it.
void RequireProbedAs(const ContainerRow& container, const ProbeResult& probed);

/// Runs the edits of one command on media files as -o and --in-place ask, each checked by the probe before
/// it is committed.
class MediaEditor {
 public:
  /// `command` names the command in advice ("tag"), `done` starts each file's line ("tagged") and `status`
  /// is a file's when MEDIA itself was edited; `probes` reads the edited files.
  MediaEditor(MediaOutput o, std::string command, std::string done, FileStatus status, ProbeChild& probes);

  /// Runs `edit` on `media` itself, or on a copy that replaces it or, when `copy` is not empty, becomes
  /// `copy`; the edited file must then read as `probed` says MEDIA did, or it is thrown away (in place: the
  /// edit is tried first on a trial copy of the file's structure, and refused when that fails). Returns what
  /// the file's line says ("tagged", "tagged in place", "tagged copy written to OUT") and whether MEDIA or a
  /// copy was written. A copy named as another format than `row`'s is noted first; each step is said
  /// under -v. `along` goes to the replacement (see ReplaceAlong). MEDIA itself (in place or not) takes the
  /// edit by `switching` instead where its layout has a switch, read by the probe through the switch before it
  /// is made.
  FileResult Edit(const std::string& media, const std::string& copy, const ContainerRow& row, const ProbeResult& probed,
                  const FileEdit& edit, FileContext& context, const ReplaceAlong& along = {},
                  const SwitchEdit* switching = nullptr) const;

  /// A dry run of Edit: its checks before the first write, with room for the file to grow by `growth` bytes
  /// (an edit in place also tried on its trial copy), and what its line would say. MEDIA and OUT are not
  /// written.
  FileResult Check(const std::string& media, const std::string& copy, const ContainerRow& row,
                   const ProbeResult& probed, const FileEdit& edit, std::uint64_t growth, FileContext& context,
                   const SwitchEdit* switching = nullptr) const;

  /// Whether `copy` (of `media`) is MEDIA itself: none, or another name of MEDIA.
  static bool Replaces(const std::string& media, const std::string& copy);

 private:
  static void EditWhereItIs(const std::string& path, const FileEdit& edit);
  void TryOnTrialCopy(const std::string& media, const ProbeResult& probed, const FileEdit& edit) const;
  bool Switched(const std::string& media, const ProbeResult& probed, const SwitchEdit& switching, FileContext& context,
                const ReplaceAlong& along) const;
  void RequireStreamsKept(const ProbeResult& before, const std::string& path, const std::string& otherwise,
                          const ProbeOverlay* overlay = nullptr) const;
  void RequireReceivedKept(const ProbeResult& before, const std::string& otherwise) const;
  void NoteFormatName(const std::string& media, const std::string& copy, const ContainerRow& row,
                      FileContext& context) const;

  MediaOutput options_;
  std::string command_;
  std::string done_;
  FileStatus status_;
  ProbeChild& probes_;
};

}  // namespace kxmpmeta::cli
