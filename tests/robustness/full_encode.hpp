// One complete encode written down as a list of interface calls: every
// identifier, markers, capture timecodes, custom pairs and the three packets.
// The sweeps run it call by call, the thread tests run it many times with
// different data, and the leak driver runs it against the shipped library.
// Only the public interface is used here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kxmpmeta/kxmpmeta.h"

namespace Kelmaran::Robustness {

/// The interface operation a step calls.
enum class Operation {
  Initialize,
  BeginMetadata,
  SetMetadata,
  AddCustomMetadata,
  CommitCustomMetadata,
  GetPacket,
  Terminate,
};

/// The values of one encode. Every text carries the tag and every number is
/// derived from the seed, so encodes made with different tags and seeds hold
/// different values everywhere.
class EncodeData {
 public:
  EncodeData(const std::string& tag, std::uint32_t seed);
  EncodeData(const EncodeData&) = delete;
  EncodeData& operator=(const EncodeData&) = delete;

  struct Item {
    MetadataId id;
    ValueKind kind;
    const void* value;
    std::uint32_t count;
    MetaResult expected;  ///< what SetMetadata answers when nothing fails
  };
  struct Pair {
    std::u16string name;
    std::u16string value;
  };

  const std::vector<Item>& items() const { return items_; }
  const std::vector<Pair>& pairs() const { return pairs_; }

 private:
  // Storage the items point into; its addresses never move after construction.
  std::vector<std::unique_ptr<std::u16string>> texts_;
  std::vector<KMetaDate> dates_;
  KMetaTimecode duration_{};
  std::int32_t integers_[5] = {};
  std::int32_t frameSize_[2] = {};
  std::int32_t timecodeFormat_ = 0;
  double frameRate_ = 0;
  std::vector<KMetaMarker> markers_;
  std::vector<KMetaCaptureTimecode> captures_;
  std::vector<Item> items_;
  std::vector<Pair> pairs_;

  const char16_t* Text(std::u16string text);
};

/// The three packets as the getters handed them over (UTF-16, without terminator).
struct Packets {
  std::u16string file;
  std::u16string video;
  std::u16string audio;
};

/// One interface call of an encode.
struct Step {
  Operation operation;
  std::string label;
  MetaResult expected;  ///< the answer when nothing fails
  std::function<MetaResult(IKXMPMetadata&)> run;
};

/// Initialize, BeginMetadata, every identifier from 1001 to 1081 (the
/// handled ones with values of their kinds, markers and capture timecodes in
/// two calls each), the custom pairs and their commit, the three packets by
/// the size-then-copy protocol into `packets`, and Terminate. `data` and
/// `packets` must outlive the steps.
std::vector<Step> FullEncode(const EncodeData& data, Packets& packets);

/// Runs a getter's two calls; the first result other than kMetaOK is returned.
MetaResult FetchPacket(IKXMPMetadata& object, MetaResult (IKXMPMetadata::*getter)(char16_t*, std::uint32_t*),
                       std::u16string& packet);

/// Runs every step on `object`; false with `failure` set at the first answer that is not the expected one.
bool RunEncode(IKXMPMetadata& object, const std::vector<Step>& steps, std::string* failure);

}  // namespace Kelmaran::Robustness
