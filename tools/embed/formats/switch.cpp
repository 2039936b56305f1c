// The three ways a switch exposes new bytes, tried in this order:
//   into free space before the old units: the free unit's header becomes the new box's, and a free header
//     written after the new box covers everything up to the old units' end;
//   into free space after them: the first old unit's header becomes a free header that covers everything up
//     to the new box, written inside a later free unit;
//   into free space added after the container's end, as in the second way (or the first, when there are no
//     old units), with the container's size covering it updated and synced before.
// A sector is the unit a disk writes whole, so a header write that stays within one lands whole or not at all;
// the boxes placed here start 8-aligned, so the next switch finds its header so.
#include "embed/formats/switch.hpp"

#include <algorithm>
#include <stdexcept>

namespace kxmpmeta::cli {

namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kHeader = 8;
constexpr std::uint64_t kAlign = 8;

std::uint64_t RoundUp(std::uint64_t n, std::uint64_t to) { return (n + to - 1) / to * to; }

// Whether the bytes the switch changes lie in one sector, so that its write lands whole or not at all.
bool LandsWhole(const SwitchPlan& plan) {
  std::size_t first = kHeader, last = 0;
  for (std::size_t i = 0; i < kHeader; ++i) {
    if (plan.flip.bytes[i] == plan.flipWas[i]) continue;
    first = std::min(first, i);
    last = i;
  }
  return first <= last && (plan.flip.at + first) / kSector == (plan.flip.at + last) / kSector;
}

// The pieces of [at, at + size) that none of `patches` writes.
std::vector<Span> Untouched(std::uint64_t at, std::uint64_t size, const std::vector<Patch>& patches) {
  std::vector<Span> pieces{{at, size}};
  for (const Patch& patch : patches) {
    std::vector<Span> left;
    const std::uint64_t from = patch.at, to = patch.at + patch.bytes.size();
    for (const Span& piece : pieces) {
      const std::uint64_t end = piece.at + piece.size;
      if (to <= piece.at || from >= end) {
        left.push_back(piece);
        continue;
      }
      if (from > piece.at) left.push_back({piece.at, from - piece.at});
      if (to < end) left.push_back({to, end - to});
    }
    pieces = std::move(left);
  }
  return pieces;
}

class Planner {
 public:
  Planner(const MediaFile& file, const SwitchRequest& request, const FreeSpaceForm& form)
      : file_(file), request_(request), form_(form), bytes_(request.bytes) {
    for (std::size_t i = 0; i < request_.region.size(); ++i)
      if (!request_.region[i].free) hidden_.push_back(i);
  }

  std::optional<SwitchPlan> Plan() {
    if (bytes_.size() < kHeader) return std::nullopt;
    if (auto plan = IntoFreeBefore()) return plan;
    if (auto plan = IntoFreeAfter()) return plan;
    return IntoAddedSpace();
  }

 private:
  // The new bytes at the start of a free unit before every old unit, the nearest first.
  std::optional<SwitchPlan> IntoFreeBefore() {
    const std::uint64_t n = bytes_.size();
    for (std::size_t d = hidden_.empty() ? request_.region.size() : hidden_.front(); d-- > 0;) {
      const SwitchUnit& unit = request_.region[d];
      if (!unit.free || !unit.shortHeader) continue;
      SwitchPlan plan = Begin();
      plan.flip = {unit.start, bytes_.substr(0, kHeader)};
      plan.prepared.push_back({unit.start + kHeader, bytes_.substr(kHeader)});
      const std::uint64_t coverEnd = hidden_.empty() ? unit.end() : request_.region[hidden_.back()].end();
      if (!(hidden_.empty() && n == unit.size)) {
        if (n + kHeader > unit.size) continue;
        const auto cover = form_.header(coverEnd - (unit.start + n));
        if (!cover) continue;
        plan.prepared.push_back({unit.start + n, *cover});
      }
      plan.flipWas = file_.Read(unit.start, kHeader);
      if (!LandsWhole(plan)) continue;
      return Finish(std::move(plan), std::nullopt);
    }
    return std::nullopt;
  }

  // The first old unit's header turned into free space covering everything up to the new bytes, placed in a
  // free unit after the last old one.
  std::optional<SwitchPlan> IntoFreeAfter() {
    if (hidden_.empty() || !request_.region[hidden_.front()].shortHeader) return std::nullopt;
    const std::uint64_t n = bytes_.size();
    for (std::size_t g = hidden_.back() + 1; g < request_.region.size(); ++g) {
      const SwitchUnit& unit = request_.region[g];
      const std::uint64_t at = RoundUp(unit.start + unit.header, kAlign);
      if (at + n > unit.end()) continue;
      const std::uint64_t rest = unit.end() - (at + n);
      if (rest != 0 && rest < kHeader) continue;
      std::optional<SwitchPlan> plan = CoverUpTo(at, rest);
      if (plan && LandsWhole(*plan)) return Finish(std::move(*plan), hidden_.front());
    }
    return std::nullopt;
  }

  // Free space added after the container's end: a small free unit first where the end is not 8-aligned, then
  // one free unit holding the new bytes and room for the next ones. It is written as a chain of free units, one
  // to each sector, so that a file cut anywhere by a crash ends with whole units or none; one header then joins
  // them into one unit, before anything is written inside it.
  std::optional<SwitchPlan> IntoAddedSpace() {
    if (!request_.mayGrow) return std::nullopt;
    const std::uint64_t end = request_.regionEnd, n = bytes_.size();
    const std::uint64_t start = end % kAlign == 0 ? end : RoundUp(end + kHeader, kAlign);
    std::uint64_t room = request_.room == 0 ? 0 : RoundUp(std::max(request_.room, kHeader), form_.unit);
    std::uint64_t size = (hidden_.empty() ? 0 : kHeader) + n + room;
    // The last sector must hold a whole header, or none.
    if (const std::uint64_t last = (start + size) % kSector; last != 0 && last < kHeader)
      room += kHeader, size += kHeader;
    const auto header = form_.added(size);
    const auto sizes = form_.sizesFor(start + size);
    if (!header || !sizes) return std::nullopt;
    std::optional<SwitchPlan> plan;
    if (hidden_.empty()) {
      plan = Begin();
      plan->flip = {start, bytes_.substr(0, kHeader)};
      plan->flipWas = *header;
      plan->prepared.push_back({start + kHeader, bytes_.substr(kHeader)});
      if (room != 0) plan->prepared.push_back({start + n, *form_.header(room)});
    } else {
      if (!request_.region[hidden_.front()].shortHeader) return std::nullopt;
      plan = CoverUpTo(start + kHeader, room);
      if (!plan || !LandsWhole(*plan)) return std::nullopt;
    }
    plan->appendAt = end;
    plan->sizeAfter = start + size;
    std::vector<std::uint64_t> cuts = {end};
    for (std::uint64_t at = start; at < plan->sizeAfter; at = RoundUp(at + kHeader, kSector)) cuts.push_back(at);
    cuts.push_back(plan->sizeAfter);
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::string chain(static_cast<std::size_t>(plan->sizeAfter - end), '\0');
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      const auto link = form_.added(cuts[i + 1] - cuts[i]);
      if (!link) return std::nullopt;
      chain.replace(static_cast<std::size_t>(cuts[i] - end), kHeader, *link);
    }
    plan->appended.push_back({end, std::move(chain)});
    if (cuts.size() > (start == end ? 2u : 3u)) plan->joined.push_back({start, *header});
    plan->sizes = *sizes;
    for (const Patch& field : *sizes) plan->sizesWere.push_back({field.at, file_.Read(field.at, field.bytes.size())});
    return Finish(std::move(*plan), hidden_.empty() ? std::nullopt : std::optional(hidden_.front()));
  }

  // The first old unit's header as free space up to `at`, where the new bytes go, with `rest` bytes of free
  // space after them.
  std::optional<SwitchPlan> CoverUpTo(std::uint64_t at, std::uint64_t rest) {
    const SwitchUnit& first = request_.region[hidden_.front()];
    const auto flip = form_.header(at - first.start);
    const auto restHeader = rest == 0 ? std::optional<std::string>("") : form_.header(rest);
    if (!flip || !restHeader) return std::nullopt;
    SwitchPlan plan = Begin();
    plan.flip = {first.start, *flip};
    plan.flipWas = file_.Read(first.start, kHeader);
    plan.prepared.push_back({at, bytes_});
    if (rest != 0) plan.prepared.push_back({at + bytes_.size(), *restHeader});
    return plan;
  }

  SwitchPlan Begin() const {
    SwitchPlan plan;
    plan.sizeBefore = plan.appendAt = plan.sizeAfter = file_.size();
    return plan;
  }

  // What the prepared writes replace, and what the switch leaves to zero: the old packets (but the header the
  // switch rewrites), and the other units' free space that holds packet text. `flipped` is the unit whose header
  // becomes free space, if any.
  SwitchPlan Finish(SwitchPlan plan, std::optional<std::size_t> flipped) {
    for (const Patch& patch : plan.prepared)
      if (patch.at + patch.bytes.size() <= plan.appendAt)
        plan.preparedWere.push_back({patch.at, file_.Read(patch.at, patch.bytes.size())});
    for (std::size_t i = 0; i < request_.region.size(); ++i) {
      const SwitchUnit& unit = request_.region[i];
      if (unit.packet) {
        const std::uint64_t keep = flipped == i ? kHeader : 0;
        plan.cleared.push_back({unit.start + keep, unit.size - keep});
      }
    }
    std::vector<SwitchUnit> others;
    for (const SwitchUnit& unit : request_.region)
      if (!unit.packet) others.push_back(unit);
    for (SwitchUnit& unit : others) unit.free = true;  // a moved unit's old copy is free space once switched
    ClearPacketText(file_, others, plan);
    return plan;
  }

  const MediaFile& file_;
  const SwitchRequest& request_;
  const FreeSpaceForm& form_;
  const std::string& bytes_;
  std::vector<std::size_t> hidden_;  // the units the switch hides: old packets and moved units
};

void AddPatches(FieldWriter& out, const std::vector<Patch>& patches) {
  out.Add(patches.size());
  for (const Patch& patch : patches) out.Add(patch.at).Add(patch.bytes);
}

std::vector<Patch> PatchesFrom(FieldReader& in) {
  std::vector<Patch> patches(in.NextCount());
  for (Patch& patch : patches) patch.at = in.NextNumber(), patch.bytes = in.Next();
  return patches;
}

void WriteAll(MediaFile& file, const std::vector<Patch>& patches) {
  for (const Patch& patch : patches) file.Write(patch.at, patch.bytes);
}

// A group of writes, then one sync for them all; nothing for no writes.
void WriteSynced(MediaFile& file, const std::vector<Patch>& patches) {
  if (patches.empty()) return;
  WriteAll(file, patches);
  file.Sync();
}

}  // namespace

std::optional<SwitchPlan> PlanSwitch(const MediaFile& file, const SwitchRequest& request, const FreeSpaceForm& form) {
  return Planner(file, request, form).Plan();
}

void ClearPacketText(const MediaFile& file, const std::vector<SwitchUnit>& units, SwitchPlan& plan) {
  for (const SwitchUnit& unit : units) {
    if (!unit.free || unit.packet) continue;
    for (const Span& piece : Untouched(unit.start + unit.header, unit.size - unit.header, plan.prepared)) {
      if (piece.at + piece.size > plan.sizeBefore) continue;
      if (HoldsPacketText(file, piece.at, piece.size)) plan.cleared.push_back(piece);
    }
  }
}

void Prepare(MediaFile& file, const SwitchPlan& plan) {
  try {
    // What a stopped run added after the container's end goes before space is added again.
    const bool cut = file.size() > plan.appendAt;
    if (cut) file.Truncate(plan.appendAt);
    WriteAll(file, plan.appended);
    if (cut || !plan.appended.empty()) file.Sync();
    WriteSynced(file, plan.joined);
    WriteSynced(file, plan.sizes);
    WriteSynced(file, plan.prepared);
  } catch (...) {
    try {
      Abandon(file, plan);
    } catch (...) {
    }
    throw;
  }
}

void RequirePrepared(const MediaFile& file, const SwitchPlan& plan) {
  bool same = file.size() == plan.sizeAfter && file.Read(plan.flip.at, plan.flipWas.size()) == plan.flipWas;
  for (const Patch& field : plan.sizes) same = same && file.Read(field.at, field.bytes.size()) == field.bytes;
  if (!same)
    throw std::runtime_error(
        "the file changed while it was being tagged (another program wrote it); run again once nothing else "
        "writes it");
}

void Switch(MediaFile& file, const SwitchPlan& plan, bool back) {
  file.Write(plan.flip.at, back ? plan.flipWas : plan.flip.bytes);
  file.Sync();
}

void Clear(MediaFile& file, const SwitchPlan& plan) {
  if (plan.cleared.empty()) return;
  for (const Span& span : plan.cleared) file.Zero(span.at, span.size);
  file.Sync();
}

void Abandon(MediaFile& file, const SwitchPlan& plan) {
  WriteSynced(file, plan.preparedWere);
  WriteSynced(file, plan.sizesWere);
  if (file.size() > plan.appendAt && plan.sizeAfter != plan.sizeBefore) {
    file.Truncate(plan.appendAt);
    file.Sync();
  }
}

void AddPlan(FieldWriter& out, const SwitchPlan& plan) {
  out.Add(plan.sizeBefore).Add(plan.appendAt).Add(plan.sizeAfter);
  for (const auto* patches :
       {&plan.appended, &plan.joined, &plan.sizes, &plan.sizesWere, &plan.prepared, &plan.preparedWere})
    AddPatches(out, *patches);
  out.Add(plan.flip.at).Add(plan.flip.bytes).Add(plan.flipWas);
  out.Add(plan.cleared.size());
  for (const Span& span : plan.cleared) out.Add(span.at).Add(span.size);
}

SwitchPlan PlanFrom(FieldReader& in) {
  SwitchPlan plan;
  plan.sizeBefore = in.NextNumber();
  plan.appendAt = in.NextNumber();
  plan.sizeAfter = in.NextNumber();
  for (auto* patches : {&plan.appended, &plan.joined, &plan.sizes, &plan.sizesWere, &plan.prepared, &plan.preparedWere})
    *patches = PatchesFrom(in);
  plan.flip.at = in.NextNumber();
  plan.flip.bytes = in.Next();
  plan.flipWas = in.Next();
  plan.cleared.resize(in.NextCount());
  for (Span& span : plan.cleared) span.at = in.NextNumber(), span.size = in.NextNumber();
  if (plan.flip.bytes.size() != kHeader || plan.flipWas.size() != kHeader)
    throw std::runtime_error("a switch's record is damaged");
  return plan;
}

}  // namespace kxmpmeta::cli
