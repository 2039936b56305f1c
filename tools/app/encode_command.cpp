// kxmpmeta encode: one encode of a JSON job through the component, its three
// packets written as sidecars or printed.
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "base/errors.hpp"
#include "base/exit_statuses.hpp"
#include "encode/output.hpp"
#include "job/job.hpp"
#include "job/keys.hpp"
#include "job/parse.hpp"
#include "job/read.hpp"
#include "job/report.hpp"
#include "job/timecodes.hpp"

namespace kxmpmeta::cli {

namespace {

// Where one form's parse puts its values. jobs is a list although one job is allowed, so a second
// name gets through the parser and Encode refuses it by naming both.
struct EncodeOptions {
  std::vector<std::string> jobs;
  std::string output;
  std::uint64_t maxJobSize = kDefaultMaxJobSize;
};

constexpr const char* kDescription =
    "Runs one encode of the JSON job through the kxmpmeta component and writes its\n"
    "three XMP packets as UTF-8: DIR/file.xmp, DIR/video.xmp and DIR/audio.xmp with\n"
    "-o, otherwise to standard output, each under a heading line. JOB.json may be -\n"
    "for standard input. A failed run changes no sidecar.";

// What --help says about the job file: its keys, the timecode formats, and the exit statuses.
std::string JobHelp() {
  // WriteJobKeyHelp writes to a stream, so its text is collected here before the rest is joined
  // on.
  std::ostringstream keys;
  WriteJobKeyHelp(keys);
  std::string out = "The job is one JSON object; every key is optional:\n" + keys.str();
  std::string line = "\nTimecode formats, by name or code:";
  for (const auto& format : job::FormatRows()) {
    const std::string entry = " " + std::string(format.name) + " (" + std::to_string(format.code) + ")";
    // The distance from the last line feed counts that line feed too, so a row holds at most 79
    // characters. The heading row takes 35 with its line feed, which leaves room for entries of 45
    // in all; the next one starts a new row.
    if (line.size() - line.rfind('\n') + entry.size() > 80) line += "\n ";
    line += entry;
  }
  return out + line + "\nAny code from " + job::kFormatCodes.Text() +
         " is taken; the component writes a timecode's numbers only\nfor codes " + job::kCodesWithTime.Text() +
         ". A timecode's time may separate the frames with ';'. A date\n"
         "carries no time zone; its fraction of a second has up to five digits, at most\n"
         ".65535, which is all the date record holds.\n"
         "\n" +
         ExitStatusHelp();
}

// The options hold pointers into `o`, so `o` must stay at its address until the parse has filled
// it. A field whose option is not given keeps its initial value, as maxJobSize does.
std::vector<Option> Options(EncodeOptions& o) {
  return {{.names = "JOB.json", .help = "the job file, or - for standard input", .value = &o.jobs},
          {.names = "-o,--output",
           .help = "write the three sidecar files into DIR (created if missing)",
           .value = &o.output,
           .typeName = "DIR",
           .nonEmpty = true},
          {.names = "--max-job-size",
           .help = "refuse a job file larger than SIZE, in bytes or with KiB, MiB, GiB (default: " +
                   SizeText(kDefaultMaxJobSize) + ")",
           .value = ByteCount{&o.maxJobSize},
           .typeName = "SIZE"}};
}

// The job is read and checked before the library is loaded, so a faulty job ends with the usage
// status even where no library can be found.
int Encode(const CommandLine& line, const EncodeOptions& o) {
  if (o.jobs.empty()) throw UsageError("no job file given");
  if (o.jobs.size() > 1) throw UsageError("one job file at a time (got " + o.jobs[0] + " and " + o.jobs[1] + ")");
  const std::string& path = o.jobs[0];

  // The text is freed once parsed; the parse's values are freed as they are set.
  JobParse parsed = ParseJob(ReadJobFile(path, o.maxJobSize));
  job::WriteProblems(std::cerr, path, parsed);
  if (!parsed.problems.empty()) return kExitUsage;
  parsed.warnings.clear();

  // Stays in scope past both RunEncode calls, which work through the factory it hands out.
  const auto library = line.LoadLibrary();
  std::vector<std::string> failures;
  if (o.output.empty()) {
    StreamSink sink(std::cout);
    failures = RunEncode(library->factory(), std::move(parsed.job), sink);
  } else {
    // Without Commit the sink's sidecars do not take effect, so it is called only once the whole
    // encode has come back with no failure.
    SidecarSink sink(o.output);
    failures = RunEncode(library->factory(), std::move(parsed.job), sink);
    if (failures.empty()) sink.Commit();
  }
  for (const auto& failure : failures) std::cerr << "kxmpmeta: " << failure << '\n';
  return failures.empty() ? kExitOk : kExitFailure;
}

}  // namespace

void AddEncodeCommand(CommandLine& line) {
  // Each form has its own options, filled by the one parse that picks it.
  auto shortForm = std::make_shared<EncodeOptions>();
  // The callbacks share ownership of these structs, which keeps the options' pointers valid after
  // this function returns. `line` is captured by reference and must stay alive until its Run has
  // ended.
  auto full = std::make_shared<EncodeOptions>();
  line.SetDefault(Options(*shortForm), JobHelp, [&line, shortForm] { return Encode(line, *shortForm); });
  line.Add({.name = "encode",
            .summary = "write the XMP of one encode described by a JSON job",
            .options = Options(*full),
            .footer = [] { return std::string(kDescription) + "\n\n" + JobHelp(); },
            .run = [&line, full] { return Encode(line, *full); }});
}

}  // namespace kxmpmeta::cli
