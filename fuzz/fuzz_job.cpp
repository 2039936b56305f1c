// libFuzzer target for the command's job reader: any bytes are a job's text.
// The reader either reports problems, every one printable and no more than
// its cap, with no job; or it gives a job whose every value the component
// takes: the job is run through a real object, in-process, and any answer
// other than kMetaOK (or an exception) aborts. Time per input is bounded by
// the run's -timeout, so work that grows faster than the text shows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "encode/encode.hpp"
#include "job/job.hpp"
#include "job/parse.hpp"
#include "kxmpmeta/kxmpmeta.h"

namespace {

using namespace kxmpmeta::cli;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

// Nothing of the job may reach a terminal raw: a report is UTF-8 without control characters.
void RequirePrintable(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (s[i] < 0x20 || s[i] == 0x7F || (s[i] == 0xC2 && i + 1 < text.size() && s[i + 1] < 0xA0))
      Fail("a report holds a control character: " + text);
    if (s[i] >= 0x80) {
      std::size_t length = s[i] >= 0xF0 ? 4 : s[i] >= 0xE0 ? 3 : s[i] >= 0xC2 ? 2 : 0;
      if (length == 0 || i + length > text.size()) Fail("a report is no UTF-8: " + text);
      for (std::size_t k = 1; k < length; ++k)
        if ((s[i + k] & 0xC0) != 0x80) Fail("a report is no UTF-8: " + text);
      i += length - 1;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const JobParse parsed = ParseJob(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& list : {parsed.problems, parsed.warnings}) {
    if (list.size() > kMaxJobProblems + 1) Fail("more problems listed than the cap");
    for (const auto& p : list) RequirePrintable(p.place + ": " + p.message);
  }
  if (!parsed.problems.empty()) {
    if (!parsed.job.items.empty() || !parsed.job.custom.empty()) Fail("a refused job still holds values");
    return 0;
  }
  const EncodeResult result = RunEncode(&CreateXMPMetadata, parsed.job);
  if (!result.failures.empty()) Fail("the component refused an accepted job: " + result.failures.front());
  if (result.packets.file.empty() || result.packets.video.empty() || result.packets.audio.empty())
    Fail("an accepted job gave an empty packet");
  return 0;
}
