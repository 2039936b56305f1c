// Files the program writes beside the ones it replaces, and what removes them
// on every way out: the destructor on a return or an exception, a handler of
// SIGINT, SIGTERM and SIGHUP when the user stops the run. The handler is
// process-wide by nature; it only unlinks paths kept in a fixed table, so it
// allocates nothing and calls nothing but async-signal-safe functions.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"

namespace kxmpmeta::cli {

/// Whether `entry` has the name a temporary for `fileName` takes: "." + fileName + "." + six letters or
/// digits, and with `keepExtension` the file name's extension after them. A file name too long to leave
/// room for the rest within the system's limit of a name (NAME_MAX bytes) is cut, on a character's edge.
bool IsTemporaryNameOf(const std::string& entry, const std::string& fileName, bool keepExtension = false);

/// The path beside `target` of its temporary with the six letters or digits `letters`, named as
/// IsTemporaryNameOf says (the target's extension after them with `keepExtension`).
std::string TemporaryPathFor(const std::string& target, std::string_view letters, bool keepExtension = false);

/// Removes from `dir` the temporaries of `fileNames` that a process killed outright left: entries named as
/// IsTemporaryNameOf says that are regular files of this user, last changed before `madeBefore`, and, with
/// `unlockedOnly`, that no process holds a flock on (see Temporary::LockForLife). Nothing else is touched.
void RemoveStaleTemporaries(const std::string& dir, const std::vector<std::string>& fileNames, bool keepExtension,
                            const timespec& madeBefore, bool unlockedOnly);

/// The mode a new file gets from the process's umask (0666 less the mask).
mode_t DefaultFileMode();

/// Flushes a folder's entries (renames, new names) to its storage; file systems that cannot are let be.
void SyncFolder(const std::string& dir);

/// A path a stop signal removes while this object lives; its destruction removes nothing.
class RemovedOnStop {
 public:
  RemovedOnStop() = default;
  /// Throws std::runtime_error when the table of such paths is full or the path too long.
  explicit RemovedOnStop(const std::string& path);
  ~RemovedOnStop() { Forget(); }
  RemovedOnStop(RemovedOnStop&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}
  RemovedOnStop& operator=(RemovedOnStop&& other) noexcept;
  RemovedOnStop(const RemovedOnStop&) = delete;
  RemovedOnStop& operator=(const RemovedOnStop&) = delete;
  /// From now on a stop signal leaves the path alone.
  void Forget() noexcept;

 private:
  int slot_ = -1;
};

/// A new, empty file beside `target`, named as IsTemporaryNameOf says and created exclusively, with `mode`;
/// with `keepExtension`, the name ends in the target's extension too (".movie.mp4.Ab3dE9.mp4"), for tools
/// that tell a file's format from its name. It is removed when this object is destroyed, or when a stop
/// signal ends the process, unless Keep() was called.
class Temporary {
 public:
  /// No file.
  Temporary() = default;
  /// Creates the file; throws std::runtime_error naming the folder when it cannot.
  Temporary(const std::string& target, mode_t mode, bool keepExtension = false);
  ~Temporary();
  Temporary(Temporary&& other) noexcept;
  Temporary& operator=(Temporary&& other) noexcept;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  const std::string& path() const { return path_; }
  /// The open descriptor (read and write), or -1 once closed.
  int fd() const { return fd_; }
  /// Writes all of `bytes`; throws naming the file.
  void Write(const char* bytes, std::size_t size);
  /// Copies all of `from` (the file `shown`) into this empty file: a reflink where the file system shares
  /// blocks, the kernel's copy otherwise, reads and writes where neither works across the two files.
  /// Returns the bytes copied; throws naming the file that failed.
  std::uint64_t CopyFrom(int from, const std::string& shown);
  /// Syncs and closes the file; throws naming the file.
  void SyncAndClose();
  /// Holds a flock on the file until it is closed, which tells RemoveStaleTemporaries it is in use;
  /// false where the file system has no locks.
  bool LockForLife();
  /// The file now lives under another name (renamed in place): nothing is removed any more.
  void Keep();

 private:
  void Remove() noexcept;

  std::string path_;
  int fd_ = -1;
  RemovedOnStop registration_;
};

/// Holds SIGINT, SIGTERM and SIGHUP back while it lives, so a run of renames is never cut in the middle;
/// a signal that arrives meanwhile takes effect when it ends.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  bool restore_ = false;
  sigset_t saved_{};
};

}  // namespace kxmpmeta::cli
