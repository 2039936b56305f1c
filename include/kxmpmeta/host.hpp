// Helpers for hosts of kxmpmeta: a reference-holding pointer for the
// interfaces, the size-then-copy protocol of the packet getters, text
// conversion between UTF-8 and UTF-16, and the names of the result codes.
//
// Header-only, C++17, standard library only. Including this header includes
// the interface header, so a host needs this one include.
#ifndef KXMPMETA_HOST_HPP
#define KXMPMETA_HOST_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kxmpmeta/kxmpmeta.h"

namespace Kelmaran {
namespace Host {

/// The interface identifier of an interface type, for TInterfacePtr::QueryInterface.
template <class T>
struct InterfaceId;
template <>
struct InterfaceId<IKUnknown> {
  static constexpr const KGUID& value = IID_IKUnknown;
};
template <>
struct InterfaceId<IKXMPMetadata> {
  static constexpr const KGUID& value = IID_IKXMPMetadata;
};

/// Holds one reference to an interface pointer: copies add a reference, destruction releases it.
template <class T>
class TInterfacePtr {
 public:
  TInterfacePtr() noexcept = default;
  TInterfacePtr(std::nullptr_t) noexcept {}
  /// Shares `object`: adds a reference of its own.
  explicit TInterfacePtr(T* object) noexcept : object_(object) {
    if (object_ != nullptr) object_->AddRef();
  }
  TInterfacePtr(const TInterfacePtr& other) noexcept : TInterfacePtr(other.object_) {}
  TInterfacePtr(TInterfacePtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ~TInterfacePtr() { Reset(); }

  TInterfacePtr& operator=(const TInterfacePtr& other) noexcept {
    TInterfacePtr(other).Swap(*this);
    return *this;
  }
  TInterfacePtr& operator=(TInterfacePtr&& other) noexcept {
    TInterfacePtr(std::move(other)).Swap(*this);
    return *this;
  }
  TInterfacePtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  /// Takes over a reference the caller already owns (such as the factory's), adding none.
  static TInterfacePtr Adopt(T* object) noexcept {
    TInterfacePtr p;
    p.object_ = object;
    return p;
  }
  /// Releases the held reference and returns the slot, for an operation that stores a new one.
  T** Receive() noexcept {
    Reset();
    return &object_;
  }
  /// Gives up the held reference without releasing it.
  T* Detach() noexcept { return std::exchange(object_, nullptr); }
  /// Releases the held reference, if any.
  void Reset() noexcept {
    if (T* old = std::exchange(object_, nullptr)) old->Release();
  }
  void Swap(TInterfacePtr& other) noexcept { std::swap(object_, other.object_); }

  /// Asks the object for interface U; on success `out` holds the reference the object added.
  template <class U>
  MetaResult QueryInterface(TInterfacePtr<U>& out) const {
    if (object_ == nullptr) return kMetaErrNullPointer;
    void* raw = nullptr;
    const MetaResult result = object_->QueryInterface(InterfaceId<U>::value, &raw);
    out = TInterfacePtr<U>::Adopt(result == kMetaOK ? static_cast<U*>(raw) : nullptr);
    if (result == kMetaOK && raw == nullptr) return kMetaErrNullPointer;
    return result;
  }

  T* Get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  friend bool operator==(const TInterfacePtr& a, const TInterfacePtr& b) noexcept { return a.object_ == b.object_; }
  friend bool operator!=(const TInterfacePtr& a, const TInterfacePtr& b) noexcept { return a.object_ != b.object_; }

 private:
  T* object_ = nullptr;
};

/// The metadata interface under a reference-holding pointer.
using MetadataPtr = TInterfacePtr<IKXMPMetadata>;

/// Name of a result code, such as "kMetaErrWrongState"; "unknown result" for other values.
inline const char* ResultName(MetaResult result) noexcept {
  switch (result) {
#define KXMPMETA_RESULT(Name, Value, Meaning) \
  case kMeta##Name:                           \
    return "kMeta" #Name;
#include "kxmpmeta/result_codes.def"
  }
  return "unknown result";
}

/// One-line meaning of a result code.
inline const char* ResultMeaning(MetaResult result) noexcept {
  switch (result) {
#define KXMPMETA_RESULT(Name, Value, Meaning) \
  case kMeta##Name:                           \
    return Meaning;
#include "kxmpmeta/result_codes.def"
  }
  return "not a kxmpmeta result code";
}

/// "kMetaErrWrongState (0xC00B0002): <meaning>", for messages.
inline std::string DescribeResult(MetaResult result) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(result));
  return std::string(ResultName(result)) + " (" + hex + "): " + ResultMeaning(result);
}

/// Thrown by the helpers below when an operation answers with a failure code.
class MetaError : public std::runtime_error {
 public:
  MetaError(const std::string& operation, MetaResult result)
      : std::runtime_error(operation + " failed: " + DescribeResult(result)), result_(result) {}
  MetaResult result() const noexcept { return result_; }

 private:
  MetaResult result_;
};

/// UTF-8 form of UTF-16 text; an unpaired surrogate becomes U+FFFD.
inline std::string ToUTF8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  auto put = [&out](char32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t u = text[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      put(0x10000 + ((u - 0xD800) << 10) + (char32_t(text[++i]) - 0xDC00));
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

/// UTF-16 form of UTF-8 text; each byte that does not start a valid sequence becomes U+FFFD.
inline std::u16string ToUTF16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t need = 0;
    char32_t c = b;
    char32_t min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, c = b & 0x07, min = 0x10000;
    } else if (b >= 0x80) {
      c = 0xFFFD;
    }
    for (std::size_t k = 1; k <= need; ++k) {
      const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
      if ((next & 0xC0) != 0x80) {
        need = 0, c = 0xFFFD;
        break;
      }
      c = (c << 6) | (next & 0x3F);
    }
    if (need != 0 && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) need = 0, c = 0xFFFD;
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += need + 1;
  }
  return out;
}

/// A packet getter of the metadata interface: &IKXMPMetadata::GetFileXMP, GetVideoXMP or GetAudioXMP.
using PacketGetter = MetaResult (IKXMPMetadata::*)(char16_t* buffer, std::uint32_t* size);

/// Runs a getter's two calls (size, then copy) and returns the packet; throws MetaError on a failure code.
inline std::u16string GetPacket(IKXMPMetadata& object, PacketGetter getter, const char* operation = "packet getter") {
  std::uint32_t size = 0;
  MetaResult result = (object.*getter)(nullptr, &size);
  if (result != kMetaOK) throw MetaError(operation, result);
  // One unit beyond the announced size stays zero, so the text is terminated
  // inside the buffer even if a getter stored no terminator.
  std::vector<char16_t> buffer(static_cast<std::size_t>(size) + 1, u'\0');
  std::uint32_t copied = size;
  result = (object.*getter)(buffer.data(), &copied);
  if (result != kMetaOK) throw MetaError(operation, result);
  if (copied > size)
    throw std::runtime_error(std::string(operation) + ": the packet grew between the size call and the copy call");
  return std::u16string(buffer.data());
}

/// GetPacket, converted to UTF-8.
inline std::string GetPacketUTF8(IKXMPMetadata& object, PacketGetter getter, const char* operation = "packet getter") {
  return ToUTF8(GetPacket(object, getter, operation));
}

}  // namespace Host
}  // namespace Kelmaran

#endif  // KXMPMETA_HOST_HPP
