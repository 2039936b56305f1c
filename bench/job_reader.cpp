// The command's job reader at two sizes of the same job, 100,000 and
// 1,000,000 markers: the time to read each and the peak memory of the
// process, printed beside the time the component takes to set the same
// markers, so the two growths can be compared. Each size runs in a process
// of its own, so one size's memory does not hide the other's. `--smoke`
// reads a small job once, to keep the program from rotting.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "job/job.hpp"
#include "job/parse.hpp"
#include "kxmpmeta/kxmpmeta.h"

namespace {

using namespace Kelmaran;
using Clock = std::chrono::steady_clock;

struct Figures {
  double textMB;
  double readSeconds;
  double peakMB;  // the process's peak resident memory once the job is read, text included
  double setSeconds;
};

// A job of `count` markers, each with a timecode, a comment and a chapter.
std::string MarkerJob(std::size_t count) {
  std::string job = R"({"title": "markers", "markers": [)";
  char marker[160];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(marker, sizeof marker,
                  R"(%s{"time": {"format": "25Timecode", "time": "%zu:%02zu:%02zu:%02zu"}, "comment": "marker %zu", )"
                  R"("chapter": "chapter %zu"})",
                  i ? ", " : "", i / 3600, i / 60 % 60, i % 60, i % 25, i, i);
    job += marker;
  }
  return job + "]}";
}

double PeakMB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Check(MetaResult result, const char* call) {
  if (result != kMetaOK) throw std::runtime_error(std::string(call) + " failed");
}

// The component's SetMetadata call for the markers of `job`, timed alone.
double SetMarkers(const kxmpmeta::cli::Job& job) {
  const auto& markers = std::get<std::vector<kxmpmeta::cli::JobMarker>>(job.items.at(1).value);
  std::vector<KMetaMarker> records;
  records.reserve(markers.size());
  for (const auto& m : markers)
    records.push_back({m.chapter ? m.chapter->c_str() : nullptr, m.comment ? m.comment->c_str() : nullptr,
                       m.type ? m.type->c_str() : nullptr, 0, m.time});
  IKXMPMetadata* object = nullptr;
  Check(CreateXMPMetadata(&object), "CreateXMPMetadata");
  Check(object->Initialize(), "Initialize");
  Check(object->BeginMetadata(), "BeginMetadata");
  const auto start = Clock::now();
  Check(object->SetMetadata(kMetaIdMarkers, kMetaValueMarkers, records.data(),
                            static_cast<std::uint32_t>(records.size())),
        "SetMetadata");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Check(object->Terminate(), "Terminate");
  object->Release();
  return seconds;
}

Figures Measure(std::size_t count) {
  Figures f{};
  const std::string text = MarkerJob(count);
  f.textMB = static_cast<double>(text.size()) / 1e6;
  const auto start = Clock::now();
  const kxmpmeta::cli::JobParse parsed = kxmpmeta::cli::ParseJob(text);
  f.readSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.peakMB = PeakMB();
  if (!parsed.problems.empty()) throw std::runtime_error("the job was refused: " + parsed.problems[0].message);
  f.setSeconds = SetMarkers(parsed.job);
  return f;
}

// Runs Measure in a child process and hands its figures back through a pipe.
bool MeasureApart(std::size_t count, Figures& out) {
  int ends[2];
  if (::pipe(ends) != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    int status = 0;
    try {
      const Figures f = Measure(count);
      status = ::write(ends[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f) ? 0 : 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "job reader benchmark: %s\n", e.what());
      status = 1;
    }
    ::_exit(status);
  }
  ::close(ends[1]);
  const bool read = ::read(ends[0], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
  ::close(ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  const std::size_t sizes[] = {smoke ? 100u : 100000u, smoke ? 1000u : 1000000u};
  Figures figures[2];
  std::printf("job reader: a job of markers read by the command, beside the component setting them\n");
  for (int i = 0; i < 2; ++i) {
    if (!MeasureApart(sizes[i], figures[i])) return 1;
    const Figures& f = figures[i];
    std::printf("  %7zu markers (%5.1f MB): read %7.3f s, peak memory %6.0f MB; component sets them in %7.3f s\n",
                sizes[i], f.textMB, f.readSeconds, f.peakMB, f.setSeconds);
  }
  std::printf("  growth for %zu times the markers: read %.1f, memory %.1f, component %.1f\n", sizes[1] / sizes[0],
              figures[1].readSeconds / figures[0].readSeconds, figures[1].peakMB / figures[0].peakMB,
              figures[1].setSeconds / figures[0].setSeconds);
  return 0;
}
