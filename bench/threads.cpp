#include "bench/threads.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "bench/floor.hpp"
#include "bench/host.hpp"

namespace Kelmaran::Bench {

namespace {

constexpr double kTarget = 0.9;

using Clock = std::chrono::steady_clock;

/// What one side did: encodes and the seconds they took.
struct Tally {
  double encodes = 0;
  double seconds = 0;
  double PerSecond() const { return seconds > 0 ? encodes / seconds : 0; }
  Tally& operator+=(const Tally& other) {
    encodes += other.encodes;
    seconds += other.seconds;
    return *this;
  }
};

/// `threads` threads each make a worker with `make` (not timed) and run it, one encode a call,
/// until `seconds` have passed, or `each` times when `each` is not 0.
Tally Drive(unsigned threads, double seconds, unsigned each, const std::function<std::function<void()>()>& make) {
  std::atomic<unsigned> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::atomic<unsigned long> encodes{0};
  std::mutex failureMutex;
  std::string failure;
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      try {
        const std::function<void()> encode = make();
        ready.fetch_add(1);
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        unsigned long done = 0;
        for (; each != 0 ? done < each : !stop.load(std::memory_order_relaxed); ++done) encode();
        encodes.fetch_add(done);
      } catch (const std::exception& e) {
        ready.fetch_add(1);
        const std::lock_guard<std::mutex> lock(failureMutex);
        failure = e.what();
      }
    });
  while (ready.load() < threads) std::this_thread::yield();
  const Clock::time_point start = Clock::now();
  go.store(true, std::memory_order_release);
  if (each == 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop.store(true);
  for (std::thread& thread : pool) thread.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (!failure.empty()) throw std::runtime_error("an encode on a thread failed: " + failure);
  return {static_cast<double>(encodes.load()), elapsed};
}

/// The component: each thread its own object running whole encodes, while one idle object
/// keeps the toolkit started, as in a host that holds an object between encodes.
Tally Component(const EncodeInput& input, unsigned threads, double seconds, unsigned each) {
  const Host::MetadataPtr idle = Host::CreateMetadata();
  Host::Check(idle->Initialize(), "Initialize");
  const Tally tally = Drive(threads, seconds, each, [&input] {
    auto object = std::make_shared<Host::MetadataPtr>(Host::CreateMetadata());
    auto buffer = std::make_shared<Host::Buffer>();
    return std::function<void()>([&input, object, buffer] { Host::Encode(object->Get(), input, *buffer); });
  });
  Host::Check(idle->Terminate(), "Terminate");
  return tally;
}

/// The floor: the same exempi calls made directly, the toolkit started and the namespaces
/// registered once for all threads. Each thread keeps the document it makes date text on, as
/// the component's threads do while the toolkit stays started, so that neither side makes and
/// frees one document more per encode than the other.
Tally Direct(const EncodeInput& input, unsigned threads, double seconds, unsigned each) {
  const Floor::Toolkit toolkit;
  return Drive(threads, seconds, each, [&input] {
    // Freed with the thread's worker, before the toolkit ends.
    const std::shared_ptr<std::remove_pointer_t<XmpPtr>> dateDocument(xmp_new_empty(), xmp_free);
    if (dateDocument == nullptr) throw std::runtime_error("xmp_new_empty failed in the floor");
    return std::function<void()>(
        [&input, dateDocument] { Floor::EncodeDocuments(input, Floor::Dates::AsText, nullptr, dateDocument.get()); });
  });
}

}  // namespace

int RunThreads(const EncodeInput& input, bool smoke) {
  std::vector<unsigned> counts = {1, 2};
  if (!smoke) {
    counts = {1, 2, 4, 8, std::max(1u, std::thread::hardware_concurrency())};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  }
  // Each side runs twice per thread count, the second time in the other
  // order, so that neither always has the machine warm.
  const double half = 1.0;
  const unsigned each = smoke ? 3 : 0;
  std::printf(
      "\nwhole encodes on many threads, each on its own object; the component with one idle object\n"
      "keeping the toolkit started, against the same exempi calls made directly (namespaces registered once)\n");
  std::printf("%8s %14s %16s %7s  %s\n", "threads", "component/s", "exempi direct/s", "ratio", "target");
  try {
    for (const unsigned threads : counts) {
      Tally component, floor;
      floor += Direct(input, threads, half, each);
      component += Component(input, threads, half, each);
      component += Component(input, threads, half, each);
      floor += Direct(input, threads, half, each);
      const double ratio = component.PerSecond() / floor.PerSecond();
      std::printf("%8u %14.0f %16.0f %7.3f  >= %.2f %s\n", threads, component.PerSecond(), floor.PerSecond(), ratio,
                  kTarget, smoke ? "" : (ratio >= kTarget ? "met" : "MISSED"));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kxmpmeta_bench: %s\n", e.what());
    return 1;
  }
  std::printf("encodes per second over %s per side and thread count%s\n", smoke ? "3 encodes a thread" : "2 s",
              smoke ? "; a smoke run, too small to judge the target" : "");
  return 0;
}

}  // namespace Kelmaran::Bench
