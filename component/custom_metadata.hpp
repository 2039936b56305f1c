// The queue of free-form name/value pairs waiting for a commit.
#pragma once

#include <memory>
#include <vector>

namespace Kelmaran {

class TXMPMeta;

/// One queued pair; both texts are the queue's own zero-terminated copies.
struct CustomPair {
  std::unique_ptr<char16_t[]> name;
  std::unique_ptr<char16_t[]> value;
};

/// Pairs in the order they were added.
using CustomMetadataQueue = std::vector<CustomPair>;

/// Copies a zero-terminated text into a new array the queue owns.
std::unique_ptr<char16_t[]> CopyText(const char16_t* text);

/// Writes every queued pair into `document` as items of "Xtras" and sets "NXtras"; throws on a toolkit failure.
void WriteCustomPairs(TXMPMeta& document, const CustomMetadataQueue& queue);

}  // namespace Kelmaran
