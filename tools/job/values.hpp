// Reading a job's document into the values the interface takes.
#pragma once

#include <memory>

#include "job/json.hpp"
#include "job/report.hpp"

namespace kxmpmeta::cli::job {

/// Reads a job's values into the job as the JSON reader hands them over,
/// reporting each wrong value at its place; the job holds only the values
/// that were right.
class ValueReader : public JsonSink {
 public:
  /// After the whole text was read: a root that is no object is reported, and the items are put in identifier order.
  virtual void End(const Json& root) = 0;
};

/// A reader that fills `job` and reports to `report`.
std::unique_ptr<ValueReader> MakeValueReader(Job& job, Report& report);

/// Reads every value of a whole document `root` into `job`, as if it were
/// being read from its text; each value is freed once read.
void ReadValues(Json& root, Job& job, Report& report);

}  // namespace kxmpmeta::cli::job
