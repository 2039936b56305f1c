// A packet read back as a job: the reverse of the text forms the component
// writes each key's value in, key by key from the key table.
#pragma once

#include <string>
#include <vector>

#include "base/xmp_tree.hpp"
#include "job/json.hpp"
#include "job/keys.hpp"

namespace kxmpmeta::cli::job {

/// What a packet says as a job.
struct PacketJob {
  /// Every key whose properties the packet holds in the forms the key writes, in the job's order: tagging
  /// with it writes those properties as they are. Every value is one the job reader takes.
  Json job = Json::object();
  /// The top-level properties no key holds so, in the packet's order; the version stamp every packet
  /// carries is not among them.
  std::vector<std::string> unheld;
};

/// Reads `packet` as a job.
PacketJob ReadPacketJob(const XmpTree& packet);

/// Whether `packet` holds any property of the key `row`, in whatever form.
bool HoldsKey(const XmpTree& packet, const KeyRow& row);

/// "12 properties no job key holds: xmpDM:artist, …", naming the first few; empty when there are none.
std::string UnheldNote(const std::vector<std::string>& unheld);

}  // namespace kxmpmeta::cli::job
