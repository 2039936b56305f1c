#include "component/custom_metadata.hpp"

#include <string>

#include "mapping/list_writer.hpp"
#include "platform/host_utils.hpp"

namespace Kelmaran {

QueuedText CopyText(const char16_t* text) {
  // Measured in full (not in 32 bits), so a copy is never shorter than its text.
  const std::size_t length = StringUtils::TextLength(text);
  QueuedText copy{std::unique_ptr<char16_t[]>(new char16_t[length + 1]), length};
  std::char_traits<char16_t>::copy(copy.units.get(), text, length + 1);
  return copy;
}

void WriteCustomPairs(TXMPMeta& document, const CustomMetadataQueue& queue, WriteScratch& scratch) {
  static constexpr ListNames kXtras{Ns::Xtra, "Xtras", "NXtras"};
  WriteList(document, kXtras, queue.data(), queue.size(), scratch, [](ItemWriter& item, const CustomPair& pair) {
    item.Text("name", pair.name.units.get(), pair.name.length);
    item.Text("value", pair.value.units.get(), pair.value.length);
  });
}

}  // namespace Kelmaran
