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
#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/errors.hpp"
#include "base/regular_file.hpp"
#include "files/attributes.hpp"
#include "files/file_state.hpp"
#include "files/folders.hpp"
#include "files/locks.hpp"
#include "files/temporaries.hpp"

namespace kxmpmeta::cli {

namespace {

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

// Gives `fd` the mode of `like`, and, when `original` is the replaced file's descriptor (not -1), its owner
// and extended attributes too.
void TakeWhatTheFileWas(int fd, const struct stat& like, int original, const std::string& shown) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) throw SystemFailure("set the owner and mode of the copy of", shown, errno);
  if (original >= 0 && (now.st_uid != like.st_uid || now.st_gid != like.st_gid) &&
      ::fchown(fd, like.st_uid, like.st_gid) != 0)
    throw SystemFailure("keep the owner of", shown + " (--in-place changes the file where it is)", errno);
  // After the owner, which clears file capabilities, and before the mode, which an ACL's mask follows. The
  // access list exactly: the copy may have inherited the folder's default one, which the file never had.
  if (original >= 0) {
    CopyExtendedAttributes(original, fd, shown);
    KeepAccessList(original, fd, shown);
  }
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
  OpenedSource(const Ends& ends, const std::string& source, const Notice& notice)
      : in(OpenPastLeases(ends.from, O_RDONLY, source, notice)) {
    if (in.fd < 0) throw SystemFailure("open", source, errno);
    if (::fstat(in.fd, &opened) != 0) throw SystemFailure("read", source, errno);
    if (!SameFile(opened, ends.before)) throw InputError(source + " was replaced while it was being opened; run again");
  }
  Descriptor in;
  struct stat opened {};
};

// The empty working copy beside the file it replaces, locked for as long as it lives, with what that file
// was. Copies that runs stopped outright left there go; one a live run holds locked stays. Where the file
// system has no locks, none can be told stale.
Temporary MakeWorkingCopy(const Ends& ends, const OpenedSource& source, const std::string& target,
                          const ReplaceAlong& along) {
  Temporary work(ends.to, source.opened.st_mode & 07777, TemporaryRole::kWritten, true);
  TakeWhatTheFileWas(work.fd(), source.opened, ends.replacement ? source.in.fd : -1, target);
  RemoveStaleTemporariesBeside(ends.to, along);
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

// Refuses the copy when the source changed while it was read or edited: another size, time (the change
// time too, which a writer cannot set back) or file; or when the copy holds less or more than the source.
void RequireUnchanged(const Ends& ends, const OpenedSource& source, std::uint64_t copied, const std::string& shown) {
  RequireUnchangedSince(source.in.fd, ends.from, source.opened, shown);
  const auto size = static_cast<std::uint64_t>(source.opened.st_size);
  if (copied != size)
    throw std::runtime_error("cannot copy " + shown + ": the copy holds " + std::to_string(copied) + " bytes of " +
                             std::to_string(size) + "; nothing was written");
}

// Puts the working copy, and the files along with it, in place while stop signals wait; a failed rename puts
// the files along back.
void PutInPlace(Temporary& work, const Ends& ends, const std::string& target, const ReplaceAlong& along) {
  const StopSignalsHeld held;
  if (along.put) along.put();
  if (::rename(work.path().c_str(), ends.to.c_str()) == 0) {
    work.Keep();
    return;
  }
  std::string message = SystemFailure("replace", target, errno).what();
  if (along.putBack) {
    try {
      along.putBack();
    } catch (const std::exception& e) {
      message += std::string("; ") + e.what();
    }
  }
  throw std::runtime_error(message);
}

// Syncs the folder after the rename; the new file is in place whatever happens, which a failure says.
void SyncRenamed(const Ends& ends) {
  try {
    SyncFolder(Folder(ends.to));
  } catch (const std::exception& e) {
    throw NotDurable(std::string("the new file is in place, but ") + e.what() + "; it may not survive a power cut");
  }
}

}  // namespace

std::optional<FileSeen> SeeFile(const std::string& path) {
  FileSeen seen;
  if (::stat(path.c_str(), &seen.st) != 0) return std::nullopt;
  return seen;
}

void RequireAsSeen(int fd, const ReplaceAlong& along, const std::string& shown) {
  if (along.seen == nullptr) return;
  struct stat now {};
  if (::fstat(fd, &now) != 0) throw SystemFailure("read", shown, errno);
  const struct stat& seen = along.seen->st;
  if (!Unchanged(now, seen))
    throw ChangedSinceRead(shown + " changed after it was read for this tag (another run or program wrote it " +
                           "meanwhile); nothing was written");
}

void RemoveStaleTemporariesBeside(const std::string& path, const ReplaceAlong& along) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (along.stale != nullptr) {
    along.stale->RemoveOf(Folder(path), name, along.notice);
  } else {
    RemoveStaleTemporaries(Folder(path), {name}, along.notice);
  }
}

[[noreturn]] void FailInPlace(const ReplaceAlong& along) {
  const std::exception_ptr failure = std::current_exception();
  std::string notPutBack;
  if (along.putBack) {
    try {
      along.putBack();
    } catch (const std::exception& e) {
      notPutBack = e.what();
    }
  }
  if (notPutBack.empty()) std::rethrow_exception(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(e.what()) + "; " + notPutBack);
  }
}

void ReplaceSafely(const std::string& source, const std::string& target, const FileEdit& edit,
                   const ReplaceHook& afterStep, const ReplaceAlong& along) {
  const Ends ends = CheckEnds(source, target);
  const OpenedSource opened(ends, source, along.notice);
  RequireAsSeen(opened.in.fd, along, source);

  Temporary work = MakeWorkingCopy(ends, opened, target, along);
  Reached(afterStep, ReplaceStep::kTemporaryMade, work.path());

  const std::uint64_t copied = work.CopyFrom(opened.in.fd, source);
  Reached(afterStep, ReplaceStep::kCopied, work.path());

  edit(work.path());
  Reached(afterStep, ReplaceStep::kEdited, work.path());

  SyncEditedCopy(work, ends, opened, target);
  RequireUnchanged(ends, opened, copied, source);
  if (along.confirm) along.confirm();
  Reached(afterStep, ReplaceStep::kSynced, work.path());

  PutInPlace(work, ends, target, along);
  Reached(afterStep, ReplaceStep::kRenamed, ends.to);

  SyncRenamed(ends);
  Reached(afterStep, ReplaceStep::kFolderSynced, ends.to);
}

void WriteWholeFile(const std::string& target, std::string_view bytes, const ReplaceAlong& along) {
  struct stat there {};
  const bool named = ::lstat(target.c_str(), &there) == 0;
  if (!named && errno != ENOENT && errno != ENOTDIR) throw SystemFailure("read", target, errno);
  if (named && S_ISLNK(there.st_mode) && ::stat(target.c_str(), &there) != 0)
    throw InputError(target + " is a symbolic link to nothing: remove it, or point it at a file");
  // A run stopped outright between the new file's two names left the temporary one, which goes first.
  RemoveStaleTemporariesBeside(target, along);
  if (named) {
    ReplaceSafely(
        target, target,
        [&](const std::string& work) {
          const Descriptor out(::open(work.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
          if (out.fd < 0) throw SystemFailure("write", target, errno);
          for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(out.fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw SystemFailure("write", target, n < 0 ? errno : EIO);
            done += static_cast<std::size_t>(n);
          }
        },
        {}, along);
    return;
  }
  Temporary written(target, DefaultFileMode(), TemporaryRole::kWritten, true);
  written.Write(bytes.data(), bytes.size());
  written.Sync();
  {
    const StopSignalsHeld held;
    // A link to the new name fails when anything took the name meanwhile, where a rename would replace it.
    if (::link(written.path().c_str(), target.c_str()) != 0) {
      if (errno == EEXIST)
        throw std::runtime_error(target + " appeared while it was being written; nothing was written; run again");
      throw SystemFailure("create", target, errno);
    }
  }
  try {
    SyncFolder(Folder(target));
  } catch (const std::exception& e) {
    throw NotDurable(std::string("the new file is in place, but ") + e.what() + "; it may not survive a power cut");
  }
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

void EditInPlace(const std::string& path, const FileEdit& edit, const ReplaceAlong& along) {
  const std::string file = Resolved(path);
  StatRegularFile(file, path);
  RequireWritable(file, path);
  // Open for writing, past another program's lease: the edit's own opening would wait for it without a word,
  // and while this one is open no new lease can be taken.
  const Descriptor held(OpenPastLeases(file, O_RDWR, path, along.notice));
  if (held.fd < 0) throw SystemFailure("open", path, errno);
  // Runs that edit one file in place take turns: two edits at once would write into each other's boxes.
  if (const int error = WaitForExclusiveLock(held.fd); error != 0 && !KeepsNoLocks(error))
    throw SystemFailure("lock", path, error);
  RequireAsSeen(held.fd, along, path);
  if (along.put) along.put();
  try {
    edit(file);
    const Descriptor edited(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (edited.fd < 0) throw SystemFailure("open", path, errno);
    if (::fsync(edited.fd) != 0) throw SystemFailure("write", path, errno);
  } catch (...) {
    FailInPlace(along);
  }
}

}  // namespace kxmpmeta::cli
