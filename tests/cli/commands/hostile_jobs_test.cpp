// Jobs built to break the command: each must end in a clear message and its
// exit status, in bounded time, with nothing written and nothing raw from the
// job reaching the terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using kxmpmeta::program::Execute;
using kxmpmeta::program::Outcome;
using kxmpmeta::program::WriteFile;
using ::testing::HasSubstr;

const std::string kProgram = KXMPMETA_CLI_PATH;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

std::string Repeat(const std::string& part, std::size_t times) {
  std::string out;
  out.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// A list of `count` copies of `element`, separated by commas.
std::string List(const std::string& element, std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + element;
  return out + "]";
}

std::string LongTime() { return R"({"format":6,"time":")" + Repeat("1", 100000) + R"(:0:0:0"})"; }

struct HostileJob {
  const char* name;
  std::function<std::string()> job;  ///< the job file's content
  int code;                          ///< the exit status
  std::string says;                  ///< a fragment of standard error
  /// The command line; "JOB" stands for the job file, "OUT" for the output folder, "DIR" for the
  /// folder that holds both and "MISSING" for a file that is not there.
  std::vector<std::string> args = {"JOB", "-o", "OUT"};
  std::vector<std::string> env = {};
  long addressSpaceKiB = 0;  ///< the run's address space, through the shell's ulimit -v; 0 for no limit
};

void PrintTo(const HostileJob& job, std::ostream* os) { *os << job.name; }

// Whether `text` is UTF-8 holding no control character but line ends: nothing of a job reaches the terminal raw.
bool IsPrintableUtf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((s[i] < 0x20 && s[i] != '\n') || s[i] == 0x7F) return false;
    if (s[i] < 0x80) continue;
    const std::size_t length = s[i] >= 0xF8 ? 0 : s[i] >= 0xF0 ? 4 : s[i] >= 0xE0 ? 3 : s[i] >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > text.size() || (s[i] == 0xC2 && s[i + 1] < 0xA0)) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += length - 1;
  }
  return true;
}

// A run may use this much processor time at most, sanitizers included; the
// reader's own bounds are far tighter and are measured by the benchmarks. The
// time on the clock would be stretched by whatever else the machine runs (a
// run that takes 6 s alone under asan took 29 s on two loaded cores).
constexpr auto kTimeLimit = std::chrono::seconds(20);

// The processor time of all the children this process has waited for (and of theirs).
std::chrono::microseconds ChildrenProcessorTime() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto time = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return time(usage.ru_utime) + time(usage.ru_stime);
}

class HostileJobs : public ::testing::TestWithParam<HostileJob> {
 protected:
  kxmpmeta::program::ScratchFolder scratch_{"kxmpmeta-hostile"};
  fs::path dir_ = scratch_.path();
};

TEST_P(HostileJobs, endInAClearMessageAndTheirExitStatusWithNothingWritten) {
  const HostileJob& c = GetParam();
  // The sanitizer reserves far more address space than any such limit allows.
  if (c.addressSpaceKiB > 0 && kAddressSanitizer) GTEST_SKIP() << "ulimit -v does not work under asan";
  const fs::path job = dir_ / "job.json", out = dir_ / "out";
  WriteFile(job, c.job());
  std::vector<std::string> args;
  for (const auto& a : c.args)
    args.push_back(a == "JOB"       ? job.string()
                   : a == "OUT"     ? out.string()
                   : a == "DIR"     ? dir_.string()
                   : a == "MISSING" ? (dir_ / "missing.json").string()
                                    : a);
  std::string program = kProgram;
  if (c.addressSpaceKiB > 0) {
    args.insert(args.begin(),
                {"-c", "ulimit -v " + std::to_string(c.addressSpaceKiB) + R"( && exec "$0" "$@")", kProgram});
    program = "/bin/sh";
  }

  const auto before = ChildrenProcessorTime();
  const Outcome run = Execute(program, args, dir_, c.env);
  const auto took = ChildrenProcessorTime() - before;

  EXPECT_EQ(run.code, c.code) << run.err.substr(0, 2000);
  EXPECT_THAT(run.err, HasSubstr(c.says)) << run.err.substr(0, 2000);
  EXPECT_LT(took, kTimeLimit);
  EXPECT_FALSE(fs::exists(out) && !fs::is_empty(out));
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(IsPrintableUtf8(run.err)) << run.err.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileJobs,
    ::testing::Values(
        HostileJob{"aTimecodeOfAHundredThousandDigits", [] { return R"({"duration":)" + LongTime() + "}"; }, 2,
                   "duration.time: not a time"},
        HostileJob{"aMarkerTimecodeOfAHundredThousandDigits",
                   [] { return R"({"markers":[{"time":)" + LongTime() + "}]}"; }, 2,
                   "markers[0].time.time: not a time"},
        HostileJob{"aDateOfAHundredThousandDigits", [] { return R"({"createDate":")" + Repeat("2", 100000) + R"("})"; },
                   2, "createDate: expected a date"},
        HostileJob{"aHundredThousandNestedArrays",
                   [] { return R"({"title":)" + Repeat("[", 100000) + Repeat("]", 100000) + "}"; }, 2,
                   "line 1, column 73: invalid JSON: nested deeper than 64 levels"},
        HostileJob{"aMillionNestedObjects", [] { return Repeat(R"({"a":)", 1000000) + "1" + Repeat("}", 1000000); }, 2,
                   "nested deeper than 64 levels"},
        HostileJob{"twoHundredThousandObjectsAtTheTop", [] { return List("{}", 200000); }, 2, "expected a JSON object"},
        HostileJob{"twoHundredThousandMarkersWithoutTime", [] { return R"({"markers":)" + List("{}", 200000) + "}"; },
                   2, "… and 199950 more problems"},
        HostileJob{"aHundredThousandUnknownKeys",
                   [] {
                     std::string job = "{";
                     for (int i = 0; i < 100000; ++i) job += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
                     return job + "}";
                   },
                   2, "… and 99950 more problems"},
        HostileJob{"aTextHoldingUFFFE", [] { return R"({"creator":"a\ufffeb"})"; }, 2,
                   "creator: U+FFFE is not allowed in XMP text"},
        HostileJob{"aTextHoldingUFFFF", [] { return "{\"title\":\"a\xEF\xBF\xBF\"}"; }, 2,
                   "title: U+FFFF is not allowed in XMP text"},
        HostileJob{"aCustomValueHoldingUFFFE", [] { return R"({"custom":[{"name":"n","value":"\ufffe"}]})"; }, 2,
                   "custom[0].value: U+FFFE is not allowed in XMP text"},
        HostileJob{"aKeyHoldingAnEscapeSequence", [] { return R"({"t\u001b[31mitle":1})"; }, 2,
                   R"(t\u001b[31mitle: unknown key "t\u001b[31mitle")"},
        HostileJob{"aNestedKeyHoldingAZero", [] { return R"({"frameSize":{"wid\u0000th":1,"height":1}})"; }, 2,
                   R"(frameSize.wid\u0000th: unknown key)"},
        HostileJob{"aByteThatIsNoUtf8", [] { return "{\"title\": \"a\x9b[31mb\"}"; }, 2,
                   "line 1, column 13: invalid JSON: syntax error while parsing value - "
                   R"(invalid string: ill-formed UTF-8 byte; last read: '"a\x9b')"},
        HostileJob{"aNumberTooLargeForADouble", [] { return R"({"title":"1e400 is big","frameRate":1e400})"; }, 2,
                   "line 1, column 37: invalid JSON: number overflow"},
        HostileJob{"aMarkedFlagThatIsNoBoolean", [] { return R"({"marked":"V"})"; }, 2,
                   R"(marked: expected true, false, "True" or "False")"},
        HostileJob{"aNegativeFrameWidth", [] { return R"({"frameSize":{"width":-1,"height":0}})"; }, 2,
                   "frameSize.width: expected an integer from 1 to 2147483647, got -1"},
        HostileJob{"aNegativeFrameRate", [] { return R"({"frameRate":-25})"; }, 2,
                   "frameRate: expected a positive number, got -25"},
        HostileJob{"aZeroSampleRate", [] { return R"({"audioSampleRate":0})"; }, 2,
                   "audioSampleRate: expected an integer from 1 to 2147483647, got 0"},
        HostileJob{"aFolderForAJob", [] { return "{}"; }, 2, ": is a folder, not a job file", {"DIR", "-o", "OUT"}},
        HostileJob{"aJobThatIsNotThere",
                   [] { return "{}"; },
                   2,
                   "/missing.json: No such file or directory",
                   {"MISSING", "-o", "OUT"}},
        HostileJob{"aDeviceWithoutEnd",
                   [] { return "{}"; },
                   2,
                   "kxmpmeta: /dev/zero: the job is larger than 1 MiB, the most --max-job-size allows",
                   {"/dev/zero", "--max-job-size", "1MiB", "-o", "OUT"}},
        HostileJob{"aJobOverTheCap",
                   [] { return R"({"title": "x"})"; },
                   2,
                   "job.json: the job is larger than 10 bytes, the most --max-job-size allows",
                   {"encode", "JOB", "--max-job-size=10", "-o", "OUT"}},
        HostileJob{"aMissingTemporaryFolder",
                   [] { return R"({"title": "x"})"; },
                   1,
                   "the temporary folder /nonexistent/kxmpmeta (from TMPDIR) does not exist",
                   {"JOB", "-o", "OUT"},
                   {"TMPDIR=/nonexistent/kxmpmeta"}},
        HostileJob{"aTemporaryFolderThatIsAFile",
                   [] { return R"({"title": "x"})"; },
                   1,
                   "the temporary folder /dev/null (from TMPDIR) is not a folder",
                   {"JOB", "-o", "OUT"},
                   {"TMPDIR=/dev/null"}},
        HostileJob{"aJobLargerThanMemory",
                   [] { return R"({"title": ")" + std::string(100 << 20, 'a') + "\"}"; },
                   1,
                   "kxmpmeta: out of memory",
                   {"JOB", "-o", "OUT"},
                   {},
                   400000}));

}  // namespace
