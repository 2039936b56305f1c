// The injector's interceptors of the calls that open, read, write, sync and
// close files, copy them and make temporaries (see io_fault_injector.cpp).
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

// open

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  // The caller passes a mode only with flags that create a file, and reading an argument that was
  // not passed is undefined, so the helper needs the flags as well as the list.
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  REAL_AS(int (*)(const char*, int, ...), "open");
  // The mode is handed on whatever the flags are, as open ignores it when it creates nothing. The
  // -1 is what open returns on failure, and the real call sits in a lambda so that the helper
  // decides about running it.
  return Plain(kOpen, "open", -1, [&] { return real(path, flags, mode); });
}
// Programs built for large files link to the names ending in 64, which are symbols of their own in
// glibc; without these twins their calls would pass the injector by.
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
// With _FORTIFY_SOURCE, glibc's headers can turn an open without a mode into this call, so it is
// counted as an open too.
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
  // The cast gives the failure value the type that the lambda returns; a bare nullptr has a type
  // of its own. fopen needs an interceptor because the open inside libc does not come through the
  // one above.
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
// No new file is opened here, since the descriptor exists already, but the call counts as an open
// like opendir.
DIR* fdopendir(int fd) {
  REAL(fdopendir);
  return Plain(kOpen, "fdopendir", static_cast<DIR*>(nullptr), [&] { return real(fd); });
}

// read, write and their positioned forms

ssize_t read(int fd, void* buffer, size_t count) {
  REAL(read);
  // The lambda asks for n bytes, not count, so the size of the real read is the helper's to
  // choose. Using count inside would undo a shortened transfer.
  return Sized(kRead, "read", count, [&](size_t n) { return real(fd, buffer, n); });
}
ssize_t __read_chk(int fd, void* buffer, size_t count, size_t) {
  // The fortified name forwards to plain read, which takes the same arguments apart from the
  // buffer's size.
  REAL(read);
  return Sized(kRead, "__read_chk", count, [&](size_t n) { return real(fd, buffer, n); });
}
ssize_t readv(int fd, const struct iovec* parts, int n) {
  REAL(readv);
  // The size here is a number of parts, not bytes: with n = 3 and k = 1 only the first buffer is
  // filled. The result is still in bytes.
  return Sized(kRead, "readv", static_cast<size_t>(n), [&](size_t k) { return real(fd, parts, static_cast<int>(k)); });
}
ssize_t pread(int fd, void* buffer, size_t count, off_t at) {
  REAL(pread);
  // Positioned reads have a kind of their own, so they are counted apart from read. A smaller n
  // shortens the end of the range and leaves its start at the same offset.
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
  return Sized(kWrite, "write", count, [&](size_t n) {
    // The position has to be taken before the write, which moves it: 10 bytes written at offset
    // 100 leave the descriptor at 110, while the journal needs 100.
    const std::uint64_t at = JournalPosition(fd);
    const ssize_t done = real(fd, buffer, n);
    // Journalled after the real call, because only its result tells how many bytes of the buffer
    // reached the file.
    Journal('w', fd, at, buffer, done);
    return done;
  });
}
ssize_t writev(int fd, const struct iovec* parts, int n) {
  REAL(writev);
  return Sized(kWrite, "writev", static_cast<size_t>(n), [&](size_t k) {
    const ssize_t done = real(fd, parts, static_cast<int>(k));
    // The bytes are spread over several buffers, so this entry has neither data nor offset, unlike
    // the 'w' of a plain write.
    Journal('x', fd, 0, nullptr, done);
    return done;
  });
}
ssize_t pwrite(int fd, const void* buffer, size_t count, off_t at) {
  REAL(pwrite);
  return Sized(kPwrite, "pwrite", count, [&](size_t n) {
    const ssize_t done = real(fd, buffer, n, at);
    // The offset is the caller's argument, and pwrite does not move the descriptor's position, so
    // there is no need to ask for it first.
    Journal('w', fd, static_cast<std::uint64_t>(at), buffer, done);
    return done;
  });
}
ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t at) {
  REAL(pwrite64);
  return Sized(kPwrite, "pwrite64", count, [&](size_t n) {
    const ssize_t done = real(fd, buffer, n, at);
    Journal('w', fd, static_cast<std::uint64_t>(at), buffer, done);
    return done;
  });
}
ssize_t pwritev(int fd, const struct iovec* parts, int n, off_t at) {
  REAL(pwritev);
  return Sized(kPwrite, "pwritev", static_cast<size_t>(n), [&](size_t k) {
    const ssize_t done = real(fd, parts, static_cast<int>(k), at);
    Journal('x', fd, 0, nullptr, done);
    return done;
  });
}
off_t lseek(int fd, off_t offset, int whence) {
  REAL(lseek);
  // The cast makes the failure value as wide as the offset that the real call returns.
  return Plain(kLseek, "lseek", static_cast<off_t>(-1), [&] { return real(fd, offset, whence); });
}
off64_t lseek64(int fd, off64_t offset, int whence) {
  REAL(lseek64);
  return Plain(kLseek, "lseek64", static_cast<off64_t>(-1), [&] { return real(fd, offset, whence); });
}

// syncing

int fsync(int fd) {
  REAL(fsync);
  return Plain(kFsync, "fsync", -1, [&] {
    const int done = real(fd);
    // The entry follows the sync and carries its result, so a sync that failed can be told from
    // one that was done.
    Journal('s', fd, 0, nullptr, done);
    return done;
  });
}
int fdatasync(int fd) {
  REAL(fdatasync);
  // fdatasync shares its kind and its journal letter with fsync, so a run counts the two together.
  return Plain(kFsync, "fdatasync", -1, [&] {
    const int done = real(fd);
    Journal('s', fd, 0, nullptr, done);
    return done;
  });
}
int syncfs(int fd) {
  REAL(syncfs);
  return Plain(kFsync, "syncfs", -1, [&] { return real(fd); });
}

// copies and space

ssize_t copy_file_range(int in, off64_t* inAt, int out, off64_t* outAt, size_t count, unsigned int flags) {
  REAL(copy_file_range);
  // A copy may legally stop short, so it goes through the helper for sizes. The offset pointers
  // pass through untouched, and the real call moves them on by what it copied.
  return Sized(kCopyFileRange, "copy_file_range", count,
               [&](size_t n) { return real(in, inAt, out, outAt, n, flags); });
}
ssize_t sendfile(int out, int in, off_t* at, size_t count) {
  REAL(sendfile);
  // The output descriptor comes first here, the reverse of copy_file_range.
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
      return FaultError();
    case Action::kKill:
      // The space is really allocated before the program dies, so the file is left as after a
      // finished call. The result is turned into the journal's 0 or -1, as a failure here is a
      // positive number: ENOSPC, 28 on Linux, becomes -1. With no break, this case depends on
      // KillProgram not returning.
      Journal('x', fd, 0, nullptr, real(fd, at, length) == 0 ? 0 : -1);
      KillProgram();
    default: {
      const int done = real(fd, at, length);
      Journal('x', fd, 0, nullptr, done == 0 ? 0 : -1);
      return done;
    }
  }
}
int fallocate(int fd, int mode, off_t at, off_t length) {
  REAL(fallocate);
  // Unlike posix_fallocate this one returns -1 and sets errno, so the common helper fits.
  return Plain(kFallocate, "fallocate", -1, [&] {
    const int done = real(fd, mode, at, length);
    Journal('x', fd, 0, nullptr, done);
    return done;
  });
}
int ftruncate(int fd, off_t length) {
  REAL(ftruncate);
  return Plain(kFtruncate, "ftruncate", -1, [&] {
    const int done = real(fd, length);
    // The new length stands where a write's entry has its offset; no bytes go with it.
    Journal('t', fd, static_cast<std::uint64_t>(length), nullptr, done);
    return done;
  });
}
int ftruncate64(int fd, off64_t length) {
  REAL(ftruncate64);
  return Plain(kFtruncate, "ftruncate64", -1, [&] {
    const int done = real(fd, length);
    Journal('t', fd, static_cast<std::uint64_t>(length), nullptr, done);
    return done;
  });
}
int truncate(const char* path, off_t length) {
  REAL(truncate);
  // Counted with ftruncate, though it names the file by path and has no descriptor.
  return Plain(kFtruncate, "truncate", -1, [&] { return real(path, length); });
}

// closing: the descriptor is gone whatever close returns, as on Linux

int close(int fd) {
  REAL(close);
  switch (Count(kClose, "close")) {
    case Action::kError:
      // The real close comes first, so that the injected error leaks no descriptor, and errno is
      // set after it because that close may change errno itself.
      real(fd);
      errno = FaultError();
      return -1;
    case Action::kKill:
      // The descriptor is closed before the kill, so the program dies just after the call and not
      // in place of it.
      real(fd);
      KillProgram();
    default:
      return real(fd);
  }
}

// temporaries

int mkstemp(char* pattern) {
  REAL(mkstemp);
  // libc opens the temporary inside itself, not through the open above, so the family has its own
  // kind. The real call writes the chosen name into the caller's pattern.
  return Plain(kMkstemp, "mkstemp", -1, [&] { return real(pattern); });
}
int mkostemp(char* pattern, int flags) {
  REAL(mkostemp);
  return Plain(kMkstemp, "mkostemp", -1, [&] { return real(pattern, flags); });
}
int mkstemps(char* pattern, int suffix) {
  REAL(mkstemps);
  // The suffix is a length, not a text: "aXXXXXX.mp4" goes with 4.
  return Plain(kMkstemp, "mkstemps", -1, [&] { return real(pattern, suffix); });
}
int mkostemps(char* pattern, int suffix, int flags) {
  REAL(mkostemps);
  return Plain(kMkstemp, "mkostemps", -1, [&] { return real(pattern, suffix, flags); });
}
char* mkdtemp(char* pattern) {
  REAL(mkdtemp);
  // This makes a folder and returns the pattern itself, so failure is a null pointer and not -1.
  return Plain(kMkstemp, "mkdtemp", static_cast<char*>(nullptr), [&] { return real(pattern); });
}

}  // extern "C"
