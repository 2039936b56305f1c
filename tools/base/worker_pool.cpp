#include "base/worker_pool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "base/child.hpp"
#include "base/messages.hpp"
#include "base/serving_child.hpp"
#include "base/stop_signals.hpp"
#include "base/test_stop.hpp"

namespace kxmpmeta::cli {

namespace {

// The workers a stop signal is passed on to, by slot; 0 for none. A worker leaves its slot before it is
// reaped, so the handler never signals a process id the system has given to another process since.
std::atomic<pid_t> passedOnTo[kMaxWorkers];
static_assert(std::atomic<pid_t>::is_always_lock_free, "the stop handler reads the workers' ids");

// What each stop signal did before the pool took it, and whether it took it: one ignored when the
// program started (nohup) stays ignored, in the workers too.
struct sigaction before[std::size(kStopSignals)];
bool taken[std::size(kStopSignals)];
bool poolExists = false;

std::size_t IndexOf(int signal) {
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
    if (kStopSignals[i] == signal) return i;
  return 0;
}

extern "C" void PassOn(int signal) {
  for (auto& slot : passedOnTo) {
    const pid_t pid = slot.load();
    if (pid <= 0) continue;
    ::kill(pid, signal);
    ::kill(pid, SIGCONT);  // a worker stopped (by a test, by the terminal) must run to end
  }
  for (auto& slot : passedOnTo) {
    const pid_t pid = slot.load();
    if (pid <= 0) continue;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // Then what the signal did before, for this process's own temporaries; ending as it would have.
  const struct sigaction& previous = before[IndexOf(signal)];
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && (previous.sa_flags & SA_SIGINFO) == 0)
    previous.sa_handler(signal);
  ::_exit(128 + signal);
}

sigset_t StopSet() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int signal : kStopSignals) ::sigaddset(&set, signal);
  return set;
}

void TakeStopSignals() {
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    ::sigaction(kStopSignals[i], nullptr, &before[i]);
    taken[i] = before[i].sa_handler != SIG_IGN;
    if (!taken[i]) continue;
    struct sigaction action {};
    action.sa_handler = PassOn;
    action.sa_mask = StopSet();
    ::sigaction(kStopSignals[i], &action, nullptr);
  }
}

void GiveBackStopSignals() {
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
    if (taken[i]) ::sigaction(kStopSignals[i], &before[i], nullptr);
}

// The worker's side of the fork: the program's signal handling undone, its standard input and output
// kept from it (the program reads the one and writes the other), and an end when the program ends.
void BecomeWorker(pid_t program, const sigset_t& mask) {
  GiveBackStopSignals();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  if (::getppid() != program) ::_exit(0);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null >= 0) ::dup2(null, STDIN_FILENO), ::close(null);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  StopRunWithWorker(program);
}

}  // namespace

WorkerPool::WorkerPool(std::size_t count, std::function<Serve()> start) : start_(std::move(start)) {
  if (count == 0 || count > kMaxWorkers)
    throw std::invalid_argument("a pool has 1 to " + std::to_string(kMaxWorkers) + " workers");
  if (poolExists) throw std::logic_error("a second pool of workers in one process");
  poolExists = true;
  ShareTestStopWithWorkers();
  TakeStopSignals();
  workers_.resize(count);
  try {
    for (Worker& worker : workers_) Start(worker);
  } catch (...) {
    for (Worker& worker : workers_) End(worker, true);
    GiveBackStopSignals();
    poolExists = false;
    throw;
  }
}

WorkerPool::~WorkerPool() {
  for (Worker& worker : workers_) End(worker, worker.busy);
  GiveBackStopSignals();
  poolExists = false;
}

bool WorkerPool::HasIdle() const {
  for (const Worker& worker : workers_)
    if (!worker.busy) return true;
  return false;
}

std::size_t WorkerPool::Busy() const {
  std::size_t busy = 0;
  for (const Worker& worker : workers_) busy += worker.busy;
  return busy;
}

void WorkerPool::Start(Worker& worker) {
  // What the program has buffered must not be written again by a worker's copy of it.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  const sigset_t stop = StopSet();
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, &stop, &mask);  // no signal between the fork and the worker's slot
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    throw std::runtime_error(std::string("cannot make a socket pair: ") + std::strerror(error));
  }
  const pid_t program = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    BecomeWorker(program, mask);
    ::close(ends[0]);
    for (const Worker& other : workers_)
      if (other.socket >= 0) ::close(other.socket);
    ServeRequests(ends[1], start_, false);
  }
  const int error = errno;
  ::close(ends[1]);
  if (pid < 0) {
    ::close(ends[0]);
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    throw std::runtime_error(std::string("cannot start a worker process: ") + std::strerror(error));
  }
  worker.pid = pid;
  worker.socket = ends[0];
  worker.busy = false;
  passedOnTo[&worker - workers_.data()].store(pid);
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

void WorkerPool::End(Worker& worker, bool stop) {
  if (worker.pid < 0) return;
  // An idle worker ends when its socket closes; one at work is stopped, and removes its temporaries.
  if (stop) ::kill(worker.pid, SIGTERM);
  ::close(worker.socket);
  passedOnTo[&worker - workers_.data()].store(0);
  while (::waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  worker = Worker{};
}

void WorkerPool::Send(std::size_t tag, const std::string& request) {
  for (Worker& worker : workers_) {
    if (worker.busy) continue;
    worker.busy = true;
    worker.tag = tag;
    // A worker that has died since it last answered says so when its answer is awaited.
    SendMessage(worker.socket, request);
    return;
  }
  throw std::logic_error("no worker is waiting for a request");
}

std::pair<std::size_t, Outcome> WorkerPool::Receive() {
  std::vector<pollfd> ready;
  std::vector<Worker*> polled;
  for (Worker& worker : workers_) {
    if (!worker.busy) continue;
    ready.push_back({worker.socket, POLLIN, 0});
    polled.push_back(&worker);
  }
  if (polled.empty()) throw std::logic_error("no worker is at work");
  for (;;) {
    if (::poll(ready.data(), ready.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("cannot wait for the workers: ") + std::strerror(errno));
    }
    for (std::size_t i = 0; i < ready.size(); ++i) {
      if (ready[i].revents == 0) continue;
      Worker& worker = *polled[i];
      const std::size_t tag = worker.tag;
      std::string reply;
      if (ReceiveMessage(worker.socket, reply)) {
        worker.busy = false;
        std::optional<Outcome> outcome = ParseOutcome(reply);
        if (!outcome)
          return {tag, {OutcomeKind::kFailed, "the worker process gave an answer this program cannot read"}};
        return {tag, std::move(*outcome)};
      }
      // It ended without an answer (its socket closes only when it ends): say how, and put a new worker in
      // its place.
      ::close(worker.socket);
      passedOnTo[&worker - workers_.data()].store(0);
      int status = 0;
      pid_t ended = 0;
      while ((ended = ::waitpid(worker.pid, &status, WNOHANG)) < 0 && errno == EINTR) {
      }
      if (ended == 0) {
        ::kill(worker.pid, SIGKILL);
        while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
        }
      }
      worker = Worker{};
      Start(worker);
      return {
          tag,
          {OutcomeKind::kFailed, "the worker process ended without an answer (" + DescribeWaitStatus(status) + ")"}};
    }
  }
}

}  // namespace kxmpmeta::cli
