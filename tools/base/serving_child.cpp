#include "base/serving_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "base/messages.hpp"
#include "base/stop_signals.hpp"

namespace kxmpmeta::cli {

namespace {

// Each answer starts with one byte: the child serves on, or ends once it is sent.
constexpr char kServesOn = '+';
constexpr char kEnds = '.';

// What is printed per request is kept up to this size; the first words say what went wrong.
constexpr std::size_t kPrintedKept = 64 * 1024;

bool endAfterRequest = false;

sigset_t StopSet() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int signal : kStopSignals) ::sigaddset(&set, signal);
  return set;
}

// The child's side of the fork: what it prints goes into `printed`, and it ends with the parent, and at once
// on a stop signal (the parent cleans up). It keeps the descriptors the fork copied: closing them would leave
// the libraries of this image that hold one (and the tools preloaded into it) writing into whatever file
// takes its number next. The program starts its children before a file is opened, and again only after a
// file has failed, so no descriptor of a file being worked on is copied into one.
void BecomeServingChild(pid_t parent, int printed, const sigset_t& mask) {
  EndOnStopSignals();
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);
  ::dup2(printed, STDOUT_FILENO);
  ::dup2(printed, STDERR_FILENO);
}

// What the child printed since the request was sent.
std::string Printed(int fd) {
  std::string text(kPrintedKept, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

void EndAfterThisRequest() { endAfterRequest = true; }

[[noreturn]] void ServeRequests(int socket, const std::function<Serve()>& start, bool saysEnd) {
  {
    Serve serve;
    const Outcome started = OutcomeOf([&] {
      serve = start();
      return std::string();
    });
    std::string request;
    while (ReceiveMessage(socket, request)) {
      const Outcome outcome = started.kind != OutcomeKind::kDone ? started : OutcomeOf([&] { return serve(request); });
      const std::string said = saysEnd ? std::string(1, endAfterRequest ? kEnds : kServesOn) : std::string();
      bool sent = false;
      try {
        sent = SendMessage(socket, said + Serialized(outcome));
      } catch (const std::length_error& e) {
        sent = SendMessage(socket, said + Serialized({OutcomeKind::kFailed, e.what()}));
      }
      if (!sent && errno != EPIPE) {
        // The parent reads no answer, and takes the reason from what the child printed.
        const std::string why = std::string("cannot send its answer: ") + std::strerror(errno) + "\n";
        (void)!::write(STDERR_FILENO, why.data(), why.size());
        ::_exit(1);
      }
      if (!sent || endAfterRequest) break;
    }
  }
  ::_exit(0);
}

ServingChild::ServingChild(std::function<Serve()> start) : start_(std::move(start)) {}

ServingChild::~ServingChild() {
  if (Running())
    Stop();
  else
    Forget();
}

bool ServingChild::Running() const { return pid_ >= 0 && owner_ == ::getpid(); }

void ServingChild::Forget() {
  // A copy made by a fork: the child is the other process's, and only the descriptors are ours.
  if (socket_ >= 0) ::close(socket_);
  if (printed_ >= 0) ::close(printed_);
  socket_ = printed_ = -1;
  pid_ = -1;
}

void ServingChild::Stop() {
  if (!Running()) return;
  // Closing our end ends a waiting child; one still at work is stopped.
  ::close(socket_);
  socket_ = -1;
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (ended == 0) {
    ::kill(pid_, SIGKILL);
    WaitFor(pid_);
  }
  Forget();
}

void ServingChild::Start() {
  if (pid_ >= 0 && owner_ != ::getpid()) Forget();
  if (pid_ >= 0) return;
  const int printed = ::memfd_create("kxmpmeta-child-output", MFD_CLOEXEC);
  if (printed < 0) throw std::runtime_error(std::string("cannot make a helper's output file: ") + std::strerror(errno));
  // Appended to, so that the child writes at its start again once the parent has emptied it.
  ::fcntl(printed, F_SETFL, O_APPEND);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    const int error = errno;
    ::close(printed);
    throw std::runtime_error(std::string("cannot make a socket pair: ") + std::strerror(error));
  }
  // No stop signal between the fork and the child's own handling of it: the parent's handler, run in the
  // child, would remove the parent's temporaries.
  const sigset_t stop = StopSet();
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, &stop, &mask);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    BecomeServingChild(parent, printed, mask);
    ServeRequests(ends[1], start_, true);
  }
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  ::close(ends[1]);
  if (pid < 0) {
    ::close(ends[0]);
    ::close(printed);
    throw std::runtime_error(std::string("cannot start a process: ") + std::strerror(error));
  }
  owner_ = parent;
  pid_ = pid;
  socket_ = ends[0];
  printed_ = printed;
}

void ServingChild::Send(const std::string& request) {
  Start();
  if (SendMessage(socket_, request)) return;
  // A child that ended since the last request (killed from outside) is replaced once; a second failure
  // shows when the answer is awaited.
  Stop();
  Start();
  SendMessage(socket_, request);
}

ChildReport ServingChild::Receive(std::chrono::milliseconds limit) {
  if (!Running()) throw std::logic_error("no request was sent to the helper process");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string answer;
  ChildReport report;
  if (ReceiveMessage(socket_, answer, &deadline) && !answer.empty()) report.outcome = ParseOutcome(answer.substr(1));
  // What it printed since the last answer, its start included (a library that fails to load says why).
  report.printed = Printed(printed_);
  ::ftruncate(printed_, 0);
  if (report.outcome && answer[0] == kServesOn) return report;
  if (report.outcome) {
    // It said it ends: it has, or is about to.
    WaitFor(pid_);
  } else {
    // It died (its end is closed) or overran: say how, and leave the next request a new child.
    pollfd closed{socket_, POLLIN, 0};
    report.overran = ::poll(&closed, 1, 0) == 0;
    ::kill(pid_, SIGKILL);
    report.status = WaitFor(pid_);
    report.ended = report.overran ? OverranLimit(limit) : DescribeWaitStatus(report.status);
  }
  Forget();
  return report;
}

ChildReport ServingChild::Ask(const std::string& request, std::chrono::milliseconds limit) {
  Send(request);
  return Receive(limit);
}

}  // namespace kxmpmeta::cli
