// The queue of free-form name/value pairs waiting for a commit.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace Kelmaran {

class TXMPMeta;
class WriteScratch;

/// A zero-terminated copy of a host's text that the queue owns, with its length in units.
struct QueuedText {
  std::unique_ptr<char16_t[]> units;
  std::size_t length = 0;
};

/// One queued pair.
struct CustomPair {
  QueuedText name;
  QueuedText value;
};

/// Pairs in the order they were added.
using CustomMetadataQueue = std::vector<CustomPair>;

/// Copies a zero-terminated text into a new array the queue owns.
QueuedText CopyText(const char16_t* text);

/// Writes every queued pair into `document` as items of "Xtras" and sets "NXtras", converting
/// the texts in `scratch`; throws on a toolkit failure.
void WriteCustomPairs(TXMPMeta& document, const CustomMetadataQueue& queue, WriteScratch& scratch);

}  // namespace Kelmaran
