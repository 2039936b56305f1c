// The signals that stop a run: an interrupt from the terminal, a request to
// end, the terminal going away. The program removes its temporaries on them;
// its children end at once and leave that to the program.
#pragma once

#include <signal.h>

namespace kxmpmeta::cli {

/// The signals that stop a run.
inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

/// Gives each stop signal its default action back, so that one ends this process (a child) at once.
inline void EndOnStopSignals() {
  for (const int stop : kStopSignals) ::signal(stop, SIG_DFL);
}

}  // namespace kxmpmeta::cli
