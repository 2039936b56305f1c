#include "base/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "base/stop_signals.hpp"

namespace kxmpmeta::cli {

namespace {

// 0, or the errno value of the write that failed.
int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

[[noreturn]] void ChildMain(const ChildWork& work, int reportFd, int errorFd) {
  // A stop signal ends the child at once; the parent's handler cleans up for the parent.
  EndOnStopSignals();
  // The toolkit's own messages go to the pipe the parent reads, never to the user's terminal.
  ::dup2(errorFd, STDERR_FILENO);
  ::close(errorFd);
  const std::string report = Serialized(OutcomeOf(work));
  if (const int error = WriteAll(reportFd, report.data(), report.size()); error != 0) {
    // The parent sees no report, and takes the reason from what the child printed.
    const std::string why = std::string("cannot send its report: ") + std::strerror(error) + "\n";
    WriteAll(STDERR_FILENO, why.data(), why.size());
    ::_exit(1);
  }
  ::close(reportFd);
  // No destructors or exit handlers of the parent's objects run in the child.
  ::_exit(0);
}

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0)
      throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read() const { return fds_[0]; }
  int write() const { return fds_[1]; }
  void CloseRead() { Close(fds_[0]); }
  void CloseWrite() { Close(fds_[1]); }

 private:
  static void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

using Clock = std::chrono::steady_clock;

// Starts `work` in a child that writes to the two pipes; the parent keeps only their reading ends.
pid_t StartChild(const ChildWork& work, Pipe& report, Pipe& errors) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("cannot start a process: ") + std::strerror(errno));
  if (pid == 0) {
    report.CloseRead();
    errors.CloseRead();
    ChildMain(work, report.write(), errors.write());
  }
  report.CloseWrite();
  errors.CloseWrite();
  return pid;
}

// What the child wrote into its two pipes, and whether the time ran out before it closed them.
struct Received {
  std::string report;
  std::string printed;
  bool timedOut = false;
  int readError = 0;  // the errno value of a read of the report that failed
};

// Reads both pipes together until the child has closed them or `deadline` has passed, so a child that
// prints much never blocks on a full pipe.
Received DrainUntil(const Pipe& report, const Pipe& errors, Clock::time_point deadline) {
  Received received;
  std::string* const into[2] = {&received.report, &received.printed};
  pollfd fds[2] = {{report.read(), POLLIN, 0}, {errors.read(), POLLIN, 0}};
  for (int open = 2; open > 0;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      received.timedOut = true;
      break;
    }
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // A report cut short is no report: the child is stopped, and the reason is said.
        if (n < 0 && i == 0) {
          received.readError = errno;
          return received;
        }
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return received;
}

// Waits for the child to end, stopping it first when `stop`; returns its wait status.
int Reap(pid_t pid, bool stop) {
  if (stop) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// How the work ended, from what the child wrote and how it ended.
ChildReport ReportOf(Received received, int status, std::chrono::milliseconds limit) {
  ChildReport result;
  result.printed = std::move(received.printed);
  if (received.timedOut) {
    result.ended = OverranLimit(limit);
    result.overran = true;
    return result;
  }
  if (received.readError != 0) {
    result.ended = std::string("its report could not be read: ") + std::strerror(received.readError);
    return result;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) result.outcome = ParseOutcome(received.report);
  if (!result.outcome) result.ended = DescribeWaitStatus(status);
  result.status = status;
  return result;
}

}  // namespace

std::string PrintedWords(std::string printed) {
  while (!printed.empty() && (printed.back() == '\n' || printed.back() == ' ')) printed.pop_back();
  for (char& c : printed) {
    if (c == '\n') c = ';';
  }
  constexpr std::size_t kPrintedLimit = 300;
  if (printed.size() > kPrintedLimit) printed = printed.substr(0, kPrintedLimit) + "...";
  return printed;
}

std::string DescribeWaitStatus(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

ChildReport RunInChild(const ChildWork& work, std::chrono::milliseconds limit) {
  Pipe report;
  Pipe errors;
  const pid_t pid = StartChild(work, report, errors);
  Received received = DrainUntil(report, errors, Clock::now() + limit);
  const int status = Reap(pid, received.timedOut || received.readError != 0);
  return ReportOf(std::move(received), status, limit);
}

std::string OverranLimit(std::chrono::milliseconds limit) {
  return "time limit of " + std::to_string(limit.count() / 1000) + " s exceeded";
}

std::string RunToolkitInChild(const ChildWork& work, const std::string& crashed, std::chrono::milliseconds limit) {
  return ToolkitResult(RunInChild(work, limit), crashed);
}

std::string ToolkitResult(ChildReport report, const std::string& crashed) {
  Outcome outcome =
      report.outcome ? std::move(*report.outcome) : Outcome{OutcomeKind::kFailed, crashed + " (" + report.ended + ")"};
  if (outcome.kind == OutcomeKind::kDone) return std::move(outcome.text);
  // The toolkit's own words, as detail of our message.
  const std::string words = PrintedWords(std::move(report.printed));
  if (!words.empty()) outcome.text += " [the toolkit said: " + words + "]";
  return ResultOf(std::move(outcome));
}

}  // namespace kxmpmeta::cli
