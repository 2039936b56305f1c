// Whole encodes on many threads at once, each on its own object, beside the
// same exempi calls made directly from as many threads.
#pragma once

#include "bench/inputs.hpp"

namespace Kelmaran::Bench {

/// Runs both sides at 1, 2, 4, 8 and the machine's core count of threads and prints encodes
/// per second and their ratio; a smoke run makes a few encodes on two threads. Returns the
/// exit status: 1 when an encode failed.
int RunThreads(const EncodeInput& input, bool smoke);

}  // namespace Kelmaran::Bench
