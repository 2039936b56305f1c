// kxmpmeta: writes the XMP of one encode, described by a JSON job, through
// the component's shared library.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "encode.hpp"
#include "errors.hpp"
#include "job.hpp"
#include "kxmpmeta/kxmpmeta.h"
#include "output.hpp"

namespace {

using namespace kxmpmeta::cli;

struct Options {
  std::string job;
  std::optional<std::string> output;
  std::optional<std::string> library;
  bool help = false;
  bool version = false;
};

void PrintHelp(std::ostream& out) {
  out << "Usage: kxmpmeta [options] JOB.json\n"
         "\n"
         "Runs one encode of the JSON job through the kxmpmeta component and writes its\n"
         "three XMP packets as UTF-8: DIR/file.xmp, DIR/video.xmp and DIR/audio.xmp with\n"
         "-o, otherwise to standard output, each under a heading line. JOB.json may be -\n"
         "for standard input. On any error nothing is written.\n"
         "\n"
         "Options:\n"
         "  -o, --output DIR      write the three sidecar files into DIR (created if missing)\n"
         "  --library PATH        the component's shared library (default: libkxmpmeta.so.1\n"
         "                        or libkxmpmeta.so beside this program, then in ../lib)\n"
         "  -h, --help            show this help and exit\n"
         "  --version             show the version and exit\n"
         "\n"
         "The job is one JSON object; every key is optional:\n";
  WriteJobKeyHelp(out);
  std::string line = "\nTimecode formats, by name or code:";
  for (std::int32_t code = 0; code < 16; ++code) {
    const auto name = TimecodeFormatName(code);
    if (name.empty()) continue;
    const std::string entry = " " + std::string(name) + " (" + std::to_string(code) + ")";
    if (line.size() - line.rfind('\n') + entry.size() > 80) line += "\n ";
    line += entry;
  }
  out << line
      << "\n"
         "Any code from 0 to 15 is taken; the component writes a timecode's numbers only\n"
         "for codes 4 to 14. A timecode's time may separate the frames with ';'. A date\n"
         "carries no time zone; its fraction of a second has up to five digits, at most\n"
         ".65535, which is all the date record holds.\n"
         "\n"
         "Exit status: 0 done; 1 the library could not be loaded, the component reported a\n"
         "failure or the files could not be written; 2 a usage or job error.\n";
}

void UsageError(const std::string& message) {
  std::cerr << "kxmpmeta: " << message << "\nTry 'kxmpmeta --help' for more information.\n";
}

// Parses the command line; prints the problem and returns nothing when it is wrong.
std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  bool endOfOptions = false;
  std::vector<std::string> jobs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const std::string& name, std::optional<std::string>& into) -> bool {
      std::string v;
      if (arg.size() > name.size() && arg.compare(0, name.size() + 1, name + "=") == 0) {
        v = arg.substr(name.size() + 1);
      } else if (i + 1 < argc) {
        v = argv[++i];
      } else {
        UsageError("option " + name + " needs a value");
        return false;
      }
      if (v.empty()) {
        UsageError("option " + name + " needs a non-empty value");
        return false;
      }
      into = v;
      return true;
    };
    auto is = [&](const char* name) { return arg == name || arg.rfind(std::string(name) + "=", 0) == 0; };
    if (endOfOptions || arg == "-" || arg.empty() || arg[0] != '-') {
      jobs.push_back(arg);
    } else if (arg == "--") {
      endOfOptions = true;
    } else if (arg == "-h" || arg == "--help") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (arg == "-o" || is("--output")) {
      if (!value(arg == "-o" ? "-o" : "--output", o.output)) return std::nullopt;
    } else if (is("--library")) {
      if (!value("--library", o.library)) return std::nullopt;
    } else {
      UsageError("unknown option " + arg);
      return std::nullopt;
    }
  }
  if (o.help || o.version) return o;
  if (jobs.empty()) {
    UsageError("no job file given");
    return std::nullopt;
  }
  if (jobs.size() > 1) {
    UsageError("one job file at a time (got " + jobs[0] + " and " + jobs[1] + ")");
    return std::nullopt;
  }
  o.job = jobs[0];
  return o;
}

std::optional<std::string> ReadJob(const std::string& path) {
  std::ostringstream text;
  if (path == "-") {
    text << std::cin.rdbuf();
    return text.str();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

void Report(const std::string& file, const JobProblem& p, const char* kind) {
  std::cerr << file << ": " << (p.place.empty() ? "" : p.place + ": ") << kind << p.message << '\n';
}

std::unique_ptr<ComponentLibrary> LoadLibrary(const Options& o) {
  if (o.library) return std::make_unique<ComponentLibrary>(*o.library);
  const std::string dir = ProgramDir();
  std::error_code ec;
  for (const auto& candidate : DefaultLibraryCandidates(dir))
    if (std::filesystem::exists(candidate, ec)) return std::make_unique<ComponentLibrary>(candidate);
  std::string tried;
  for (const auto& candidate : DefaultLibraryCandidates(dir)) tried += "\n  " + candidate;
  throw std::runtime_error("cannot find the kxmpmeta library; looked for" + tried + "\nname it with --library PATH");
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = ParseOptions(argc, argv);
  if (!options) return kExitUsage;
  if (options->help) {
    PrintHelp(std::cout);
    return 0;
  }
  if (options->version) {
    std::cout << "kxmpmeta " << KXMPMETA_VERSION_STRING << '\n';
    return 0;
  }

  const std::string file = options->job == "-" ? "<stdin>" : options->job;
  const auto text = ReadJob(options->job);
  if (!text) {
    std::cerr << "kxmpmeta: cannot read the job " << file << ": " << std::strerror(errno) << '\n';
    return kExitUsage;
  }
  const JobParse parsed = ParseJob(*text);
  for (const auto& w : parsed.warnings) Report(file, w, "warning: ");
  for (const auto& p : parsed.problems) Report(file, p, "");
  if (!parsed.problems.empty()) return kExitUsage;

  try {
    const auto library = LoadLibrary(*options);
    const EncodeResult result = RunEncode(library->factory(), parsed.job);
    for (const auto& failure : result.failures) std::cerr << "kxmpmeta: " << failure << '\n';
    if (!result.failures.empty()) return kExitFailure;
    if (options->output) {
      WriteSidecars(*options->output, result.packets);
    } else {
      PrintPackets(std::cout, result.packets);
      std::cout.flush();
      if (!std::cout) throw std::runtime_error("cannot write to standard output");
    }
  } catch (const std::exception& e) {
    std::cerr << "kxmpmeta: " << e.what() << '\n';
    return kExitFailure;
  }
  return 0;
}
