// An LD_PRELOAD library that counts the program's I/O calls by group and
// makes one of them fail: KXMPMETA_FAULT=GROUP:CALL:ACTION names the group
// (see io_fault_groups.hpp), the call's number in it (from 1) and what
// happens: an errno value returned, a short count, a zero return, a SIGKILL
// of the program right after the call, or a command run just before it.
//
// The counters live in a file (KXMPMETA_FAULT_STATE) mapped shared, so the
// processes the program forks (the probe child, the toolkit child) count on
// the same numbers and a fault in a child is the fault of the run. Only calls
// that go through the dynamic symbols are seen: the program's, its
// libraries', and a sanitizer's interceptors forwarding the program's calls;
// the loader, libc's own internal calls and the sanitizers' raw system calls
// are not, so a clean run counts the same every time.
#include "io_fault_injector.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

extern char** environ;

namespace kxmpmeta::faults::injector {

namespace {

FaultState* state = nullptr;
int traceFd = -1;          // KXMPMETA_FAULT_TRACE: a line per call, for finding a call's number
int journalFd = -1;        // KXMPMETA_FAULT_JOURNAL: the writes of one file
struct stat journaled {};  // that file

// The faults of the run, GROUP:CALL:ACTION each, separated by commas.
struct PlannedFault {
  int group = -1;
  std::uint64_t call = 0;
  Action action = Action::kNone;
  int error = 0;
};
constexpr int kMostFaults = 8;
PlannedFault faults[kMostFaults];
int faultCount = 0;
thread_local int faultError = 0;  // the errno value of the fault being acted on

// Parses GROUP:CALL:ACTION; anything malformed leaves the run unfaulted, and says so.
void ReadFault(std::string_view text) {
  const std::size_t first = text.find(':'), second = text.find(':', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return;
  const int group = GroupIndex(text.substr(0, first));
  std::uint64_t call = 0;
  for (const char c : text.substr(first + 1, second - first - 1)) {
    if (c < '0' || c > '9') return;
    call = call * 10 + static_cast<std::uint64_t>(c - '0');
  }
  const std::string_view action = text.substr(second + 1);
  Action chosen = Action::kNone;
  int error = 0;
  if (action == "short") chosen = Action::kShort;
  if (action == "zero") chosen = Action::kZero;
  if (action == "kill") chosen = Action::kKill;
  if (action == "run") chosen = Action::kRun;
  if (const int e = ErrorOf(action); e != 0) chosen = Action::kError, error = e;
  if (group < 0 || call == 0 || chosen == Action::kNone) {
    static const char kBad[] = "io_fault_injector: malformed KXMPMETA_FAULT, no fault injected\n";
    (void)!::syscall(SYS_write, 2, kBad, sizeof kBad - 1);
    return;
  }
  if (faultCount < kMostFaults) faults[faultCount++] = {group, call, chosen, error};
}

void ReadFaults(std::string_view text) {
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find(',', at), text.size());
    ReadFault(text.substr(at, end - at));
    at = end + 1;
  }
}

// Raw system calls only: nothing here may pass through the interceptors below.
__attribute__((constructor)) void Start() {
  const char* path = ::getenv(kStateVariable);
  if (path == nullptr) return;
  const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CLOEXEC));
  if (fd < 0) return;
  void* mapped = reinterpret_cast<void*>(
      ::syscall(SYS_mmap, nullptr, sizeof(FaultState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ::syscall(SYS_close, fd);
  if (mapped == MAP_FAILED) return;
  state = static_cast<FaultState*>(mapped);
  std::int32_t none = 0;
  __atomic_compare_exchange_n(&state->program, &none, static_cast<std::int32_t>(::getpid()), false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  if (const char* planned = ::getenv(kFaultVariable)) ReadFaults(planned);
  if (const char* trace = ::getenv(kTraceVariable))
    traceFd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  const char* journal = ::getenv(kJournalVariable);
  const char* of = ::getenv(kJournalOfVariable);
  if (journal != nullptr && of != nullptr && ::syscall(SYS_newfstatat, AT_FDCWD, of, &journaled, 0) == 0)
    journalFd =
        static_cast<int>(::syscall(SYS_openat, AT_FDCWD, journal, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
}

// "PID GROUP:CALL FUNCTION\n", written whole with one system call.
void Trace(int group, std::uint64_t n, const char* function) {
  char line[128];
  const int size = ::snprintf(line, sizeof line, "%d %s:%llu %s\n", static_cast<int>(::getpid()),
                              std::string_view(kGroups[group]).data(), static_cast<unsigned long long>(n), function);
  if (size > 0) (void)!::syscall(SYS_write, traceFd, line, static_cast<std::size_t>(size));
}

// The environment without the injector, for the command of "run".
void RunCommand() {
  const char* command = ::getenv(kCommandVariable);
  if (command == nullptr) return;
  char* env[256];
  int n = 0;
  for (char** e = environ; *e != nullptr && n < 255; ++e)
    if (::strncmp(*e, "LD_PRELOAD=", 11) != 0 && ::strncmp(*e, "KXMPMETA_FAULT", 14) != 0) env[n++] = *e;
  env[n] = nullptr;
  char sh[] = "/bin/sh", c[] = "-c";
  char* argv[] = {sh, c, const_cast<char*>(command), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, env) != 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

[[noreturn]] void KillProgram() {
  if (state->program > 0) ::kill(state->program, SIGKILL);
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);
}

int FaultError() { return faultError; }

Action Count(int group, const char* function) {
  if (state == nullptr) return Action::kNone;
  const std::uint64_t n = __atomic_add_fetch(&state->counts[group], 1, __ATOMIC_SEQ_CST);
  if (traceFd >= 0) Trace(group, n, function);
  for (int i = 0; i < faultCount; ++i) {
    const PlannedFault& fault = faults[i];
    if (group != fault.group || n != fault.call) continue;
    __atomic_add_fetch(&state->fired, 1, __ATOMIC_SEQ_CST);
    ::strncpy(state->firedIn, function, sizeof state->firedIn - 1);
    if (fault.action == Action::kRun) RunCommand();
    faultError = fault.error;
    return fault.action;
  }
  return Action::kNone;
}

// One system call for the record and its bytes, so that a kill after the call leaves it whole.
void Journal(char kind, int fd, std::uint64_t at, const void* bytes, long done) {
  if (journalFd < 0 || done < 0) return;
  struct stat s {};
  if (::syscall(SYS_fstat, fd, &s) != 0 || s.st_dev != journaled.st_dev || s.st_ino != journaled.st_ino) return;
  const JournalRecord record{kind, at, kind == 'w' ? static_cast<std::uint64_t>(done) : 0};
  struct iovec parts[2] = {{const_cast<JournalRecord*>(&record), sizeof record},
                           {const_cast<void*>(bytes), static_cast<std::size_t>(record.size)}};
  (void)!::syscall(SYS_writev, journalFd, parts, record.size > 0 ? 2 : 1);
}

std::uint64_t JournalPosition(int fd) {
  return journalFd < 0 ? 0 : static_cast<std::uint64_t>(::syscall(SYS_lseek, fd, 0, SEEK_CUR));
}

}  // namespace kxmpmeta::faults::injector
