// The entry points of the probe module, the shared object that holds the
// reading of media files with FFmpeg's libraries. The program opens it on
// the first probe: FFmpeg's libraries and the hundred more they need cost
// every run some 20 ms to load, which a run that probes nothing should not pay.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxmpmeta::cli {

/// The module's file name, looked for where the component library is.
inline constexpr const char* kProbeModuleName = "libkxmpmeta-probe.so";

extern "C" {
/// Bytes a probe reads in place of the file's own at `at`: the file as one write of them would leave it.
struct ProbeOverlay {
  std::uint64_t at;
  const char* bytes;
  std::size_t size;
};

/// Probes `path`, read through `overlay` unless it is null, and returns how it ended, the value of an OutcomeKind
/// (base/outcome.hpp); sets `*text` to the outcome's text, which the caller frees with kxmpmeta_probe_free: {"job":
/// {...}, "notes": [...]} when done, the message otherwise, and no text (null) when memory ran out.
using ProbeMediaFn = int (*)(const char* path, const ProbeOverlay* overlay, char** text);
/// Frees a text from the probe.
using ProbeFreeFn = void (*)(char* text);
}

/// The names of the two entry points.
inline constexpr const char* kProbeMediaSymbol = "kxmpmeta_probe_file";
inline constexpr const char* kProbeFreeSymbol = "kxmpmeta_probe_free";

}  // namespace kxmpmeta::cli
