// An edit of a media file in place made safe by a switch: the edit prepares
// its new content where no reader looks, and then exposes it with one write
// of a header, so that a crash at any point leaves the old file or the new
// one (see embed/formats/switch.hpp for how the writers lay that out). This
// is the part that is about the file: its checks, the lock by which runs take
// turns, and the check that no other program wrote it meanwhile.
#pragma once

#include <functional>
#include <string>

#include "files/safe_replace.hpp"

namespace kxmpmeta::cli {

/// The steps of an edit by a switch, each given the file's path (its symlinks followed).
struct SwitchSteps {
  /// Writes the new content where no reader looks, synced; false when the file takes no switch, and then
  /// nothing was written.
  std::function<bool(const std::string& path)> prepare;
  /// Checks the file as the switch would leave it before it is made; throws to give up.
  std::function<void(const std::string& path)> check;
  /// Makes the switch and clears what it replaced.
  std::function<void(const std::string& path)> commit;
  /// Takes back what prepare wrote.
  std::function<void(const std::string& path)> abandon;
};

/// Edits the file at `path` itself through `steps`: prepare, check, commit; a check that fails, or a file that
/// another program changed between prepare and commit (its size, times or file differ), takes the preparation
/// back and throws. `along.put` runs just before commit, while stop signals wait, and `along.putBack` when
/// commit fails but with NotDurable (the edit made). The copies of the file that runs stopped outright left
/// beside it go, as ReplaceSafely removes them. A symlink is followed to its file, and a file with several hard links
/// is edited under every name. Edits of one file take turns: each holds an exclusive flock on it from before prepare to
/// after commit. Returns false, with the file untouched, when prepare finds no switch. Throws as EditInPlace does for
/// the file's checks.
bool SwitchInPlace(const std::string& path, const SwitchSteps& steps, const ReplaceAlong& along = {});

}  // namespace kxmpmeta::cli
