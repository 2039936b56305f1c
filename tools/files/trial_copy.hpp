// A copy of a media file to try an edit on before the file itself is edited
// in place: the whole file where that costs little, otherwise the parts that
// hold a container's structure (its start and its end) with the media data
// between them left as a hole, which reads as zeros and takes no space.
#pragma once

#include <cstdint>
#include <string>

#include "files/temporaries.hpp"

namespace kxmpmeta::cli {

/// How much of each end of a file a trial copy holds: far more than the index of hours of video takes.
inline constexpr std::uint64_t kTrialCopyEnds = std::uint64_t{16} << 20;

/// A trial copy of the file at `path`, of the same size, in TMPDIR when it is set, else in /dev/shm (where
/// it costs no disk writes) when twice the file fits there, else in the system's temporary folder: all of it
/// where the file system shares blocks (a reflink) or the file is no larger than both ends, else its first
/// and last `ends` bytes. Removed with the returned object (and on a stop signal). Throws std::runtime_error
/// naming the file that failed.
Temporary TrialCopy(const std::string& path, std::uint64_t ends = kTrialCopyEnds);

}  // namespace kxmpmeta::cli
