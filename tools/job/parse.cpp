// The job file: its JSON read once, each value read as soon as it is
// complete and then freed, so no document outlives the reading.
#include "job/parse.hpp"

#include "job/json.hpp"
#include "job/values.hpp"

namespace kxmpmeta::cli {

JobParse ParseJob(std::string_view text) {
  JobParse result;
  job::Report report(result);
  {
    const auto values = job::MakeValueReader(result.job, report);
    if (const std::optional<job::Json> root = job::ReadJson(text, report, *values)) values->End(*root);
  }
  if (report.Failed()) result.job = Job{};
  report.Finish();
  return result;
}

}  // namespace kxmpmeta::cli
