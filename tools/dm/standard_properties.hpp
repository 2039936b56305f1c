// The standard dynamic-media properties (xmpDM) that say what a job's values
// say, written into a packet beside the component's own properties, for
// readers that know only the standard schema.
#pragma once

#include <string>
#include <vector>

#include "job/job.hpp"

namespace kxmpmeta::cli {

/// The values of a job that have a standard counterpart (job/standard.hpp), kept from before the encode,
/// which frees the job's values, until its packet is written.
class StandardProperties {
 public:
  /// Nothing to add: what `tag --no-dm` writes.
  StandardProperties() = default;
  /// The standard counterparts of `job`'s values.
  explicit StandardProperties(const Job& job);

  /// `packetUtf8` with the standard properties added, each replacing the property of that name the packet
  /// held; the packet as it is when there are none. Throws std::runtime_error when the toolkit cannot read
  /// the packet or write the result.
  std::string AddTo(const std::string& packetUtf8) const;

 private:
  std::vector<JobItem> items_;
};

}  // namespace kxmpmeta::cli
