// Runs a program as a user would, for the command's end-to-end tests.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kxmpmeta::program {

/// What a run left: its exit status (128 + signal when killed) and its two output streams.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

/// The whole content of a file, or empty if it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

/// The text of the file between the line `begin` and the next `end` (the README's generated tables);
/// throws std::runtime_error when the file has no such part.
std::string PartBetween(const std::filesystem::path& path, const std::string& begin, const std::string& end);

/// Replaces the file's content with `text`.
void WriteFile(const std::filesystem::path& path, const std::string& text);

/// A new folder under the system's temporary folder, removed with all it holds when this goes.
class ScratchFolder {
 public:
  /// Makes PREFIX-XXXXXX; throws std::runtime_error when it cannot.
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// A small file system (tmpfs) mounted on an existing folder while this lives, for the tests of a full disk;
/// mounting takes root, so a test skips itself when mounted() is false.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::filesystem::path& folder, const std::string& size);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

/// Runs `program` with `args`, the environment plus `env` ("NAME=value"), and `input` on standard input;
/// `scratch` holds the files that carry the streams.
Outcome Execute(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& scratch,
                const std::vector<std::string>& env = {}, const std::string& input = "");

/// A run of a program that Start started, going on meanwhile.
class Run {
 public:
  Run(pid_t pid, std::filesystem::path scratch) : pid_(pid), scratch_(std::move(scratch)) {}
  pid_t pid() const { return pid_; }
  /// Waits until the run stops itself (SIGSTOP; see tools/base/test_stop.hpp) and returns true, or false when it
  /// ended first.
  bool AwaitStop();
  /// Waits for the run to end (sending it SIGCONT first, in case it stopped) and returns what it left.
  Outcome Finish();

 private:
  pid_t pid_;
  std::filesystem::path scratch_;
  std::optional<int> status_;
};

/// Starts what Execute runs and returns at once; its streams go to files in `scratch`, which no other run may use
/// meanwhile.
Run Start(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& scratch,
          const std::vector<std::string>& env = {}, const std::string& input = "");

}  // namespace kxmpmeta::program
