/*
 * Runs child programs for tests and gives them temporary folders, small file systems and file
 * helpers. Start writes the input to a file, forks, and points the child's three streams at files
 * in the scratch folder. Finish reaps the child and only then reads the output files back; Execute
 * is the two in a row. AwaitStop may come between them, and the exit status it may collect is kept
 * for Finish, since a child can be reaped only once.
 */
#include "program.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kxmpmeta::program {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string PartBetween(const std::filesystem::path& path, const std::string& begin, const std::string& end) {
  const std::string text = ReadFile(path);
  const auto from = text.find(begin + "\n");
  // A missing `begin` leaves npos in `to` as well, so the one check below covers both markers.
  const auto to = from == std::string::npos ? from : text.find(end, from);
  if (to == std::string::npos)
    throw std::runtime_error(path.string() + " has no part between " + begin + " and " + end);
  // For "A\nx\nB" between "A" and "B", from is 0 and to is 4, so this takes 2 characters from
  // offset 2: "x\n".
  return text.substr(from + begin.size() + 1, to - from - begin.size() - 1);
}

void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

ScratchFolder::ScratchFolder(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so the pattern must be writable and afterwards holds the
  // real name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder like " + pattern);
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  // The error_code overload reports failure without a filesystem_error, which must not leave a
  // destructor.
  fs::remove_all(path_, ec);
}

SmallFileSystem::SmallFileSystem(const fs::path& folder, const std::string& size) : folder_(folder) {
  mounted_ = ::geteuid() == 0 && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
  // MNT_DETACH takes the mount out of the tree even while something still uses it.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

Outcome Execute(const std::string& program, const std::vector<std::string>& args, const fs::path& scratch,
                const std::vector<std::string>& env, const std::string& input) {
  return Start(program, args, scratch, env, input).Finish();
}

bool Run::AwaitStop() {
  int status = 0;
  // WUNTRACED makes waitpid return for a stopped child too, not just an ended one.
  while (::waitpid(pid_, &status, WUNTRACED) < 0 && errno == EINTR) {
  }
  if (WIFSTOPPED(status)) return true;
  status_ = status;
  return false;
}

Outcome Run::Finish() {
  if (!status_) {
    ::kill(pid_, SIGCONT);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
  }
  Outcome run;
  // A child killed by SIGKILL (9) gives 137, as a shell reports it.
  run.code = WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  run.out = ReadFile(scratch_ / "stdout");
  run.err = ReadFile(scratch_ / "stderr");
  return run;
}

Run Start(const std::string& program, const std::vector<std::string>& args, const fs::path& scratch,
          const std::vector<std::string>& env, const std::string& input) {
  const fs::path out = scratch / "stdout", err = scratch / "stderr", in = scratch / "stdin";
  WriteFile(in, input);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int i = ::open(in.c_str(), O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(i, 0), ::dup2(o, 1), ::dup2(e, 2);
    // putenv keeps the pointer itself, so the strings must live until execv replaces the process.
    for (const auto& assignment : env) ::putenv(const_cast<char*>(assignment.c_str()));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return Run(pid, scratch);
}

}  // namespace kxmpmeta::program
