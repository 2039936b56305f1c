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
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"

namespace kxmpmeta::cli {

/// What a temporary is for, which the last part of its name says.
enum class TemporaryRole {
  kWritten,  ///< a file being written, to be renamed over the file it replaces (".tmp")
  kBackup,   ///< an old file's second name, kept until its replacement is in place (".old")
};

/// The mark every temporary's name carries after the file's own name: nothing else is taken for one.
inline constexpr std::string_view kTemporaryMark = "kxmpmeta-";

/// Whether `entry` has the name a temporary of `role` for `fileName` takes: "." + fileName + "." +
/// kTemporaryMark + six letters or digits + ".tmp" or ".old" (".movie.mp4.kxmpmeta-Ab3dE9.tmp"). A file name
/// too long to leave room for the rest within the system's limit of a name (NAME_MAX bytes) is cut, on a
/// character's edge.
bool IsTemporaryNameOf(const std::string& entry, const std::string& fileName, TemporaryRole role);

/// Whether `entry` has the name of a temporary of `role` for any file.
bool IsTemporaryName(const std::string& entry, TemporaryRole role);

/// The path beside `target` of its temporary of `role` with the six letters or digits `letters`, named as
/// IsTemporaryNameOf says.
std::string TemporaryPathFor(const std::string& target, std::string_view letters, TemporaryRole role);

/// What the file handling tells the user as it goes, such as a stale temporary it removed; one line, without
/// the program's name.
using Notice = std::function<void(const std::string& line)>;

/// Removes from `dir` the written temporaries of `fileNames` (of any file when it is empty) that runs stopped
/// outright left, and tells `notice` of each: entries named as IsTemporaryNameOf says that are regular files
/// of this user that no process holds a flock on (a live run holds one on each of its own, see Temporary).
/// Nothing else is touched.
void RemoveStaleTemporaries(const std::string& dir, const std::vector<std::string>& fileNames, const Notice& notice);

/// RemoveStaleTemporaries of one file at a time, over a run: each folder is read once, at the first file of
/// it, and each file's own temporaries are taken off what was found there, the stale ones removed. A run over
/// a folder of many files so reads it once, not once for each file (which grows with the square of the files);
/// what a run stopped meanwhile leaves is for the next run.
class StaleTemporaries {
 public:
  /// RemoveStaleTemporaries(dir, {fileName}, notice), from this object's one reading of `dir`.
  void RemoveOf(const std::string& dir, const std::string& fileName, const Notice& notice);

 private:
  std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> found_;  // by the folder's device and inode
};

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

/// A new, empty file beside `target`, named as IsTemporaryNameOf says and created exclusively, with `mode`. It
/// is removed when this object is destroyed, or when a stop signal ends the process, unless Keep() was called.
class Temporary {
 public:
  /// No file.
  Temporary() = default;
  /// Creates the file; throws std::runtime_error naming the folder when it cannot. `locked`: it holds a flock
  /// from the moment it has its name until it is closed, which tells RemoveStaleTemporaries it is in use.
  Temporary(const std::string& target, mode_t mode, TemporaryRole role = TemporaryRole::kWritten, bool locked = false);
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
  /// blocks, the kernel's copy otherwise, reads and writes where neither works across the two files or the
  /// kernel's copy stops short. Returns the bytes copied; throws naming the file that failed.
  std::uint64_t CopyFrom(int from, const std::string& shown);
  /// Syncs the file, which stays open (and locked, if it is); throws naming the file.
  void Sync();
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
