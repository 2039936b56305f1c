#include "component/custom_metadata.hpp"

#include <algorithm>

#include "mapping/list_writer.hpp"
#include "platform/host_utils.hpp"

namespace Kelmaran {

namespace {

// Storage beyond this many units is given back when the queue empties.
constexpr std::size_t kKeptUnits = 32 * 1024;

template <class T>
void Grow(std::vector<T>& v, std::size_t size) {
  if (size > v.capacity()) v.reserve(std::max(size, 2 * v.capacity()));
}

}  // namespace

void CustomMetadataQueue::Add(const char16_t* name, const char16_t* value) {
  // Measured in full (not in 32 bits), so a copy is never shorter than its text.
  const std::size_t nameLength = StringUtils::TextLength(name);
  const std::size_t valueLength = StringUtils::TextLength(value);
  const std::size_t at = texts_.size();
  // Room first, so a failure changes nothing; it grows by doubling, as a vector's insertions do.
  Grow(pairs_, pairs_.size() + 1);
  Grow(texts_, at + nameLength + valueLength + 2);
  texts_.insert(texts_.end(), name, name + nameLength + 1);
  texts_.insert(texts_.end(), value, value + valueLength + 1);
  pairs_.push_back({at, nameLength, at + nameLength + 1, valueLength});
}

void CustomMetadataQueue::clear() noexcept {
  pairs_.clear();
  texts_.clear();
  if (texts_.capacity() > kKeptUnits) {
    std::vector<char16_t>().swap(texts_);
    std::vector<Pair>().swap(pairs_);
  }
}

void WriteCustomPairs(TXMPMeta& document, const CustomMetadataQueue& queue, WriteScratch& scratch) {
  static constexpr ListNames kXtras{Ns::Xtra, "Xtras", "NXtras"};
  WriteList(document, kXtras, queue.data(), queue.size(), scratch,
            [&queue](ItemWriter& item, const CustomMetadataQueue::Pair& pair) {
              item.Text("name", queue.Text(pair.name), pair.nameLength);
              item.Text("value", queue.Text(pair.value), pair.valueLength);
            });
}

}  // namespace Kelmaran
