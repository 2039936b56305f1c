// What the injector's interceptors (io_fault_data_calls.cpp,
// io_fault_state_calls.cpp) share with its core (io_fault_injector.cpp): the
// count of a call, and what a faulted call does in place of its work.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "io_fault_groups.hpp"

namespace kxmpmeta::faults::injector {

/// What happens at a call.
enum class Action { kNone, kError, kShort, kZero, kKill, kRun };

/// Counts a call of `group`, made in `function`; the fault's action when this call is one to fail (a
/// command to run has run by then).
Action Count(int group, const char* function);

/// The errno value of the fault acted on last in this thread.
int FaultError();

/// Ends the program, and this process when it is another, with SIGKILL.
[[noreturn]] void KillProgram();

/// Records in the journal (kJournalVariable) a write ('w', `done` bytes of `bytes` at `at`), a cut or growth
/// ('t' to `at`), a sync ('s') or a change it cannot replay ('x') of `fd` that succeeded (`done` not negative),
/// when `fd` is the journaled file.
void Journal(char kind, int fd, std::uint64_t at, const void* bytes, long done);

/// Where `fd` writes next, for the journal of a write that does not say; 0 when there is no journal.
std::uint64_t JournalPosition(int fd);

// A call that returns `failed` on error.
template <class R, class Call>
R Plain(int group, const char* function, R failed, Call call) {
  switch (Count(group, function)) {
    case Action::kError:
      errno = FaultError();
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
      errno = FaultError();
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

inline bool TakesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

inline mode_t ModeArgument(int flags, va_list& args) { return TakesMode(flags) ? va_arg(args, mode_t) : 0; }

}  // namespace kxmpmeta::faults::injector
