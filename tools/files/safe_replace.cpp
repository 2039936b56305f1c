#include "files/safe_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/errors.hpp"
#include "base/regular_file.hpp"
#include "files/folders.hpp"
#include "files/locks.hpp"
#include "files/temporaries.hpp"

namespace kxmpmeta::cli {

namespace {

// A descriptor closed on every way out.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The path with every symlink followed; a path that names nothing yet stays as it is.
std::string Resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

void RequireWritable(const std::string& path, const std::string& shown) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
    throw SystemFailure("change", shown + " (the file is read-only)", errno);
}

std::string Folder(const std::string& path) {
  const std::filesystem::path p(path);
  return p.has_parent_path() ? p.parent_path().string() : ".";
}

// Gives `to` the extended attributes of `from` (ACLs, user attributes); those the system keeps for itself
// (security., trusted.) only where this user may set them.
void CopyExtendedAttributes(int from, int to, const std::string& shown) {
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return;  // none, or a file system without them
  std::string names(static_cast<std::size_t>(size), '\0');
  size = ::flistxattr(from, names.data(), names.size());
  if (size < 0) throw SystemFailure("read the attributes of", shown, errno);
  names.resize(static_cast<std::size_t>(size));
  for (std::size_t at = 0, end; at < names.size() && (end = names.find('\0', at)) != std::string::npos; at = end + 1) {
    const char* name = names.c_str() + at;
    std::string value;
    ssize_t n = ::fgetxattr(from, name, nullptr, 0);
    if (n > 0) {
      value.resize(static_cast<std::size_t>(n));
      n = ::fgetxattr(from, name, value.data(), value.size());
    }
    if (n < 0) throw SystemFailure(std::string("read the attribute ") + name + " of", shown, errno);
    if (::fsetxattr(to, name, value.data(), static_cast<std::size_t>(n), 0) == 0) continue;
    const std::string_view space(name);
    if (space.rfind("security.", 0) == 0 || space.rfind("trusted.", 0) == 0) continue;
    throw SystemFailure(std::string("keep the attribute ") + name + " of", shown, errno);
  }
}

// Gives `fd` the mode of `like`, and, when `original` is the replaced file's descriptor (not -1), its owner
// and extended attributes too.
void TakeWhatTheFileWas(int fd, const struct stat& like, int original, const std::string& shown) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) throw SystemFailure("set the owner and mode of the copy of", shown, errno);
  if (original >= 0 && (now.st_uid != like.st_uid || now.st_gid != like.st_gid) &&
      ::fchown(fd, like.st_uid, like.st_gid) != 0)
    throw SystemFailure("keep the owner of", shown + " (--in-place changes the file where it is)", errno);
  // After the owner, which clears file capabilities, and before the mode, which an ACL's mask follows.
  if (original >= 0) CopyExtendedAttributes(original, fd, shown);
  // After the owner: a change of owner clears the set-user and set-group bits. The edit opens the copy by
  // its name, so its owner may write it until the edit is done, whatever the mode it ends with.
  if (::fchmod(fd, (like.st_mode & 07777) | S_IRUSR | S_IWUSR) != 0)
    throw SystemFailure("set the mode of the copy of", shown, errno);
}

// Tells the hook, if any, that the replacement has passed `step`.
void Reached(const ReplaceHook& afterStep, ReplaceStep step, const std::string& workPath) {
  if (afterStep) afterStep(step, workPath);
}

// The two ends of a replacement, resolved and checked before anything is made.
struct Ends {
  std::string from;          // the source, its symlinks followed
  std::string to;            // where the copy is renamed to: the target, its symlinks followed
  struct stat before {};     // the source as it was found
  bool replacement = false;  // the target is the source itself: its owner and attributes are kept
};

Ends CheckEnds(const std::string& source, const std::string& target) {
  Ends ends;
  ends.from = Resolved(source);
  ends.before = StatRegularFile(ends.from, source);
  ends.to = Resolved(target);
  struct stat old {};
  if (::stat(ends.to.c_str(), &old) != 0) return ends;
  ends.replacement = SameFile(old, ends.before);
  if (!ends.replacement) RequireRegularFile(old.st_mode, target);
  if (ends.replacement) ends.to = ends.from;
  if (old.st_nlink > 1)
    throw InputError(target + " has " + std::to_string(old.st_nlink) +
                     " hard links: a new file put in its place would leave the other names with the old one" +
                     (ends.replacement ? "; --in-place updates the file under every name" : ""));
  RequireWritable(ends.to, target);
  return ends;
}

// The source, open for the copy, proved to be the file that was checked.
struct OpenedSource {
  explicit OpenedSource(const Ends& ends, const std::string& source)
      : in(::open(ends.from.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (in.fd < 0) throw SystemFailure("open", source, errno);
    if (::fstat(in.fd, &opened) != 0) throw SystemFailure("read", source, errno);
    if (!SameFile(opened, ends.before)) throw InputError(source + " was replaced while it was being opened; run again");
  }
  Descriptor in;
  struct stat opened {};
};

// The empty working copy beside the file it replaces, with what that file was. Copies that runs killed
// outright left there go; one a live run holds locked stays. Where the file system has no locks, none can be
// told stale.
Temporary MakeWorkingCopy(const Ends& ends, const OpenedSource& source, const std::string& target,
                          const timespec& started) {
  Temporary work(ends.to, source.opened.st_mode & 07777, true);
  TakeWhatTheFileWas(work.fd(), source.opened, ends.replacement ? source.in.fd : -1, target);
  if (work.LockForLife())
    RemoveStaleTemporaries(Folder(ends.to), {std::filesystem::path(ends.to).filename().string()}, true, started, true);
  return work;
}

// Syncs the edited copy. The edit may have put a new file at the working path: the one the rename moves is
// given what the file was, if it lacks it, and synced.
void SyncEditedCopy(const Temporary& work, const Ends& ends, const OpenedSource& source, const std::string& target) {
  const Descriptor edited(::open(work.path().c_str(), O_RDONLY | O_CLOEXEC));
  struct stat e {};
  if (edited.fd < 0 || ::fstat(edited.fd, &e) != 0) throw SystemFailure("open the edited copy", work.path(), errno);
  struct stat w {};
  if (::fstat(work.fd(), &w) != 0 || !SameFile(e, w))
    TakeWhatTheFileWas(edited.fd, source.opened, ends.replacement ? source.in.fd : -1, target);
  if (::fchmod(edited.fd, source.opened.st_mode & 07777) != 0)
    throw SystemFailure("set the mode of the copy of", target, errno);
  if (::fsync(edited.fd) != 0) throw SystemFailure("write", work.path(), errno);
}

// Refuses the copy when the source changed while it was read or edited: another size, time or file.
void RequireUnchanged(const Ends& ends, const OpenedSource& source, std::uint64_t copied, const std::string& shown) {
  struct stat after {};
  if (::fstat(source.in.fd, &after) != 0) throw SystemFailure("read", shown, errno);
  struct stat named {};
  const bool stillNamed = ::stat(ends.from.c_str(), &named) == 0 && SameFile(named, source.opened);
  if (!stillNamed || copied != static_cast<std::uint64_t>(source.opened.st_size) ||
      after.st_size != source.opened.st_size || !SameTime(after.st_mtim, source.opened.st_mtim))
    throw InputError(shown + " changed while it was being tagged (its size, time or file differs); nothing was" +
                     " written; run again once nothing else writes it");
}

}  // namespace

void ReplaceSafely(const std::string& source, const std::string& target, const FileEdit& edit,
                   const ReplaceHook& afterStep) {
  timespec started{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &started);  // the clock the file system stamps files with
  const Ends ends = CheckEnds(source, target);
  const OpenedSource opened(ends, source);

  Temporary work = MakeWorkingCopy(ends, opened, target, started);
  Reached(afterStep, ReplaceStep::kTemporaryMade, work.path());

  const std::uint64_t copied = work.CopyFrom(opened.in.fd, source);
  Reached(afterStep, ReplaceStep::kCopied, work.path());

  edit(work.path());
  Reached(afterStep, ReplaceStep::kEdited, work.path());

  SyncEditedCopy(work, ends, opened, target);
  RequireUnchanged(ends, opened, copied, source);
  Reached(afterStep, ReplaceStep::kSynced, work.path());

  if (::rename(work.path().c_str(), ends.to.c_str()) != 0) throw SystemFailure("replace", target, errno);
  work.Keep();
  Reached(afterStep, ReplaceStep::kRenamed, ends.to);

  SyncFolder(Folder(ends.to));
  Reached(afterStep, ReplaceStep::kFolderSynced, ends.to);
}

void CheckReplacement(const std::string& source, const std::string& target, std::uint64_t growth) {
  const Ends ends = CheckEnds(source, target);
  CheckRoomFor(Folder(ends.to), static_cast<std::uint64_t>(ends.before.st_size) + growth);
}

void CheckEditInPlace(const std::string& path, std::uint64_t growth) {
  const std::string file = Resolved(path);
  StatRegularFile(file, path);
  RequireWritable(file, path);
  CheckRoomFor(Folder(file), growth);
}

void EditInPlace(const std::string& path, const FileEdit& edit) {
  const std::string file = Resolved(path);
  StatRegularFile(file, path);
  RequireWritable(file, path);
  // Runs that edit one file in place take turns: two edits at once would write into each other's boxes.
  const Descriptor held(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (held.fd < 0) throw SystemFailure("open", path, errno);
  if (const int error = WaitForExclusiveLock(held.fd); error != 0 && !KeepsNoLocks(error))
    throw SystemFailure("lock", path, error);
  edit(file);
  const Descriptor edited(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (edited.fd < 0) throw SystemFailure("open", path, errno);
  if (::fsync(edited.fd) != 0) throw SystemFailure("write", path, errno);
}

}  // namespace kxmpmeta::cli
