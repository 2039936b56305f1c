#include "app/overlay.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "job/keys.hpp"
#include "job/values.hpp"

namespace kxmpmeta::cli {

OverlaidJob OverlayJob(job::Json probed, std::optional<std::string_view> jobText) {
  OverlaidJob result;
  if (jobText) {
    job::Report report(result.given);
    if (std::optional<job::Json> given = job::ReadJson(*jobText, report)) {
      if (given->is_object() && probed.is_object()) {
        for (auto member = given->begin(); member != given->end();) {
          probed.erase(member.key());
          if (job::FindKey(member.key()) != nullptr) result.named.push_back(member.key());
          // A null for an unknown key stays, so that the key is reported.
          if (member->is_null() && job::FindKey(member.key()) != nullptr)
            member = given->erase(member);
          else
            ++member;
        }
      }
      job::ReadValues(*given, result.given.job, report);
    }
    report.Finish();
  }
  for (const auto& [key, value] : probed.items())
    if (job::FindKey(key) != nullptr) result.named.push_back(key);
  job::Report report(result.probed);
  job::ReadValues(probed, result.probed.job, report);
  report.Finish();
  if (!result.ok()) return result;

  // The two parts name different keys, each part's items are in identifier order.
  auto& given = result.given.job;
  auto& found = result.probed.job;
  result.job.items.reserve(given.items.size() + found.items.size());
  std::merge(std::make_move_iterator(given.items.begin()), std::make_move_iterator(given.items.end()),
             std::make_move_iterator(found.items.begin()), std::make_move_iterator(found.items.end()),
             std::back_inserter(result.job.items), [](const JobItem& a, const JobItem& b) { return a.id < b.id; });
  // At most one part has custom pairs: a job naming "custom" took the probed key away.
  result.job.custom = std::move(given.custom.empty() ? found.custom : given.custom);
  given = Job{};
  found = Job{};
  return result;
}

}  // namespace kxmpmeta::cli
