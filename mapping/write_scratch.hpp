// Storage that writing an item reuses from call to call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/host_utils.hpp"

namespace Kelmaran {

/// Storage that writing reuses from call to call (an object keeps one), so that converting a
/// text or composing a list item's paths does not allocate each time.
class WriteScratch {
 public:
  /// The UTF-8 form of the `length` units at `text`, zero-terminated, valid until the next call.
  const char* UTF8(const char16_t* text, std::size_t length) {
    // Short texts get room for their longest form and are read once; a long
    // one is measured first, so it never holds three times its size.
    const std::size_t bytes = length <= kMeasureFrom ? 3 * length : StringUtils::UTF8Length(text, length);
    char* const out = Room(bytes + 1);
    *StringUtils::EncodeUTF8(text, length, out) = '\0';
    return out;
  }
  /// The same for a zero-terminated text.
  const char* UTF8(const char16_t* text) { return UTF8(text, StringUtils::TextLength(text)); }

  /// Gives back storage that an unusually long text left behind.
  void Trim() noexcept {
    if (capacity_ > kKeptCapacity) {
      text_.reset();
      capacity_ = 0;
    }
  }

  /// The paths of the list item being written and of its "index".
  std::string itemPath;
  std::string indexPath;

 private:
  static constexpr std::size_t kMeasureFrom = 16 * 1024;
  static constexpr std::size_t kKeptCapacity = 64 * 1024;

  char* Room(std::size_t bytes) {
    if (bytes > capacity_) {
      const std::size_t grown = std::max(bytes, 2 * capacity_);
      text_.reset(new char[grown]);
      capacity_ = grown;
    }
    return text_.get();
  }

  std::unique_ptr<char[]> text_;
  std::size_t capacity_ = 0;
};

}  // namespace Kelmaran
