// Reading an input file whole, with a cap on its size, so that a folder, a
// device without end or a file too large is refused with a clear message
// instead of being read until memory runs out.
#pragma once

#include <cstdint>
#include <string>

namespace kxmpmeta::cli {

/// The size a job file may have unless --max-job-size says otherwise: 1 GiB.
inline constexpr std::uint64_t kDefaultMaxJobSize = std::uint64_t{1} << 30;

/// "1 GiB", "64 KiB" or "1000 bytes": a size as the messages and the help write it.
std::string SizeText(std::uint64_t bytes);

/// Reads the whole job file at `path` ("-" for standard input) and returns its bytes.
/// Throws InputError naming the file when it is a folder, cannot be read, or holds more than `cap` bytes.
std::string ReadJobFile(const std::string& path, std::uint64_t cap);

}  // namespace kxmpmeta::cli
