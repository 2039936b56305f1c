// A point where a test can stop the program: once a run has passed a named
// step, it stops itself with SIGSTOP when KXMPMETA_TEST_STOP_AFTER names that
// step, so that a test acts on the run at a known point (a signal, a kill, a
// look at its files) instead of guessing with a clock when it gets there.
// Without the variable nothing happens; with it, the process only stops
// itself, which its own user could do to it anyway. In a run with worker
// processes the first worker to pass the step stops the whole run: the
// program the test started, then itself.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace kxmpmeta::cli {

/// The variable that names the step after which the program stops itself.
inline constexpr const char* kTestStopVariable = "KXMPMETA_TEST_STOP_AFTER";

/// The steps a test can stop at.
namespace test_stop {
/// A sidecar's temporary has just been made, before anything is written into it.
inline constexpr std::string_view kSidecarTemporaryMade = "sidecar-temporary-made";
/// The working copy of a media file's safe replacement has just been made, before anything is copied into it.
inline constexpr std::string_view kMediaCopyMade = "media-copy-made";
/// A file to tag has been probed and the packet it holds read, before anything is written.
inline constexpr std::string_view kFileRead = "file-read";
/// A media file's switch in place has just been prepared (its lock held), before it is checked and made.
inline constexpr std::string_view kSwitchPrepared = "switch-prepared";
}  // namespace test_stop

/// Stops the process (SIGSTOP) the first time it passes `step`, if the environment names that step.
void StopHereForTests(std::string_view step);

/// Called before worker processes are forked: the stop then happens once among them all.
void ShareTestStopWithWorkers();

/// Called in a worker process: its stop stops `run` first, the process that forked it.
void StopRunWithWorker(pid_t run);

}  // namespace kxmpmeta::cli
