// The queue of free-form name/value pairs waiting for a commit.
#pragma once

#include <cstddef>
#include <vector>

namespace Kelmaran {

class TXMPMeta;
class WriteScratch;

/// Pairs in the order they were added. The queue owns a copy of every text:
/// all of them in one store, each with its terminator, so adding a pair
/// allocates nothing once the store has grown, and a commit reads each
/// text's length instead of measuring it again.
class CustomMetadataQueue {
 public:
  /// Where one pair's texts lie in the store, in units.
  struct Pair {
    std::size_t name;
    std::size_t nameLength;
    std::size_t value;
    std::size_t valueLength;
  };

  /// Queues copies of two zero-terminated texts; when memory runs out the queue is as before.
  void Add(const char16_t* name, const char16_t* value);
  /// Drops every pair; storage of a usual size is kept for the next encode.
  void clear() noexcept;

  std::size_t size() const noexcept { return pairs_.size(); }
  bool empty() const noexcept { return pairs_.empty(); }
  const Pair* data() const noexcept { return pairs_.data(); }
  /// The text that starts at `offset` in the store.
  const char16_t* Text(std::size_t offset) const noexcept { return texts_.data() + offset; }

 private:
  std::vector<char16_t> texts_;
  std::vector<Pair> pairs_;
};

/// Writes every queued pair into `document` as items of "Xtras" and sets "NXtras", converting
/// the texts in `scratch`; throws on a toolkit failure.
void WriteCustomPairs(TXMPMeta& document, const CustomMetadataQueue& queue, WriteScratch& scratch);

}  // namespace Kelmaran
