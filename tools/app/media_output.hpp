// Where the commands that edit media files (tag, strip) put each edit:
// MEDIA itself, replaced by a complete copy or, on request, edited in place;
// or a copy written to OUT, a folder of copies for several MEDIA.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/command.hpp"
#include "base/containers.hpp"
#include "files/safe_replace.hpp"
#include "probe/child.hpp"

namespace kxmpmeta::cli {

/// What -o and --in-place ask for.
struct MediaOutput {
  std::string output;  ///< a copy or a folder of copies; empty: MEDIA itself
  bool inPlace = false;
};

/// Whether -o names the folder the copies go into: always with several MEDIA or a name ending in '/', as
/// encode's -o always does; for one MEDIA, when a folder of that name exists. Otherwise it names the copy.
bool OutputIsFolder(const MediaOutput& o, std::size_t media);

/// Each MEDIA's copy, in order (empty: MEDIA itself is edited). Throws UsageError for -o with --in-place, a
/// folder -o names that is a file, and two MEDIA of one name when their copies, or with `byName` whatever
/// else the run puts under each file's name, would land in one place.
std::vector<std::string> CopyPaths(const std::vector<std::string>& media, const MediaOutput& o, bool byName);

/// Rethrows the exception in flight with its message said of `shown` instead of `path` (a leading "path: "
/// dropped, as the run names the file at the start of the line), keeping its kind: a working copy's name is
/// never shown.
[[noreturn]] void RethrowAbout(const std::string& path, const std::string& shown);

/// A file whose first bytes make it one container while FFmpeg reads it as another is no file to write into:
/// throws Declined for it.
void RequireProbedAs(const ContainerRow& container, const ProbeResult& probed);

/// Runs the edits of one command on media files as -o and --in-place ask, each checked by the probe before
/// it is committed.
class MediaEditor {
 public:
  /// `command` names the command in advice ("tag"), `done` starts each file's line ("tagged"); `probes`
  /// reads the edited files.
  MediaEditor(MediaOutput o, std::string command, std::string done, Console console, ProbeChild& probes);

  /// Runs `edit` on `media` itself, or on a copy that replaces it or, when `copy` is not empty, becomes
  /// `copy`; the edited file must then read as `probed` says MEDIA did, or it is thrown away (in place: the
  /// edit is tried first on a trial copy of the file's structure, and refused when that fails). Returns what
  /// the file's line says ("tagged", "tagged in place", "tagged copy written to OUT"). A copy named as
  /// another format than `row`'s is noted first.
  std::string Edit(const std::string& media, const std::string& copy, const ContainerRow& row,
                   const ProbeResult& probed, const FileEdit& edit, Progress& progress) const;

 private:
  void TryOnTrialCopy(const std::string& media, const ProbeResult& probed, const FileEdit& edit) const;
  void RequireStreamsKept(const ProbeResult& before, const std::string& path, const std::string& otherwise) const;
  void NoteFormatName(const std::string& media, const std::string& copy, const ContainerRow& row,
                      Progress& progress) const;

  MediaOutput options_;
  std::string command_;
  std::string done_;
  Console console_;
  ProbeChild& probes_;
};

}  // namespace kxmpmeta::cli
