// What the tests see of file locks: whether a run waits for one, told by the
// system's own table of locks rather than by a guess of how long it takes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>

namespace kxmpmeta::program {

/// Whether process `pid` (any of its threads) is blocked waiting for a flock on `file`, as /proc/locks says.
bool WaitsToLock(pid_t pid, const std::filesystem::path& file);

/// Returns once process `pid` waits to lock `file` (true), or once `instead()` holds (false); what it waits
/// for comes of itself, so the wait needs no clock.
bool AwaitLockWait(pid_t pid, const std::filesystem::path& file, const std::function<bool()>& instead);

}  // namespace kxmpmeta::program
