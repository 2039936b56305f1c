/*
 * Sorts what may be wrong with a path: a missing file, a folder or another special file is an
 * InputError, any other failure of stat a system failure. StatRegularFile passes the mode it finds
 * to RequireRegularFile, which also serves callers that already have one.
 */
#include "base/regular_file.hpp"

#include <cerrno>

#include "base/errors.hpp"

namespace kxmpmeta::cli {

namespace {

InputError NotRegular(const std::string& subject, const char* why) {
  return InputError(subject.empty() ? std::string(why) : subject + ": " + why);
}

}  // namespace

void RequireRegularFile(mode_t mode, const std::string& subject) {
  if (S_ISDIR(mode)) throw NotRegular(subject, "is a folder, not a regular file");
  if (!S_ISREG(mode)) throw NotRegular(subject, "not a regular file");
}

struct stat StatRegularFile(const std::string& path, const std::string& subject) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) {
    // ENOTDIR means that a part of the path before its last name is no folder, so nothing can be
    // there either.
    if (errno == ENOENT || errno == ENOTDIR) throw NotRegular(subject, "no such file");
    throw SystemFailure("open", subject.empty() ? "the file" : subject, errno);
  }
  RequireRegularFile(s.st_mode, subject);
  return s;
}

}  // namespace kxmpmeta::cli
