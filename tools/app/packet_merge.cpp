/*
 * The packets media files already hold are read, refused when merging would lose text, and turned
 * into the layers an encode is put over, with a line that reports the result. ProbedUnder and
 * LayersOver both walk job::KeyRows() and must agree on streamFact: the first keeps the probe's
 * stream facts, the second leaves those of the other file out. The functions share no state beyond
 * the arguments.
 */
#include "app/packet_merge.hpp"

#include <utility>

#include "base/errors.hpp"
#include "base/outcome.hpp"
#include "job/keys.hpp"
#include "job/readback.hpp"

namespace kxmpmeta::cli {

namespace {

// The properties of the keys that `take` chooses.
template <class Choice>
std::vector<std::string> PropertiesOfKeys(Choice take) {
  std::vector<std::string> names;
  for (const job::KeyRow& row : job::KeyRows())
    if (take(row))
      for (std::string& name : job::KeyProperties(row)) names.push_back(std::move(name));
  return names;
}

}  // namespace

// The fault is looked at first and ends the check, so the list of rewritten names is built for a
// packet without a fault. A packet with neither passes silently.
void RequireMergeable(const HeldPacket& held, const std::string& advice) {
  if (!held.fault.empty()) throw InputError("the XMP packet it holds " + held.fault + advice);
  if (held.rewritten.empty()) return;
  std::string names;
  for (const std::string& name : held.rewritten) names += (names.empty() ? "" : ", ") + name;
  throw InputError("the XMP packet it holds gives " + names +
                   " a default text and one other language with different texts, a pair the XMP toolkit reads as "
                   "one text and would write as the default's twice" +
                   advice);
}

std::optional<HeldPacket> PacketFrom(const std::string& from) {
  if (from.empty()) return std::nullopt;
  std::optional<HeldPacket> held;
  try {
    held = ReadHeldPacket(from);
    if (!held) throw InputError("the file holds no XMP packet");
    RequireMergeable(*held, "");
  } catch (...) {
    // Failures of reading, a missing packet and a refused merge all come here, so each names the
    // --from file while its kind is kept. An out of memory outcome keeps its text, as a longer one
    // would need memory again.
    Outcome outcome = CaughtOutcome();
    if (outcome.kind != OutcomeKind::kOutOfMemory) outcome.text = "--from " + from + ": " + outcome.text;
    ThrowOutcome(outcome);
  }
  return held;
}

job::Json ProbedUnder(job::Json probed, const PacketsBeneath& beneath) {
  for (const job::KeyRow& row : job::KeyRows()) {
    // Stream facts stay whatever the packets hold, so the values measured now reach the encode.
    if (row.streamFact) continue;
    const bool kept = (beneath.held != nullptr && job::HoldsKey(*beneath.held, row)) ||
                      (beneath.from != nullptr && job::HoldsKey(beneath.from->tree, row));
    if (kept) probed.erase(row.name);
  }
  return probed;
}

std::vector<PacketLayer> LayersOver(const PacketsBeneath& beneath, std::string encoded,
                                    const std::vector<std::string>& named) {
  // The order counts: the packet of --from lies beneath the encode, so the encode has the last
  // word on the keys it names.
  std::vector<PacketLayer> layers;
  if (beneath.from != nullptr)
    layers.push_back({beneath.from->text, {}, PropertiesOfKeys([](const job::KeyRow& row) { return row.streamFact; })});
  layers.push_back({std::move(encoded),
                    PropertiesOfKeys([&named](const job::KeyRow& row) {
                      // A name in `named` that matches no key row adds no property.
                      for (const std::string& key : named)
                        if (key == row.name) return true;
                      return false;
                    }),
                    {}});
  return layers;
}

std::string MergeNote(const MergeCount& count, const std::string& from) {
  std::string note = from.empty() ? "" : "over the packet of " + from;
  // With nothing held there was no merge to tell of, so the note is the --from part alone, or
  // empty. One kept property gives "(1 property): 1 kept", as zero counts are left out.
  const std::size_t held = count.kept + count.replaced + count.removed;
  if (held == 0) return note;
  std::string counts;
  for (const auto& [n, what] :
       {std::pair{count.kept, "kept"}, {count.replaced, "replaced"}, {count.removed, "removed"}})
    if (n > 0) counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " " + what;
  return (note.empty() ? "" : note + ", ") + "merged with the packet it held (" + std::to_string(held) +
         (held == 1 ? " property" : " properties") + "): " + counts;
}

}  // namespace kxmpmeta::cli
