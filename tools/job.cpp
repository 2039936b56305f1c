// The job file: its JSON read once into a document, its values read from the
// document, and the document freed before the job is handed on.
#include "job.hpp"

#include "job_json.hpp"
#include "job_values.hpp"

namespace kxmpmeta::cli {

JobParse ParseJob(std::string_view text) {
  JobParse result;
  job::Report report(result);
  if (std::optional<job::Json> root = job::ReadJson(text, report)) {
    job::ReadValues(*root, result.job, report);
    if (report.Failed()) result.job = Job{};
  }
  report.Finish();
  return result;
}

}  // namespace kxmpmeta::cli
