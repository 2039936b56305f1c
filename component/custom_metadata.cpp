#include "component/custom_metadata.hpp"

#include "mapping/list_writer.hpp"
#include "platform/host_utils.hpp"

namespace Kelmaran {

std::unique_ptr<char16_t[]> CopyText(const char16_t* text) {
  const std::uint32_t length = StringUtils::KWLen(text);
  std::unique_ptr<char16_t[]> copy(new char16_t[length + 1]);
  StringUtils::KWCopy(copy.get(), text, 0);
  return copy;
}

void WriteCustomPairs(TXMPMeta& document, const CustomMetadataQueue& queue) {
  static constexpr ListNames kXtras{Ns::Xtra, "Xtras", "NXtras"};
  UTF8String utf8;
  WriteList(document, kXtras, queue.data(), queue.size(), utf8, [](ItemWriter& item, const CustomPair& pair) {
    item.Text("name", pair.name.get());
    item.Text("value", pair.value.get());
  });
}

}  // namespace Kelmaran
