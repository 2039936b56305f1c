// The failure sweep: a full encode is run once to count its failure points
// (toolkit calls, or allocations), then once per point with that point
// failing. Each run checks what the failing operation promises and that the
// object, its packets and the toolkit come through intact.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kxmpmeta/kxmpmeta.h"
#include "robustness/full_encode.hpp"

namespace Kelmaran::Robustness {

/// What one interface call did: its answer, or what came out of it.
struct Outcome {
  enum class Thrown { Nothing, XmpError, BadAlloc, Other };
  MetaResult result = kMetaOK;
  Thrown thrown = Thrown::Nothing;
  std::int32_t xmpErrorId = 0;  ///< when an XMP_Error came out
  std::string what;             ///< the exception's text
};

/// Where a sweep's failures come from.
class FaultSource {
 public:
  virtual ~FaultSource() = default;
  /// Counts failure points from now on and fails the `nth` (from 1); 0 fails none.
  virtual void Arm(std::uint64_t nth) = 0;
  /// Stops counting and failing.
  virtual void Disarm() = 0;
  /// Points counted since Arm.
  virtual std::uint64_t Seen() const = 0;
  /// Whether the armed point has failed.
  virtual bool Fired() const = 0;
  /// Makes one interface call, its failure points counted, and records what it did.
  void Run(const std::function<MetaResult()>& call, Outcome& outcome);
  /// Around each call made by Run: points are counted only in between, where the source needs that.
  virtual void Enter() {}
  virtual void Leave() {}
  /// Whether a failure can leave a node that the failing call creates without its value.
  virtual bool LeavesEmptyNodes() const { return false; }
  /// Whether `outcome` is the documented answer of `operation` to this source's failure.
  virtual testing::AssertionResult Documented(Operation operation, const Outcome& outcome) const = 0;
};

/// Every leaf of the three packets, as "document|path=value".
using Contents = std::set<std::string>;

/// Runs the sweep of one fault source over one full encode.
class Sweep {
 public:
  explicit Sweep(FaultSource& source);

  /// Failure points of a full encode on a fresh object, factory included.
  std::uint64_t CountPoints();
  /// Points passed by each step in the last CountPoints (the factory first).
  const std::vector<std::uint64_t>& PointsPerStep() const { return pointsPerStep_; }
  const std::vector<Step>& steps() const { return steps_; }
  /// One run with point `k` failing, and every check after it.
  void FailAt(std::uint64_t k);

 private:
  FaultSource& source_;
  EncodeData data_;
  Packets packets_;
  std::vector<Step> steps_;
  std::vector<Contents> after_;  // after_[i]: contents once steps 0..i-1 ran without failure
  Contents finalContents_;       // the packets of an encode without failure
  std::vector<std::uint64_t> pointsPerStep_;

  void CheckAfterFailure(IKXMPMetadata* object, std::size_t failing, const Outcome& outcome, std::size_t queuedBefore);
  void CheckFollowingEncode(IKXMPMetadata* object);
};

/// The leaves of `object`'s three packets as fetched by the getters; a missing document contributes nothing.
Contents ReadContents(IKXMPMetadata& object);
/// The leaves of three fetched packets.
Contents ContentsOf(const Packets& packets);
/// Whether another thread can take the object's lock within a few seconds.
bool LockIsFree(IKXMPMetadata* object);
/// The points of shard `shard` of `shards`: k from 1 to `points` with k % shards == shard. With
/// KXMPMETA_SWEEP_POINT=k in the environment, only k, in the shard it belongs to (to rerun one report).
std::vector<std::uint64_t> ShardPoints(std::uint64_t points, unsigned shard, unsigned shards);

}  // namespace Kelmaran::Robustness
