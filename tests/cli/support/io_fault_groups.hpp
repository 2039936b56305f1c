// What the I/O fault injector (io_fault_injector.cpp, loaded with LD_PRELOAD)
// and the tests that steer it share: the groups of functions it counts, and
// the layout of the state file that holds one counter per group for the
// program and every process forked from it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string_view>

namespace kxmpmeta::faults {

/// The function groups, one counter each: a fault names a group and the number of the call in it.
inline constexpr std::string_view kGroups[] = {
    "open",    // open, openat, creat, fopen, opendir and their 64-bit and checked forms
    "read",    // read, readv
    "pread",   // pread, preadv
    "write",   // write, writev
    "pwrite",  // pwrite, pwritev
    "lseek",   // lseek
    "fsync",   // fsync, fdatasync, syncfs
    "rename",  // rename, renameat, renameat2
    "link",    // link, linkat, symlink, symlinkat
    "unlink",  // unlink, unlinkat, rmdir, remove
    "mkdir",   // mkdir, mkdirat
    "copy_file_range",
    "sendfile",
    "fallocate",  // posix_fallocate, fallocate
    "ioctl",
    "fcntl",
    "ftruncate",  // ftruncate, truncate
    "fstat",      // fstat
    "stat",       // stat, lstat, fstatat, statx
    "close",
    "mkstemp",  // mkstemp, mkostemp, mkstemps, mkostemps, mkdtemp
    "flock",
    "chmod",     // chmod, fchmod, fchmodat, chown, fchown, lchown, fchownat
    "setxattr",  // setxattr, fsetxattr, lsetxattr, removexattr and its forms
    "getxattr",  // getxattr, fgetxattr, listxattr, flistxattr and their l-forms
};

inline constexpr int kGroupCount = static_cast<int>(sizeof kGroups / sizeof kGroups[0]);

/// The index of group `name`, or -1; in a constant expression a wrong name fails to compile.
constexpr int GroupIndex(std::string_view name) {
  for (int i = 0; i < kGroupCount; ++i)
    if (kGroups[i] == name) return i;
  return -1;
}

/// The errno values a fault may return, by name.
struct ErrorName {
  std::string_view name;
  int value;
};
inline constexpr ErrorName kErrors[] = {{"EIO", EIO},     {"ENOSPC", ENOSPC}, {"EPERM", EPERM},   {"ENOMEM", ENOMEM},
                                        {"EINTR", EINTR}, {"EXDEV", EXDEV},   {"EAGAIN", EAGAIN}, {"EACCES", EACCES},
                                        {"EROFS", EROFS}, {"EDQUOT", EDQUOT}, {"EBADF", EBADF},   {"ENOLCK", ENOLCK}};

/// The errno value an action names, or 0 for the other actions (short, zero, kill, run).
constexpr int ErrorOf(std::string_view action) {
  for (const auto& e : kErrors)
    if (e.name == action) return e.value;
  return 0;
}

/// The state file, mapped shared by the program and every process forked from it.
struct FaultState {
  std::uint64_t counts[kGroupCount];
  std::int32_t program;  // the first process that mapped the file: a kill ends it too
  std::int32_t fired;    // how many of the faults happened
  char firedIn[32];      // the function the fault hit
};

/// The environment variables the injector reads.
inline constexpr const char* kStateVariable = "KXMPMETA_FAULT_STATE";  // the state file's path
/// GROUP:CALL:ACTION, ACTION one of an errno name (EIO, ENOSPC, EPERM, ENOMEM, EINTR, EXDEV, EAGAIN), short,
/// zero, kill or run; several separated by commas.
inline constexpr const char* kFaultVariable = "KXMPMETA_FAULT";
/// The shell command the action "run" runs just before the call, without the injector.
inline constexpr const char* kCommandVariable = "KXMPMETA_FAULT_COMMAND";
/// A file that gets a line "PID GROUP:CALL FUNCTION" for every call counted, to find a call's number.
inline constexpr const char* kTraceVariable = "KXMPMETA_FAULT_TRACE";
/// A file that gets a JournalRecord for every write, cut and sync of the file named by kJournalOfVariable
/// (as it is when the process starts), by any process of the run, in the order they were made.
inline constexpr const char* kJournalVariable = "KXMPMETA_FAULT_JOURNAL";
inline constexpr const char* kJournalOfVariable = "KXMPMETA_FAULT_JOURNAL_OF";

/// One record of the journal: its kind ('w' bytes written at `at`, 't' the file cut or grown to `at`, 's' a
/// sync), then `size` bytes written.
struct JournalRecord {
  char kind;
  std::uint64_t at;
  std::uint64_t size;
};

}  // namespace kxmpmeta::faults
