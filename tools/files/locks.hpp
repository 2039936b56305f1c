// Exclusive locks on open files, by which runs that write one file or one
// folder take turns. A file system that keeps no locks (some network mounts)
// is told apart from a failure: the writes still work, only not in turns.
#pragma once

namespace kxmpmeta::cli {

/// Waits for an exclusive flock on `fd`, through signals that interrupt the wait; 0, or the errno value.
int WaitForExclusiveLock(int fd);

/// Whether `error`, from a lock, says the file system keeps no locks.
bool KeepsNoLocks(int error);

}  // namespace kxmpmeta::cli
