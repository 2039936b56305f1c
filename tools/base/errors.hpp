// How the command's failures reach its exit status: a problem with what the
// user gave is an InputError (exit 2); any other exception is a failure
// (exit 1), std::bad_alloc reported as "out of memory".
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

namespace kxmpmeta::cli {

/// Exit status of a run that did what it was asked.
inline constexpr int kExitOk = 0;
/// Exit status when the library, the component, a file or the system failed.
inline constexpr int kExitFailure = 1;
/// Exit status when the command line, the job or an input file is wrong or unsupported.
inline constexpr int kExitUsage = 2;

/// A problem with the user's input (usage, job, unsupported file): exit 2.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A sound input the command cannot do what was asked with, such as a file without room for an
/// embedded packet: exit 2. The message says why; the command that knows another way adds it.
class Declined : public InputError {
 public:
  using InputError::InputError;
};

/// A command line that asks for something impossible: exit 2, with a pointer to --help.
class UsageError : public InputError {
 public:
  using InputError::InputError;
};

/// An edit that is made, but not as surely as asked: files in place whose folder could not be synced, which may
/// not survive a power cut; a switch made whose sync or clearing failed. Exit 1; what was made stays.
class NotDurable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A file that changed between the reading an edit was made from and the edit's start, as when another run
/// tagged it meanwhile: nothing was written, and the edit may be made again from a new reading. Exit 1.
class ChangedSinceRead : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A failure of the system on a file: "cannot WHAT PATH: the system's message for `error`".
inline std::runtime_error SystemFailure(const std::string& what, const std::string& path, int error) {
  return std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(error));
}

}  // namespace kxmpmeta::cli
