// The job file of the kxmpmeta command: one JSON object whose keys name the
// metadata items of one encode. Parsing checks everything the component
// would otherwise take silently and yields the values in the form the
// interface takes them.
#pragma once

#include <array>
#include <cstdint>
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
  std::string place;    ///< "markers[2].time", or "line 3, column 14" for invalid JSON
  std::string message;  ///< what was expected, or what is wrong
};

/// The result of parsing: `problems` is empty exactly when `job` is usable.
struct JobParse {
  Job job;
  std::vector<JobProblem> problems;
  std::vector<JobProblem> warnings;  ///< accepted, but probably not what was meant
};

/// Parses the text of a job file; reports every problem, not only the first.
JobParse ParseJob(std::string_view text);

/// One job key, its identifier (0 for "custom") and how its value is written in the job.
struct JobKey {
  const char* name;
  Kelmaran::MetadataId id;
  const char* form;
};

/// Every top-level key of a job, in identifier order.
const std::vector<JobKey>& JobKeys();

/// Name of a timecode format code as jobs write it ("25Timecode"), or empty if the code has none.
std::string_view TimecodeFormatName(std::int32_t code);

}  // namespace kxmpmeta::cli
