// What a job holds once it is read: the items of one encode in the form the
// interface takes them, the custom pairs, and the problems found on the way.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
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

}  // namespace kxmpmeta::cli
