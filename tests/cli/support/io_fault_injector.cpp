// An LD_PRELOAD library that counts the program's I/O calls by group and
// makes one of them fail: KXMPMETA_FAULT=GROUP:CALL:ACTION names the group
// (see io_fault_groups.hpp), the call's number in it (from 1) and what
// happens: an errno value returned, a short count, a zero return, a SIGKILL
// of the program right after the call, or a command run just before it.
//
// The counters live in a file (KXMPMETA_FAULT_STATE) mapped shared, so the
// processes the program forks (the probe child, the toolkit child) count on
// the same numbers and a fault in a child is the fault of the run. Only calls
// that go through the dynamic symbols are seen: the program's, its
// libraries', and a sanitizer's interceptors forwarding the program's calls;
// the loader, libc's own internal calls and the sanitizers' raw system calls
// are not, so a clean run counts the same every time.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "io_fault_groups.hpp"

extern char** environ;

namespace {

using namespace kxmpmeta::faults;

enum class Action { kNone, kError, kShort, kZero, kKill, kRun };

FaultState* state = nullptr;
int traceFd = -1;  // KXMPMETA_FAULT_TRACE: a line per call, for finding a call's number
// The faults of the run, GROUP:CALL:ACTION each, separated by commas.
struct PlannedFault {
  int group = -1;
  std::uint64_t call = 0;
  Action action = Action::kNone;
  int error = 0;
};
constexpr int kMostFaults = 8;
PlannedFault faults[kMostFaults];
int faultCount = 0;
thread_local int faultError = 0;  // the errno value of the fault being acted on

// Parses GROUP:CALL:ACTION; anything malformed leaves the run unfaulted, and says so.
void ReadFault(std::string_view spec) {
  const std::size_t first = spec.find(':'), second = spec.find(':', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return;
  const int group = GroupIndex(spec.substr(0, first));
  std::uint64_t call = 0;
  for (const char c : spec.substr(first + 1, second - first - 1)) {
    if (c < '0' || c > '9') return;
    call = call * 10 + static_cast<std::uint64_t>(c - '0');
  }
  const std::string_view action = spec.substr(second + 1);
  Action chosen = Action::kNone;
  int error = 0;
  if (action == "short") chosen = Action::kShort;
  if (action == "zero") chosen = Action::kZero;
  if (action == "kill") chosen = Action::kKill;
  if (action == "run") chosen = Action::kRun;
  if (const int e = ErrorOf(action); e != 0) chosen = Action::kError, error = e;
  if (group < 0 || call == 0 || chosen == Action::kNone) {
    static const char kBad[] = "io_fault_injector: malformed KXMPMETA_FAULT, no fault injected\n";
    (void)!::syscall(SYS_write, 2, kBad, sizeof kBad - 1);
    return;
  }
  if (faultCount < kMostFaults) faults[faultCount++] = {group, call, chosen, error};
}

void ReadFaults(std::string_view text) {
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find(',', at), text.size());
    ReadFault(text.substr(at, end - at));
    at = end + 1;
  }
}

// Raw system calls only: nothing here may pass through the interceptors below.
__attribute__((constructor)) void Start() {
  const char* path = ::getenv(kStateVariable);
  if (path == nullptr) return;
  const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CLOEXEC));
  if (fd < 0) return;
  void* mapped = reinterpret_cast<void*>(
      ::syscall(SYS_mmap, nullptr, sizeof(FaultState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ::syscall(SYS_close, fd);
  if (mapped == MAP_FAILED) return;
  state = static_cast<FaultState*>(mapped);
  std::int32_t none = 0;
  __atomic_compare_exchange_n(&state->program, &none, static_cast<std::int32_t>(::getpid()), false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  if (const char* planned = ::getenv(kFaultVariable)) ReadFaults(planned);
  if (const char* trace = ::getenv(kTraceVariable))
    traceFd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
}

// "PID GROUP:CALL FUNCTION\n", written whole with one system call.
void Trace(int group, std::uint64_t n, const char* function) {
  char line[128];
  const int size = ::snprintf(line, sizeof line, "%d %s:%llu %s\n", static_cast<int>(::getpid()),
                              std::string_view(kGroups[group]).data(), static_cast<unsigned long long>(n), function);
  if (size > 0) (void)!::syscall(SYS_write, traceFd, line, static_cast<std::size_t>(size));
}

// The environment without the injector, for the command of "run".
void RunCommand() {
  const char* command = ::getenv(kCommandVariable);
  if (command == nullptr) return;
  char* env[256];
  int n = 0;
  for (char** e = environ; *e != nullptr && n < 255; ++e)
    if (::strncmp(*e, "LD_PRELOAD=", 11) != 0 && ::strncmp(*e, "KXMPMETA_FAULT", 14) != 0) env[n++] = *e;
  env[n] = nullptr;
  char sh[] = "/bin/sh", c[] = "-c";
  char* argv[] = {sh, c, const_cast<char*>(command), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, env) != 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

[[noreturn]] void KillProgram() {
  if (state->program > 0) ::kill(state->program, SIGKILL);
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);
}

// Counts a call of `group`; the fault's action when this call is one to fail.
Action Count(int group, const char* function) {
  if (state == nullptr) return Action::kNone;
  const std::uint64_t n = __atomic_add_fetch(&state->counts[group], 1, __ATOMIC_SEQ_CST);
  if (traceFd >= 0) Trace(group, n, function);
  for (int i = 0; i < faultCount; ++i) {
    const PlannedFault& fault = faults[i];
    if (group != fault.group || n != fault.call) continue;
    __atomic_add_fetch(&state->fired, 1, __ATOMIC_SEQ_CST);
    ::strncpy(state->firedIn, function, sizeof state->firedIn - 1);
    if (fault.action == Action::kRun) RunCommand();
    faultError = fault.error;
    return fault.action;
  }
  return Action::kNone;
}

// A call that returns `failed` on error.
template <class R, class Call>
R Plain(int group, const char* function, R failed, Call call) {
  switch (Count(group, function)) {
    case Action::kError:
      errno = faultError;
      return failed;
    case Action::kKill:
      call();
      KillProgram();
    default:
      return call();
  }
}

// A call that moves up to `count` bytes and returns how many it moved.
template <class Call>
ssize_t Sized(int group, const char* function, std::size_t count, Call call) {
  switch (Count(group, function)) {
    case Action::kError:
      errno = faultError;
      return -1;
    case Action::kShort:
      return call(count > 1 ? count / 2 : count);
    case Action::kZero:
      return 0;
    case Action::kKill:
      call(count);
      KillProgram();
    default:
      return call(count);
  }
}

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

#define REAL(fn) static const auto real = Next<decltype(&::fn)>(#fn)
#define REAL_AS(type, name) static const auto real = Next<type>(name)

constexpr int kOpen = GroupIndex("open"), kRead = GroupIndex("read"), kPread = GroupIndex("pread"),
              kWrite = GroupIndex("write"), kPwrite = GroupIndex("pwrite"), kLseek = GroupIndex("lseek"),
              kFsync = GroupIndex("fsync"), kRename = GroupIndex("rename"), kLink = GroupIndex("link"),
              kUnlink = GroupIndex("unlink"), kMkdir = GroupIndex("mkdir"),
              kCopyFileRange = GroupIndex("copy_file_range"), kSendfile = GroupIndex("sendfile"),
              kFallocate = GroupIndex("fallocate"), kIoctl = GroupIndex("ioctl"), kFcntl = GroupIndex("fcntl"),
              kFtruncate = GroupIndex("ftruncate"), kFstat = GroupIndex("fstat"), kStat = GroupIndex("stat"),
              kClose = GroupIndex("close"), kMkstemp = GroupIndex("mkstemp"), kFlock = GroupIndex("flock"),
              kChmod = GroupIndex("chmod"), kSetxattr = GroupIndex("setxattr"), kGetxattr = GroupIndex("getxattr");

bool TakesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

mode_t ModeArgument(int flags, va_list& args) { return TakesMode(flags) ? va_arg(args, mode_t) : 0; }

}  // namespace

extern "C" {

// open

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  REAL_AS(int (*)(const char*, int, ...), "open");
  return Plain(kOpen, "open", -1, [&] { return real(path, flags, mode); });
}
int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  REAL_AS(int (*)(const char*, int, ...), "open64");
  return Plain(kOpen, "open64", -1, [&] { return real(path, flags, mode); });
}
int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  REAL_AS(int (*)(int, const char*, int, ...), "openat");
  return Plain(kOpen, "openat", -1, [&] { return real(dir, path, flags, mode); });
}
int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  REAL_AS(int (*)(int, const char*, int, ...), "openat64");
  return Plain(kOpen, "openat64", -1, [&] { return real(dir, path, flags, mode); });
}
int __open_2(const char* path, int flags) {
  REAL_AS(int (*)(const char*, int), "__open_2");
  return Plain(kOpen, "__open_2", -1, [&] { return real(path, flags); });
}
int __open64_2(const char* path, int flags) {
  REAL_AS(int (*)(const char*, int), "__open64_2");
  return Plain(kOpen, "__open64_2", -1, [&] { return real(path, flags); });
}
int __openat_2(int dir, const char* path, int flags) {
  REAL_AS(int (*)(int, const char*, int), "__openat_2");
  return Plain(kOpen, "__openat_2", -1, [&] { return real(dir, path, flags); });
}
int creat(const char* path, mode_t mode) {
  REAL(creat);
  return Plain(kOpen, "creat", -1, [&] { return real(path, mode); });
}
FILE* fopen(const char* path, const char* how) {
  REAL(fopen);
  return Plain(kOpen, "fopen", static_cast<FILE*>(nullptr), [&] { return real(path, how); });
}
FILE* fopen64(const char* path, const char* how) {
  REAL(fopen64);
  return Plain(kOpen, "fopen64", static_cast<FILE*>(nullptr), [&] { return real(path, how); });
}
DIR* opendir(const char* path) {
  REAL(opendir);
  return Plain(kOpen, "opendir", static_cast<DIR*>(nullptr), [&] { return real(path); });
}
DIR* fdopendir(int fd) {
  REAL(fdopendir);
  return Plain(kOpen, "fdopendir", static_cast<DIR*>(nullptr), [&] { return real(fd); });
}

// read, write and their positioned forms

ssize_t read(int fd, void* buffer, size_t count) {
  REAL(read);
  return Sized(kRead, "read", count, [&](size_t n) { return real(fd, buffer, n); });
}
ssize_t __read_chk(int fd, void* buffer, size_t count, size_t) {
  REAL(read);
  return Sized(kRead, "__read_chk", count, [&](size_t n) { return real(fd, buffer, n); });
}
ssize_t readv(int fd, const struct iovec* parts, int n) {
  REAL(readv);
  return Sized(kRead, "readv", static_cast<size_t>(n), [&](size_t k) { return real(fd, parts, static_cast<int>(k)); });
}
ssize_t pread(int fd, void* buffer, size_t count, off_t at) {
  REAL(pread);
  return Sized(kPread, "pread", count, [&](size_t n) { return real(fd, buffer, n, at); });
}
ssize_t pread64(int fd, void* buffer, size_t count, off64_t at) {
  REAL(pread64);
  return Sized(kPread, "pread64", count, [&](size_t n) { return real(fd, buffer, n, at); });
}
ssize_t __pread64_chk(int fd, void* buffer, size_t count, off64_t at, size_t) {
  REAL(pread64);
  return Sized(kPread, "__pread64_chk", count, [&](size_t n) { return real(fd, buffer, n, at); });
}
ssize_t preadv(int fd, const struct iovec* parts, int n, off_t at) {
  REAL(preadv);
  return Sized(kPread, "preadv", static_cast<size_t>(n),
               [&](size_t k) { return real(fd, parts, static_cast<int>(k), at); });
}
ssize_t write(int fd, const void* buffer, size_t count) {
  REAL(write);
  return Sized(kWrite, "write", count, [&](size_t n) { return real(fd, buffer, n); });
}
ssize_t writev(int fd, const struct iovec* parts, int n) {
  REAL(writev);
  return Sized(kWrite, "writev", static_cast<size_t>(n),
               [&](size_t k) { return real(fd, parts, static_cast<int>(k)); });
}
ssize_t pwrite(int fd, const void* buffer, size_t count, off_t at) {
  REAL(pwrite);
  return Sized(kPwrite, "pwrite", count, [&](size_t n) { return real(fd, buffer, n, at); });
}
ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t at) {
  REAL(pwrite64);
  return Sized(kPwrite, "pwrite64", count, [&](size_t n) { return real(fd, buffer, n, at); });
}
ssize_t pwritev(int fd, const struct iovec* parts, int n, off_t at) {
  REAL(pwritev);
  return Sized(kPwrite, "pwritev", static_cast<size_t>(n),
               [&](size_t k) { return real(fd, parts, static_cast<int>(k), at); });
}
off_t lseek(int fd, off_t offset, int whence) {
  REAL(lseek);
  return Plain(kLseek, "lseek", static_cast<off_t>(-1), [&] { return real(fd, offset, whence); });
}
off64_t lseek64(int fd, off64_t offset, int whence) {
  REAL(lseek64);
  return Plain(kLseek, "lseek64", static_cast<off64_t>(-1), [&] { return real(fd, offset, whence); });
}

// syncing

int fsync(int fd) {
  REAL(fsync);
  return Plain(kFsync, "fsync", -1, [&] { return real(fd); });
}
int fdatasync(int fd) {
  REAL(fdatasync);
  return Plain(kFsync, "fdatasync", -1, [&] { return real(fd); });
}
int syncfs(int fd) {
  REAL(syncfs);
  return Plain(kFsync, "syncfs", -1, [&] { return real(fd); });
}

// names

int rename(const char* from, const char* to) {
  REAL(rename);
  return Plain(kRename, "rename", -1, [&] { return real(from, to); });
}
int renameat(int fromDir, const char* from, int toDir, const char* to) {
  REAL(renameat);
  return Plain(kRename, "renameat", -1, [&] { return real(fromDir, from, toDir, to); });
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  REAL(renameat2);
  return Plain(kRename, "renameat2", -1, [&] { return real(fromDir, from, toDir, to, flags); });
}
int link(const char* from, const char* to) {
  REAL(link);
  return Plain(kLink, "link", -1, [&] { return real(from, to); });
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  REAL(linkat);
  return Plain(kLink, "linkat", -1, [&] { return real(fromDir, from, toDir, to, flags); });
}
int symlink(const char* target, const char* path) {
  REAL(symlink);
  return Plain(kLink, "symlink", -1, [&] { return real(target, path); });
}
int symlinkat(const char* target, int dir, const char* path) {
  REAL(symlinkat);
  return Plain(kLink, "symlinkat", -1, [&] { return real(target, dir, path); });
}
int unlink(const char* path) {
  REAL(unlink);
  return Plain(kUnlink, "unlink", -1, [&] { return real(path); });
}
int unlinkat(int dir, const char* path, int flags) {
  REAL(unlinkat);
  return Plain(kUnlink, "unlinkat", -1, [&] { return real(dir, path, flags); });
}
int rmdir(const char* path) {
  REAL(rmdir);
  return Plain(kUnlink, "rmdir", -1, [&] { return real(path); });
}
int remove(const char* path) {
  REAL(remove);
  return Plain(kUnlink, "remove", -1, [&] { return real(path); });
}
int mkdir(const char* path, mode_t mode) {
  REAL(mkdir);
  return Plain(kMkdir, "mkdir", -1, [&] { return real(path, mode); });
}
int mkdirat(int dir, const char* path, mode_t mode) {
  REAL(mkdirat);
  return Plain(kMkdir, "mkdirat", -1, [&] { return real(dir, path, mode); });
}

// copies and space

ssize_t copy_file_range(int in, off64_t* inAt, int out, off64_t* outAt, size_t count, unsigned int flags) {
  REAL(copy_file_range);
  return Sized(kCopyFileRange, "copy_file_range", count,
               [&](size_t n) { return real(in, inAt, out, outAt, n, flags); });
}
ssize_t sendfile(int out, int in, off_t* at, size_t count) {
  REAL(sendfile);
  return Sized(kSendfile, "sendfile", count, [&](size_t n) { return real(out, in, at, n); });
}
ssize_t sendfile64(int out, int in, off64_t* at, size_t count) {
  REAL(sendfile64);
  return Sized(kSendfile, "sendfile64", count, [&](size_t n) { return real(out, in, at, n); });
}
int posix_fallocate(int fd, off_t at, off_t length) {
  REAL(posix_fallocate);
  // posix_fallocate returns the error rather than setting errno.
  switch (Count(kFallocate, "posix_fallocate")) {
    case Action::kError:
      return faultError;
    case Action::kKill:
      real(fd, at, length);
      KillProgram();
    default:
      return real(fd, at, length);
  }
}
int fallocate(int fd, int mode, off_t at, off_t length) {
  REAL(fallocate);
  return Plain(kFallocate, "fallocate", -1, [&] { return real(fd, mode, at, length); });
}
int ftruncate(int fd, off_t length) {
  REAL(ftruncate);
  return Plain(kFtruncate, "ftruncate", -1, [&] { return real(fd, length); });
}
int ftruncate64(int fd, off64_t length) {
  REAL(ftruncate64);
  return Plain(kFtruncate, "ftruncate64", -1, [&] { return real(fd, length); });
}
int truncate(const char* path, off_t length) {
  REAL(truncate);
  return Plain(kFtruncate, "truncate", -1, [&] { return real(path, length); });
}

// control

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  REAL_AS(int (*)(int, unsigned long, ...), "ioctl");
  return Plain(kIoctl, "ioctl", -1, [&] { return real(fd, request, argument); });
}
int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  REAL_AS(int (*)(int, int, ...), "fcntl");
  return Plain(kFcntl, "fcntl", -1, [&] { return real(fd, command, argument); });
}
int fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  REAL_AS(int (*)(int, int, ...), "fcntl64");
  return Plain(kFcntl, "fcntl64", -1, [&] { return real(fd, command, argument); });
}
int flock(int fd, int operation) {
  REAL(flock);
  return Plain(kFlock, "flock", -1, [&] { return real(fd, operation); });
}

// a file's state

int fstat(int fd, struct stat* s) {
  REAL(fstat);
  return Plain(kFstat, "fstat", -1, [&] { return real(fd, s); });
}
int fstat64(int fd, struct stat64* s) {
  REAL(fstat64);
  return Plain(kFstat, "fstat64", -1, [&] { return real(fd, s); });
}
int stat(const char* path, struct stat* s) {
  REAL(stat);
  return Plain(kStat, "stat", -1, [&] { return real(path, s); });
}
int stat64(const char* path, struct stat64* s) {
  REAL(stat64);
  return Plain(kStat, "stat64", -1, [&] { return real(path, s); });
}
int lstat(const char* path, struct stat* s) {
  REAL(lstat);
  return Plain(kStat, "lstat", -1, [&] { return real(path, s); });
}
int lstat64(const char* path, struct stat64* s) {
  REAL(lstat64);
  return Plain(kStat, "lstat64", -1, [&] { return real(path, s); });
}
int fstatat(int dir, const char* path, struct stat* s, int flags) {
  REAL(fstatat);
  return Plain(kStat, "fstatat", -1, [&] { return real(dir, path, s, flags); });
}
int fstatat64(int dir, const char* path, struct stat64* s, int flags) {
  REAL(fstatat64);
  return Plain(kStat, "fstatat64", -1, [&] { return real(dir, path, s, flags); });
}
int statx(int dir, const char* path, int flags, unsigned int mask, struct statx* s) {
  REAL(statx);
  return Plain(kStat, "statx", -1, [&] { return real(dir, path, flags, mask, s); });
}

// closing: the descriptor is gone whatever close returns, as on Linux

int close(int fd) {
  REAL(close);
  switch (Count(kClose, "close")) {
    case Action::kError:
      real(fd);
      errno = faultError;
      return -1;
    case Action::kKill:
      real(fd);
      KillProgram();
    default:
      return real(fd);
  }
}

// temporaries

int mkstemp(char* pattern) {
  REAL(mkstemp);
  return Plain(kMkstemp, "mkstemp", -1, [&] { return real(pattern); });
}
int mkostemp(char* pattern, int flags) {
  REAL(mkostemp);
  return Plain(kMkstemp, "mkostemp", -1, [&] { return real(pattern, flags); });
}
int mkstemps(char* pattern, int suffix) {
  REAL(mkstemps);
  return Plain(kMkstemp, "mkstemps", -1, [&] { return real(pattern, suffix); });
}
int mkostemps(char* pattern, int suffix, int flags) {
  REAL(mkostemps);
  return Plain(kMkstemp, "mkostemps", -1, [&] { return real(pattern, suffix, flags); });
}
char* mkdtemp(char* pattern) {
  REAL(mkdtemp);
  return Plain(kMkstemp, "mkdtemp", static_cast<char*>(nullptr), [&] { return real(pattern); });
}

// owner, mode and attributes

int chmod(const char* path, mode_t mode) {
  REAL(chmod);
  return Plain(kChmod, "chmod", -1, [&] { return real(path, mode); });
}
int fchmod(int fd, mode_t mode) {
  REAL(fchmod);
  return Plain(kChmod, "fchmod", -1, [&] { return real(fd, mode); });
}
int fchmodat(int dir, const char* path, mode_t mode, int flags) {
  REAL(fchmodat);
  return Plain(kChmod, "fchmodat", -1, [&] { return real(dir, path, mode, flags); });
}
int chown(const char* path, uid_t user, gid_t group) {
  REAL(chown);
  return Plain(kChmod, "chown", -1, [&] { return real(path, user, group); });
}
int fchown(int fd, uid_t user, gid_t group) {
  REAL(fchown);
  return Plain(kChmod, "fchown", -1, [&] { return real(fd, user, group); });
}
int lchown(const char* path, uid_t user, gid_t group) {
  REAL(lchown);
  return Plain(kChmod, "lchown", -1, [&] { return real(path, user, group); });
}
int fchownat(int dir, const char* path, uid_t user, gid_t group, int flags) {
  REAL(fchownat);
  return Plain(kChmod, "fchownat", -1, [&] { return real(dir, path, user, group, flags); });
}
int setxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  REAL(setxattr);
  return Plain(kSetxattr, "setxattr", -1, [&] { return real(path, name, value, size, flags); });
}
int lsetxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  REAL(lsetxattr);
  return Plain(kSetxattr, "lsetxattr", -1, [&] { return real(path, name, value, size, flags); });
}
int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  REAL(fsetxattr);
  return Plain(kSetxattr, "fsetxattr", -1, [&] { return real(fd, name, value, size, flags); });
}
int removexattr(const char* path, const char* name) {
  REAL(removexattr);
  return Plain(kSetxattr, "removexattr", -1, [&] { return real(path, name); });
}
int lremovexattr(const char* path, const char* name) {
  REAL(lremovexattr);
  return Plain(kSetxattr, "lremovexattr", -1, [&] { return real(path, name); });
}
int fremovexattr(int fd, const char* name) {
  REAL(fremovexattr);
  return Plain(kSetxattr, "fremovexattr", -1, [&] { return real(fd, name); });
}
ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
  REAL(getxattr);
  return Plain(kGetxattr, "getxattr", ssize_t{-1}, [&] { return real(path, name, value, size); });
}
ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) {
  REAL(lgetxattr);
  return Plain(kGetxattr, "lgetxattr", ssize_t{-1}, [&] { return real(path, name, value, size); });
}
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  REAL(fgetxattr);
  return Plain(kGetxattr, "fgetxattr", ssize_t{-1}, [&] { return real(fd, name, value, size); });
}
ssize_t listxattr(const char* path, char* names, size_t size) {
  REAL(listxattr);
  return Plain(kGetxattr, "listxattr", ssize_t{-1}, [&] { return real(path, names, size); });
}
ssize_t llistxattr(const char* path, char* names, size_t size) {
  REAL(llistxattr);
  return Plain(kGetxattr, "llistxattr", ssize_t{-1}, [&] { return real(path, names, size); });
}
ssize_t flistxattr(int fd, char* names, size_t size) {
  REAL(flistxattr);
  return Plain(kGetxattr, "flistxattr", ssize_t{-1}, [&] { return real(fd, names, size); });
}

}  // extern "C"
