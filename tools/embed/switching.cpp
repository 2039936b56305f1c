// A packet put into a file by a switch in place. It is prepared in the
// toolkit's child, which reads and merges the old packet and plans the
// layout, so that a crash of the toolkit on a damaged file fails the file
// alone; the switch itself, its read-back by the child, the zeroing and the
// taking back are a few writes of known bytes, made here, where each failure
// is known for what it left.
#include <stdexcept>

#include "base/errors.hpp"
#include "base/messages.hpp"
#include "embed/embed.hpp"
#include "embed/formats/media_file.hpp"
#include "embed/formats/switch.hpp"
#include "embed/handling.hpp"

namespace kxmpmeta::cli {

namespace {

// A prepared switch's record: the plan's fields, then the packet.
std::string Record(const SwitchPlan& plan, const std::string& packet) {
  FieldWriter record;
  AddPlan(record, plan);
  record.Add(packet);
  return record.Take();
}

std::pair<SwitchPlan, std::string> FromRecord(const std::string& record) {
  FieldReader in(record);
  SwitchPlan plan = PlanFrom(in);
  return {std::move(plan), in.Next()};
}

// The old packet switched back in where the switch was written, and the preparation taken back; a failure on
// the way says that the file may hold the new packet.
void TakeBack(MediaFile& file, const SwitchPlan& plan) {
  try {
    if (file.Read(plan.flip.at, plan.flipWas.size()) != plan.flipWas) Switch(file, plan, true);
    Abandon(file, plan);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("the switch could not be taken back (") + e.what() +
                             "), so the file may hold the new packet, unchecked; tag it again");
  }
}

}  // namespace

std::string PrepareSwitchHere(const std::string& path, const ContainerRow& row, const std::vector<PacketLayer>& layers,
                              bool overHeld, const EmbedOptions& options) {
  // Whether the file takes a switch; if so, the counts and the record.
  const std::optional<std::string> held = overHeld ? HandlingOf(row).reader(path) : std::nullopt;
  const MergedPacket merged = MergeOver(held.value_or(""), layers);
  MediaFile file(path, !options.dryRun);
  const std::optional<SwitchPlan> plan = PlanSwitchHere(path, file, merged.packet, row, options);
  FieldWriter answer;
  answer.Add(plan ? 1 : 0);
  if (!plan) return answer.Take();
  if (!options.dryRun) Prepare(file, *plan);
  AddCounts(answer, merged.count);
  answer.Add(Record(*plan, merged.packet));
  return answer.Take();
}

std::optional<PreparedSwitch> PrepareSwitch(const std::string& path, const ContainerRow& row,
                                            const std::vector<PacketLayer>& layers, bool overHeld,
                                            const EmbedOptions& options) {
  RequireEmbeddable(row);
  const std::string reply = AskToPrepareSwitch(path, row, layers, overHeld, options);
  FieldReader answer(reply);
  if (answer.NextNumber() == 0) return std::nullopt;
  PreparedSwitch prepared;
  prepared.count = CountsFrom(answer);
  prepared.record = answer.Next();
  const SwitchPlan plan = FromRecord(prepared.record).first;
  prepared.at = plan.flip.at;
  prepared.bytes = plan.flip.bytes;
  prepared.growth = plan.sizeAfter > plan.sizeBefore ? plan.sizeAfter - plan.sizeBefore : 0;
  return prepared;
}

void CommitSwitch(const std::string& path, const ContainerRow& row, const PreparedSwitch& prepared,
                  std::chrono::milliseconds limit) {
  const auto [plan, packet] = FromRecord(prepared.record);
  MediaFile file(path, true);
  RequirePrepared(file, plan);
  try {
    file.Write(plan.flip.at, plan.flip.bytes);
  } catch (...) {
    // Within one sector the write is whole or not at all; what a failed one left is taken back with the rest.
    TakeBack(file, plan);
    throw;
  }
  try {
    file.Sync();
  } catch (const std::exception& e) {
    throw NotDurable(std::string("the new packet is switched in, but ") + e.what() +
                     "; it may not survive a power cut, and the old packet's bytes are still there");
  }
  // The packet is read back by the toolkit in a child, as every embed's is; one not read back, or a reading that
  // failed, switches back to the old one.
  std::string unread = "the XMP toolkit does not read back the packet that was embedded";
  try {
    if (AskReadsBack(path, row, packet, limit)) unread.clear();
  } catch (const std::exception& e) {
    unread = e.what();
  }
  if (!unread.empty()) {
    TakeBack(file, plan);
    throw std::runtime_error(unread + "; nothing was written");
  }
  try {
    Clear(file, plan);
  } catch (const std::exception& e) {
    throw NotDurable(std::string("the new packet is in place, but the old packet's bytes could not be zeroed (") +
                     e.what() + "); tag the file again to zero them");
  }
}

void AbandonSwitch(const std::string& path, const PreparedSwitch& prepared) {
  const SwitchPlan plan = FromRecord(prepared.record).first;
  MediaFile file(path, true);
  // Another program's writes since are its own: nothing of ours is taken back over them.
  try {
    RequirePrepared(file, plan);
  } catch (const std::runtime_error&) {
    return;
  }
  Abandon(file, plan);
}

}  // namespace kxmpmeta::cli
