#include "files/temporaries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/stop_signals.hpp"
#include "files/locks.hpp"

namespace kxmpmeta::cli {

namespace {

// The paths a stop signal removes. A slot is claimed (kFilling), its path
// and process copied, then armed; the handler reads armed slots only, and
// only its own process's: a child forked while a slot was armed must not
// remove its parent's files. Enough for every file one run writes at once,
// with room to spare.
enum SlotState : int { kFree, kFilling, kArmed };
struct Slot {
  std::atomic<int> state{kFree};
  pid_t owner;
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the stop handler reads the slots' states");
constexpr int kSlots = 32;
Slot slots[kSlots];

extern "C" void OnStop(int signal) {
  const pid_t self = ::getpid();
  for (auto& slot : slots)
    if (slot.state.load(std::memory_order_acquire) == kArmed && slot.owner == self) ::unlink(slot.path);
  ::_exit(128 + signal);
}

sigset_t StopSignalSet() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int signal : kStopSignals) ::sigaddset(&set, signal);
  return set;
}

void CatchStopSignals() {
  static const bool installed = [] {
    for (const int signal : kStopSignals) {
      struct sigaction previous {};
      ::sigaction(signal, nullptr, &previous);
      // A signal the caller ignores (nohup, a job in the background) stays ignored.
      if (previous.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = OnStop;
      action.sa_mask = StopSignalSet();
      ::sigaction(signal, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

int Arm(const std::string& path) {
  CatchStopSignals();
  if (path.size() >= PATH_MAX) throw std::runtime_error("the path " + path + " is too long");
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
    slots[i].owner = ::getpid();
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].state.store(kArmed, std::memory_order_release);
    return i;
  }
  throw std::runtime_error("too many temporary files open at once");
}

}  // namespace

RemovedOnStop::RemovedOnStop(const std::string& path) : slot_(Arm(path)) {}

RemovedOnStop& RemovedOnStop::operator=(RemovedOnStop&& other) noexcept {
  if (this != &other) {
    Forget();
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

void RemovedOnStop::Forget() noexcept {
  if (slot_ >= 0) slots[slot_].state.store(kFree, std::memory_order_release);
  slot_ = -1;
}

namespace {

constexpr std::size_t kRandom = 6;  // mkstemp's XXXXXX

// The last part of a temporary's name, after its letters.
std::string_view SuffixOf(TemporaryRole role) { return role == TemporaryRole::kWritten ? ".tmp" : ".old"; }

// "." + the part of `fileName` a temporary's name keeps + "." + the mark: all of the name, unless the whole
// would pass NAME_MAX with the letters and the suffix.
std::string TemporaryPrefix(const std::string& fileName) {
  const std::size_t rest = 2 + kTemporaryMark.size() + kRandom + SuffixOf(TemporaryRole::kWritten).size();
  std::size_t kept = fileName.size();
  if (rest < NAME_MAX && kept > NAME_MAX - rest) {
    kept = NAME_MAX - rest;
    while (kept > 0 && (static_cast<unsigned char>(fileName[kept]) & 0xC0) == 0x80) --kept;
  }
  return "." + fileName.substr(0, kept) + "." + std::string(kTemporaryMark);
}

std::string FolderOf(const std::string& target) {
  const std::filesystem::path where(target);
  return where.has_parent_path() ? where.parent_path().string() : ".";
}

}  // namespace

std::string TemporaryPathFor(const std::string& target, std::string_view letters, TemporaryRole role) {
  const std::string name = TemporaryPrefix(std::filesystem::path(target).filename().string()) + std::string(letters) +
                           std::string(SuffixOf(role));
  return (std::filesystem::path(FolderOf(target)) / name).string();
}

namespace {

// The length of what follows the file's name in a temporary's: ".", the mark, the letters, the suffix.
constexpr std::size_t kTail = 1 + kTemporaryMark.size() + kRandom + 4;

// The part of a file's name that `entry`, if it is a temporary of `role`, keeps (all of it, or its start).
std::optional<std::string> KeptFileName(const std::string& entry, TemporaryRole role) {
  const std::string_view suffix = SuffixOf(role);
  if (entry.size() <= 1 + kTail || entry[0] != '.' ||
      entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::nullopt;
  const std::size_t mark = entry.size() - kTail;
  if (entry[mark] != '.' || entry.compare(mark + 1, kTemporaryMark.size(), kTemporaryMark) != 0) return std::nullopt;
  for (std::size_t i = mark + 1 + kTemporaryMark.size(); i < entry.size() - suffix.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(entry[i]))) return std::nullopt;
  return entry.substr(1, mark - 1);
}

}  // namespace

bool IsTemporaryName(const std::string& entry, TemporaryRole role) { return KeptFileName(entry, role).has_value(); }

bool IsTemporaryNameOf(const std::string& entry, const std::string& fileName, TemporaryRole role) {
  const std::optional<std::string> kept = KeptFileName(entry, role);
  return kept && "." + *kept + "." + std::string(kTemporaryMark) == TemporaryPrefix(fileName);
}

namespace {

// Removes the entry `name` of the folder open at `at` when it is a regular file of this user that no process
// holds a flock on, and tells `notice`. A live run holds a lock on each of its own from before the name is
// known to be its, taking one and then finding its name gone, and making another (see Temporary): an
// unlocked one is a stopped run's.
void RemoveIfStale(int at, const std::string& dir, const std::string& name, const Notice& notice) {
  struct stat s {};
  if (::fstatat(at, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISREG(s.st_mode) || s.st_uid != ::geteuid()) return;
  const int fd = ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  const bool removed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(at, name.c_str(), 0) == 0;
  ::close(fd);
  if (removed && notice)
    notice("removed " + (std::filesystem::path(dir) / name).string() + ", left by an earlier run that was stopped");
}

// The entries of `dir` that have the form of written temporaries, or nothing when it cannot be read.
std::optional<std::vector<std::string>> TemporariesIn(const std::string& dir) {
  DIR* folder = ::opendir(dir.c_str());
  if (!folder) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder))
    if (IsTemporaryName(entry->d_name, TemporaryRole::kWritten)) names.emplace_back(entry->d_name);
  ::closedir(folder);
  return names;
}

}  // namespace

void RemoveStaleTemporaries(const std::string& dir, const std::vector<std::string>& fileNames, const Notice& notice) {
  const std::optional<std::vector<std::string>> names = TemporariesIn(dir);
  if (!names) return;
  const int at = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return;
  for (const std::string& name : *names) {
    bool ours = fileNames.empty();
    for (const auto& fileName : fileNames) ours = ours || IsTemporaryNameOf(name, fileName, TemporaryRole::kWritten);
    if (ours) RemoveIfStale(at, dir, name, notice);
  }
  ::close(at);
}

void StaleTemporaries::RemoveOf(const std::string& dir, const std::string& fileName, const Notice& notice) {
  const int at = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return;
  struct stat folder {};
  if (::fstat(at, &folder) == 0) {
    const auto key = std::make_pair(folder.st_dev, folder.st_ino);
    auto it = found_.find(key);
    if (it == found_.end()) {
      std::optional<std::vector<std::string>> names = TemporariesIn(dir);
      if (names) it = found_.emplace(key, std::move(*names)).first;
    }
    if (it != found_.end()) {
      std::vector<std::string>& names = it->second;
      std::erase_if(names, [&](const std::string& name) {
        if (!IsTemporaryNameOf(name, fileName, TemporaryRole::kWritten)) return false;
        RemoveIfStale(at, dir, name, notice);
        return true;
      });
    }
  }
  ::close(at);
}

mode_t DefaultFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

void SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw SystemFailure("open the folder", dir, errno);
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  // Some file systems keep no separate folder data to sync and say so with EINVAL.
  if (synced != 0 && error != EINVAL) throw SystemFailure("sync the folder", dir, error);
}

Temporary::Temporary(const std::string& target, mode_t mode, TemporaryRole role, bool locked) {
  // A lock taken on a file another run removed meanwhile (it found the name unlocked) holds nothing: the
  // name is made afresh.
  for (int attempt = 0;; ++attempt) {
    path_ = TemporaryPathFor(target, "XXXXXX", role);  // mkostemps's letters
    {
      // No signal between the file's creation and its slot: it would be left behind.
      const StopSignalsHeld held;
      fd_ = ::mkostemps(path_.data(), static_cast<int>(SuffixOf(role).size()), O_CLOEXEC);
      if (fd_ < 0) {
        const int error = errno;
        path_.clear();
        throw SystemFailure("create a temporary file in", FolderOf(target), error);
      }
      try {
        registration_ = RemovedOnStop(path_);
      } catch (...) {
        Remove();
        throw;
      }
    }
    if (!locked) break;
    if (const int error = WaitForExclusiveLock(fd_); error != 0) {
      if (KeepsNoLocks(error)) break;
      Remove();
      throw SystemFailure("lock", path_, error);
    }
    struct stat held {
    }, named{};
    if (::fstat(fd_, &held) != 0 || (::lstat(path_.c_str(), &named) != 0 && errno != ENOENT)) {
      const int error = errno;
      Remove();
      throw SystemFailure("create a temporary file in", FolderOf(target), error);
    }
    if (named.st_nlink > 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) break;
    Keep();  // the name is gone, or another file's: nothing here is ours to remove
    if (attempt == 10) throw std::runtime_error("cannot keep a temporary file in " + FolderOf(target));
  }
  if (::fchmod(fd_, mode) != 0) {
    const int error = errno;
    Remove();
    throw SystemFailure("set the mode of", path_, error);
  }
}

Temporary::~Temporary() { Remove(); }

Temporary::Temporary(Temporary&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      fd_(std::exchange(other.fd_, -1)),
      registration_(std::move(other.registration_)) {}

Temporary& Temporary::operator=(Temporary&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
    registration_ = std::move(other.registration_);
  }
  return *this;
}

void Temporary::Write(const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw SystemFailure("write", path_, n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
}

std::uint64_t Temporary::CopyFrom(int from, const std::string& shown) {
  if (::ioctl(fd_, FICLONE, from) == 0) {
    struct stat s {};
    if (::fstat(fd_, &s) != 0) throw SystemFailure("copy", shown, errno);
    return static_cast<std::uint64_t>(s.st_size);
  }
  struct stat source {};
  if (::fstat(from, &source) != 0) throw SystemFailure("read", shown, errno);
  const auto size = static_cast<std::uint64_t>(source.st_size);
  // The kernel's copy, carried on by reads and writes from where it stops: some file systems end it early
  // with a count of 0, and the files' offsets are where it left them.
  std::uint64_t done = 0;
  while (done < size) {
    const ssize_t n = ::copy_file_range(from, nullptr, fd_, nullptr, std::min<std::uint64_t>(size - done, 1u << 30), 0);
    if (n > 0) {
      done += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const bool unsupported = errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
    if (n < 0 && !unsupported) throw SystemFailure("copy " + shown + " to", path_, errno);
    break;
  }
  // Left as it comes: the read that finds the end at once, after a whole kernel copy, touches none of it.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kPiece);
  for (;;) {
    const ssize_t n = ::read(from, buffer.get(), kPiece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SystemFailure("read", shown, errno);
    if (n == 0) return done;
    Write(buffer.get(), static_cast<std::size_t>(n));
    done += static_cast<std::uint64_t>(n);
  }
}

void Temporary::Sync() {
  if (::fsync(fd_) != 0) throw SystemFailure("write", path_, errno);
}

void Temporary::Keep() {
  registration_.Forget();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

void Temporary::Remove() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
  registration_.Forget();
}

StopSignalsHeld::StopSignalsHeld() {
  const sigset_t stop = StopSignalSet();
  restore_ = ::pthread_sigmask(SIG_BLOCK, &stop, &saved_) == 0;
}

StopSignalsHeld::~StopSignalsHeld() {
  if (restore_) ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace kxmpmeta::cli
