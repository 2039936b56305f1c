// The job file of the kxmpmeta command: one JSON object whose keys name the
// metadata items of one encode. Parsing checks everything the component
// would otherwise take silently and yields the values in the form the
// interface takes them.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kxmpmeta/kxmpmeta.h"

namespace kxmpmeta::cli {

/// One marker of the "markers" list.
struct JobMarker {
  Kelmaran::KMetaTimecode time{};
  std::optional<std::u16string> comment;
  std::optional<std::u16string> chapter;
  std::optional<std::u16string> type;
};

/// One entry of the "captureTimecodes" list.
struct JobCaptureTimecode {
  Kelmaran::KMetaTimecode captureTime{};
  Kelmaran::KMetaTimecode time{};
  std::optional<std::u16string> comment;
};

/// The value of one item, in the kind SetMetadata takes for its identifier.
using JobValue = std::variant<std::u16string, Kelmaran::KMetaDate, Kelmaran::KMetaTimecode, double, std::int32_t,
                              std::array<std::int32_t, 2>, std::vector<JobMarker>, std::vector<JobCaptureTimecode>>;

/// One SetMetadata call.
struct JobItem {
  std::string key;  ///< the job key it came from
  Kelmaran::MetadataId id;
  JobValue value;
};

/// One custom name/value pair.
struct JobCustomPair {
  std::u16string name;
  std::u16string value;
};

/// A parsed job: the items in identifier order and the custom pairs in job order.
struct Job {
  std::vector<JobItem> items;
  std::vector<JobCustomPair> custom;
};

/// A problem found in a job: where it is and what was expected there.
struct JobProblem {
  /// "markers[2].time", or "line 3, column 14" for invalid JSON; control characters of keys escaped ("\\u001b").
  std::string place;
  std::string message;  ///< what was expected, or what is wrong
};

/// The result of parsing: `problems` is empty exactly when `job` is usable.
struct JobParse {
  Job job;
  std::vector<JobProblem> problems;
  std::vector<JobProblem> warnings;  ///< accepted, but probably not what was meant
};

/// Most problems a parse reports; a last problem then says how many more there were.
inline constexpr std::size_t kMaxJobProblems = 50;

/// Deepest nesting of arrays and objects a job may have (a job needs four levels).
inline constexpr std::size_t kMaxJobDepth = 64;

/// Parses the text of a job file; reports every problem (up to kMaxJobProblems), not only the first.
JobParse ParseJob(std::string_view text);

/// One job key: its identifier (0 for "custom"), how its value is written, and what it becomes.
struct JobKey {
  std::string name;
  Kelmaran::MetadataId id;
  std::string form;      ///< how the value is written in a job
  std::string meaning;   ///< what it is, in a few words
  std::string unit;      ///< the unit of a number, empty when it has none
  std::string sidecar;   ///< the packet it goes to: "file", "video" or "audio"
  std::string property;  ///< the XMP property (or properties) it becomes
};

/// Every top-level key of a job, in identifier order.
const std::vector<JobKey>& JobKeys();

/// Writes one entry per job key for the command's help: form, meaning, unit, sidecar and property.
void WriteJobKeyHelp(std::ostream& out);

/// The job keys as a Markdown table, as the README carries it.
std::string JobKeyTableMarkdown();

/// Name of a timecode format code as jobs write it ("25Timecode"), or empty if the code has none.
std::string_view TimecodeFormatName(std::int32_t code);

}  // namespace kxmpmeta::cli
