// Exclusive locks on open files, by which runs that write one file or one
// folder take turns. A file system that keeps no locks (some network mounts)
// is told apart from a failure: the writes still work, only not in turns.
// And leases, by which another program keeps a file to itself for a while.
#pragma once

#include <string>

#include "files/temporaries.hpp"

namespace kxmpmeta::cli {

/// Waits for an exclusive flock on `fd`, through signals that interrupt the wait; 0, or the errno value.
int WaitForExclusiveLock(int fd);

/// Whether `error`, from a lock, says the file system keeps no locks.
bool KeepsNoLocks(int error);

/// Opens `path` with `flags` past another program's lease on it. The kernel would hold such an open back
/// without a word until the holder lets go, or for as long as it lets a holder keep the file
/// (/proc/sys/fs/lease-break-time, 45 s by default); this tells `notice` that it waits for another program
/// holding `shown`, and how long at most, and gives up after that time and a little more. Returns the
/// descriptor (close-on-exec), or -1 with errno; throws std::runtime_error when it gives up.
int OpenPastLeases(const std::string& path, int flags, const std::string& shown, const Notice& notice);

}  // namespace kxmpmeta::cli
