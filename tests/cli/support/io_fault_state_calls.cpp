// The injector's interceptors of the calls on names, a file's state, owner,
// mode and attributes, locks and control (see io_fault_injector.cpp).
#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "io_fault_injector.hpp"

using namespace kxmpmeta::faults::injector;

extern "C" {

// names

int rename(const char* from, const char* to) {
  // The static pointer is looked up once, on the first call, with RTLD_NEXT, which finds the
  // definition after this library's own; a plain call to rename here would come back to this
  // function and never end.
  REAL(rename);
  // The call is counted before anything happens. With rename:2:EIO the first rename is made, and
  // the second returns -1 with errno EIO and leaves both names as they were. A kill makes the real
  // rename first, so the new name is in place when the program dies. Short and zero have no
  // meaning for a call without a byte count: the real call runs, though the fault is still
  // recorded as fired.
  return Plain(kRename, "rename", -1, [&] { return real(from, to); });
}
int renameat(int fromDir, const char* from, int toDir, const char* to) {
  REAL(renameat);
  // One counter serves the three forms: a rename followed by a renameat makes the latter call 2 of
  // the group. The function name passed here goes to the trace and to firedIn, which tell the
  // forms apart.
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
  // Symbolic links advance the same number as hard links, so link:1 hits a symlink if that comes
  // first.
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
  // Counted the same whether flags ask for a file or, with AT_REMOVEDIR, a directory to be
  // removed.
  return Plain(kUnlink, "unlinkat", -1, [&] { return real(dir, path, flags); });
}
int rmdir(const char* path) {
  REAL(rmdir);
  return Plain(kUnlink, "rmdir", -1, [&] { return real(path); });
}
int remove(const char* path) {
  REAL(remove);
  // One remove is one call of the group: the unlinking libc does inside it does not come back
  // through these interceptors.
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

// control

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  // The type of the third argument depends on the request, so one pointer-wide value is fetched
  // and handed on unread. It has to be fetched here because a variadic list cannot be passed
  // straight to another variadic function.
  void* argument = va_arg(args, void*);
  va_end(args);
  // The written-out type keeps the ellipsis, so the argument reaches the real function by the
  // variadic calling convention it expects.
  REAL_AS(int (*)(int, unsigned long, ...), "ioctl");
  return Plain(kIoctl, "ioctl", -1, [&] { return real(fd, request, argument); });
}
int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  REAL_AS(int (*)(int, int, ...), "fcntl");
  // Every command counts, not just locks. If F_GETFL is call 1 and F_SETLK call 2, fcntl:2:EAGAIN
  // makes the lock look held by another process.
  return Plain(kFcntl, "fcntl", -1, [&] { return real(fd, command, argument); });
}
int fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  // Looked up under its own name, since a program may be bound to either symbol, but counted with
  // fcntl so that call numbers do not depend on which one it uses.
  REAL_AS(int (*)(int, int, ...), "fcntl64");
  return Plain(kFcntl, "fcntl64", -1, [&] { return real(fd, command, argument); });
}
int flock(int fd, int operation) {
  REAL(flock);
  // Unlocking counts too: a lock and its release are calls 1 and 2.
  return Plain(kFlock, "flock", -1, [&] { return real(fd, operation); });
}

// a file's state

int fstat(int fd, struct stat* s) {
  REAL(fstat);
  // Kept apart from the stat group, so a fault on an open descriptor can be numbered without
  // counting lookups by path. An errno fault leaves the caller's structure unfilled. The journal's
  // own check of a descriptor uses the raw system call and does not count here.
  return Plain(kFstat, "fstat", -1, [&] { return real(fd, s); });
}
int fstat64(int fd, struct stat64* s) {
  REAL(fstat64);
  return Plain(kFstat, "fstat64", -1, [&] { return real(fd, s); });
}
int stat(const char* path, struct stat* s) {
  // The name stat is both a struct and a function; without the struct keyword it means the
  // function, which is what the macro needs.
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
  // With AT_EMPTY_PATH this may ask about the descriptor itself, yet it still counts as stat, not
  // fstat.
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

// owner, mode and attributes

int chmod(const char* path, mode_t mode) {
  REAL(chmod);
  // Mode and owner changes share one counter. For an fchmod followed by an fchown, chmod:2:EPERM
  // leaves the mode changed and the owner not.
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
  // Removals advance the same number as sets: after two sets, setxattr:3:EIO fails the removal and
  // the attribute stays.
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
  // Plain takes its return type from the failure value alone, so this must be an ssize_t; a bare
  // -1 would make it int and narrow the real call's size.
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
  // Listings and reads share one counter, and a call with size 0 that only asks for the length
  // counts as well. Asking for the length, listing and then reading one value are calls 1, 2 and
  // 3.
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
