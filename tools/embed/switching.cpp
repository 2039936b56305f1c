// A packet put into a file by a switch in place. It is prepared in the
// toolkit's child, which reads and merges the old packet and plans the
// layout, so that a crash of the toolkit on a damaged file fails the file
// alone; the switch itself, its read-back by the child, the zeroing and the
// taking back are a few writes of known bytes, made here, where each failure
// is known for what it left.
#include <sstream>
#include <stdexcept>

#include "base/errors.hpp"
#include "embed/embed.hpp"
#include "embed/formats/media_file.hpp"
#include "embed/formats/switch.hpp"
#include "embed/handling.hpp"

namespace kxmpmeta::cli {

namespace {

// A prepared switch's record: the plan's record, its size first, then the packet.
std::string Record(const SwitchPlan& plan, const std::string& packet) {
  const std::string planned = PlanRecord(plan);
  return std::to_string(planned.size()) + "\n" + planned + packet;
}

std::pair<SwitchPlan, std::string> FromRecord(const std::string& record) {
  const std::size_t line = record.find('\n');
  const std::size_t size = line == std::string::npos ? 0 : std::stoull(record.substr(0, line));
  if (line == std::string::npos || size > record.size() - line - 1)
    throw std::runtime_error("a switch's record is cut short");
  return {PlanFromRecord(std::string_view(record).substr(line + 1, size)), record.substr(line + 1 + size)};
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
  // "-" for no switch; else "+", the three counts, a line feed and the record.
  const std::optional<std::string> held = overHeld ? HandlingOf(row).reader(path) : std::nullopt;
  const MergedPacket merged = MergeOver(held.value_or(""), layers);
  MediaFile file(path, !options.dryRun);
  const std::optional<SwitchPlan> plan = PlanSwitchHere(path, file, merged.packet, row, options);
  if (!plan) return std::string("-");
  if (!options.dryRun) Prepare(file, *plan);
  return "+" + std::to_string(merged.count.kept) + " " + std::to_string(merged.count.replaced) + " " +
         std::to_string(merged.count.removed) + "\n" + Record(*plan, merged.packet);
}

std::optional<PreparedSwitch> PrepareSwitch(const std::string& path, const ContainerRow& row,
                                            const std::vector<PacketLayer>& layers, bool overHeld,
                                            const EmbedOptions& options) {
  RequireEmbeddable(row);
  const std::string reply = AskToPrepareSwitch(path, row, layers, overHeld, options);
  if (reply.empty() || reply[0] != '+') return std::nullopt;
  PreparedSwitch prepared;
  const std::size_t line = reply.find('\n');
  std::istringstream counts(reply.substr(1, line - 1));
  counts >> prepared.count.kept >> prepared.count.replaced >> prepared.count.removed;
  prepared.record = reply.substr(line + 1);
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
