// The benchmark cases: each a measured side and the side it is measured
// against, most often the toolkit floor of the same work.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/inputs.hpp"

namespace Kelmaran::Bench {

/// How large the cases are.
struct Sizes {
  std::size_t markers;        ///< the one-call and one-per-call marker cases
  std::size_t markersLarge;   ///< the linearity case
  std::size_t packetMarkers;  ///< markers that make a video packet of about 1 MB
  std::size_t customPairs;
};

/// Everything the cases read, built once.
struct Inputs {
  EncodeInput encode;
  MarkerInput markers;
  CustomInput custom;
};

/// One side of a case: set up by its constructor, torn down by its destructor.
class Side {
 public:
  virtual ~Side() = default;
  /// Whether Prepare must run before every Run.
  virtual bool NeedsPrepare() const { return false; }
  /// Work before each measured run that is not part of it (fresh documents).
  virtual void Prepare() {}
  /// The measured work.
  virtual void Run() = 0;
  /// Does the work once more and gives back the packets it leaves, as UTF-8.
  virtual std::string Capture() = 0;
};

/// A side by name, made afresh for each measurement.
struct SideEntry {
  std::string name;
  std::function<std::unique_ptr<Side>()> make;
};

/// One row of the table.
struct Case {
  std::string name;  ///< the benchmark's name
  std::string label;
  std::string measured;
  std::string referenceLabel;
  std::string reference;
  double target;     ///< highest acceptable ratio; 0 for a row that only informs
  bool samePackets;  ///< both sides must leave the same packets
};

/// Every side, and the cases that pair them.
struct Suite {
  std::vector<SideEntry> sides;
  std::vector<Case> cases;
};

/// The suite for these sizes; the sides read `inputs`, which must outlive them.
Suite MakeSuite(const Sizes& sizes, const Inputs& inputs);

}  // namespace Kelmaran::Bench
