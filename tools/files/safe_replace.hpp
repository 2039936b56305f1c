// Putting an edited media file in place of the old one so that, at every
// instant, the path holds the old file or the new one, whole. The edit works
// on a copy beside the target (the kernel's copy, a reflink where the file
// system has one), which is synced and renamed over the target; the folder is
// synced after. An edit of the file itself, for files too large to copy, is
// the caller's explicit choice.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "files/temporaries.hpp"

namespace kxmpmeta::cli {

/// An edit of the file at the path it is given, in place; it throws to give up.
using FileEdit = std::function<void(const std::string& path)>;

/// The steps of a safe replacement, in their order.
enum class ReplaceStep {
  kTemporaryMade,  // the working copy exists, empty, with the mode and owner it keeps
  kCopied,         // the working copy holds the source's bytes
  kEdited,         // the edit has run on it
  kSynced,         // its bytes are on the disk, and the source proved unchanged
  kRenamed,        // it is in the target's place
  kFolderSynced,   // the rename is on the disk
};

/// Runs after each step with the working copy's path (the target's from kRenamed on); a test's way to fail
/// or stop the replacement there.
using ReplaceHook = std::function<void(ReplaceStep step, const std::string& workPath)>;

/// A file as a caller read it: which file, its size and its times.
struct FileSeen {
  struct stat st {};
};

/// The file at `path` (its symlinks followed) as it is now; none when nothing is there to look at.
std::optional<FileSeen> SeeFile(const std::string& path);

/// What a replacement does beside the target itself.
struct ReplaceAlong {
  /// The last check of the edited copy, once it is synced and the source found unchanged, and before anything
  /// is put in place (a reading of the copy that may have gone on while it was synced); when it throws, the
  /// target stays as it was.
  std::function<void()> confirm;
  /// Puts other files that change with the target (its sidecars) in place, just before the target's rename;
  /// when it throws, the target stays as it was.
  std::function<void()> put;
  /// Puts those files back as they were when the target's rename then fails; when it cannot, it throws
  /// saying which are old and which new, and that joins the message.
  std::function<void()> putBack;
  /// Told what the user should know as it goes: stale copies removed, a wait for another program.
  Notice notice;
  /// The run's readings of folders for stale copies, so that a folder is read once a run; none, and the
  /// target's folder is read for it alone.
  StaleTemporaries* stale = nullptr;
  /// The source as the caller read it to make the edit (its packet merged, its streams probed): the edit
  /// starts from that file or not at all (ChangedSinceRead), so that what another run wrote in between is
  /// never written over by an edit made from the file before it. None: from the file as it is found.
  const FileSeen* seen = nullptr;
};

/// Throws ChangedSinceRead unless the file open at `fd` is the one `along.seen` saw (when it saw one) and
/// unchanged since: the same file, size, modification and change time.
void RequireAsSeen(int fd, const ReplaceAlong& along, const std::string& shown);

/// Edits a copy of `source` and puts it in place of `target`: the same file for a replacement of MEDIA
/// (also when named by another path or a symlink), OUT for -o. At every instant `target` is the old file
/// or the new one, whole. A symlink is followed to its file. A replaced file keeps its mode, owner and
/// extended attributes; its access ACL is exactly the old file's (none when it had none, whatever the folder
/// would give a new file), set before any of the file's bytes are written. An OUT takes the source's mode.
/// Throws InputError for refusals (not a regular file, a file with several hard links, which a rename would
/// part from its other names), std::runtime_error for failures (a read-only file or folder, no space, a
/// source that changed during the edit, the edit's own errors pass through), NotDurable when the target is
/// replaced but its folder could not be synced; the working copy is removed on every way out, and on SIGINT,
/// SIGTERM and SIGHUP, which wait while the target and `along` files are put in place. The copies of the
/// target that runs stopped outright left (named alike, unlocked) go, each told to `along.notice`.
void ReplaceSafely(const std::string& source, const std::string& target, const FileEdit& edit,
                   const ReplaceHook& afterStep = {}, const ReplaceAlong& along = {});

/// Removes the copies of the file at `path` that runs stopped outright left beside it, from the run's reading
/// of its folder (`along.stale`) when there is one, each told to `along.notice`.
void RemoveStaleTemporariesBeside(const std::string& path, const ReplaceAlong& along);

/// Puts `bytes` at `target` as its whole content, so that at every instant `target` is the old file or the
/// new one, whole: a file there is replaced as ReplaceSafely replaces it (its mode, owner, attributes and
/// ACL kept; one with several hard links refused; a symlink followed); a new one is written and synced under
/// a temporary name beside it, with the mode the umask gives, then given its name, unless a file (or a
/// symlink) appeared there meanwhile, and its folder synced. Throws as ReplaceSafely does.
void WriteWholeFile(const std::string& target, std::string_view bytes, const ReplaceAlong& along = {});

/// What ReplaceSafely checks before it writes, and room for the copy: throws as it would for the two ends,
/// and std::runtime_error when the target's folder cannot take a new file of the source's size and `growth`
/// bytes more (see CheckRoomFor). Nothing is written.
void CheckReplacement(const std::string& source, const std::string& target, std::uint64_t growth);

/// Puts the files `along` an edit of a file where it is back after the edit failed, then throws the edit's
/// failure (the exception in flight); when they cannot be put back, with what became of them.
[[noreturn]] void FailInPlace(const ReplaceAlong& along);

/// What EditInPlace checks before it writes, and room for the file to grow by `growth` bytes. Nothing is
/// written.
void CheckEditInPlace(const std::string& path, std::uint64_t growth);

/// Edits the file at `path` itself, then syncs it: fast for huge files, but a crash or a full disk in the
/// middle of the edit can leave the file damaged, which its failures then say. Edits of one file take turns
/// (an exclusive flock on it for the edit). `along.put` runs before the edit, `along.putBack` when the edit
/// fails. Throws as ReplaceSafely does for the file's checks.
void EditInPlace(const std::string& path, const FileEdit& edit, const ReplaceAlong& along = {});

}  // namespace kxmpmeta::cli
