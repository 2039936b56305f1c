// Helpers for hosts of kxmpmeta: a reference-holding pointer for the
// interfaces, the size-then-copy protocol of the packet getters, text
// conversion between UTF-8 and UTF-16, and the names of the result codes.
//
// Header-only, C++17, standard library only. Including this header includes
// the interface header, so a host needs this one include.
#ifndef KXMPMETA_HOST_HPP
#define KXMPMETA_HOST_HPP

/// \file
/// Helpers for hosts: interface pointers that hold their references, the packet getters' two calls, UTF-8 and
/// UTF-16 conversion, the result codes' names.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "kxmpmeta/kxmpmeta.h"

namespace Kelmaran {
namespace Host {

/// The interface identifier of an interface type, for TInterfacePtr::QueryInterface.
template <class T>
struct InterfaceId;
/// IID_IKUnknown.
template <>
struct InterfaceId<IKUnknown> {
  static constexpr const KGUID& value = IID_IKUnknown;  ///< the identifier
};
/// IID_IKXMPMetadata.
template <>
struct InterfaceId<IKXMPMetadata> {
  static constexpr const KGUID& value = IID_IKXMPMetadata;  ///< the identifier
};

/// Holds one reference to an interface pointer: copies add a reference, destruction releases it.
template <class T>
class TInterfacePtr {
 public:
  /// Holds nothing.
  TInterfacePtr() noexcept = default;
  /// Holds nothing.
  TInterfacePtr(std::nullptr_t) noexcept {}
  /// Shares `object`: adds a reference of its own.
  explicit TInterfacePtr(T* object) noexcept : object_(object) {
    if (object_ != nullptr) object_->AddRef();
  }
  /// Shares `other`'s object, adding a reference.
  TInterfacePtr(const TInterfacePtr& other) noexcept : TInterfacePtr(other.object_) {}
  /// Takes over `other`'s reference; `other` holds nothing after.
  TInterfacePtr(TInterfacePtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  /// Releases the held reference, if any.
  ~TInterfacePtr() { Reset(); }

  /// Releases the held reference and shares `other`'s object.
  TInterfacePtr& operator=(const TInterfacePtr& other) noexcept {
    TInterfacePtr(other).Swap(*this);
    return *this;
  }
  /// Releases the held reference and takes over `other`'s.
  TInterfacePtr& operator=(TInterfacePtr&& other) noexcept {
    TInterfacePtr(std::move(other)).Swap(*this);
    return *this;
  }
  /// Releases the held reference.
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
  /// Exchanges the held pointers, references untouched.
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

  /// The held pointer (null when empty); no reference is added.
  T* Get() const noexcept { return object_; }
  /// The held pointer, for calls.
  T* operator->() const noexcept { return object_; }
  /// The held object.
  T& operator*() const noexcept { return *object_; }
  /// Whether a pointer is held.
  explicit operator bool() const noexcept { return object_ != nullptr; }
  /// Whether both hold the same pointer.
  friend bool operator==(const TInterfacePtr& a, const TInterfacePtr& b) noexcept { return a.object_ == b.object_; }
  /// Whether they hold different pointers.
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
  /// "<operation> failed: <DescribeResult(result)>".
  MetaError(const std::string& operation, MetaResult result)
      : std::runtime_error(operation + " failed: " + DescribeResult(result)), result_(result) {}
  /// The failure code.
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

/// Decodes `length` bytes of UTF-8 into `out` and returns the number of units written. ASCII
/// keeps its codes and each byte that does not start a valid sequence becomes one U+FFFD, so
/// at most `length` units are written. No terminator is written.
inline std::size_t DecodeUTF8(const char* text, std::size_t length, char16_t* out) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < length) {
    // Runs of ASCII, nearly all of a packet, are widened sixteen bytes at a
    // time (through local copies, which the compiler turns into a few vector
    // moves).
    for (; i + 16 <= length; i += 16, n += 16) {
      std::uint64_t low, high;
      std::memcpy(&low, s + i, 8);
      std::memcpy(&high, s + i + 8, 8);
      if (((low | high) & 0x8080808080808080u) != 0) {
        // The ASCII bytes before the first other one still go here.
        while (s[i] < 0x80) out[n++] = s[i++];
        break;
      }
      unsigned char bytes[16];
      char16_t units[16];
      std::memcpy(bytes, s + i, 16);
      for (std::size_t k = 0; k < 16; ++k) units[k] = bytes[k];
      std::memcpy(out + n, units, sizeof units);
    }
    if (i >= length) break;
    const unsigned char b = s[i];
    if (b < 0x80) {
      out[n++] = b;
      ++i;
      continue;
    }
    // Length and lowest valid value of the sequence this lead byte starts.
    std::size_t need = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, c = b & 0x07, min = 0x10000;
    }
    bool ok = need != 0;
    for (std::size_t k = 1; ok && k <= need; ++k) {
      if (i + k >= length || (s[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        c = (c << 6) | (s[i + k] & 0x3F);
    }
    if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      out[n++] = u'\uFFFD';
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out[n++] = static_cast<char16_t>(0xD800 + (c >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out[n++] = static_cast<char16_t>(c);
    }
    i += need + 1;
  }
  return n;
}

/// UTF-16 form of UTF-8 text; each byte that does not start a valid sequence becomes U+FFFD.
inline std::u16string ToUTF16(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  out.resize(DecodeUTF8(text.data(), text.size(), out.data()));
  return out;
}

/// A packet getter of the metadata interface: &IKXMPMetadata::GetFileXMP, GetVideoXMP or GetAudioXMP.
using PacketGetter = MetaResult (IKXMPMetadata::*)(char16_t* buffer, std::uint32_t* size);

namespace Detail {

// A getter's first call: the number of 16-bit units its packet needs.
inline std::uint32_t PacketSize(IKXMPMetadata& object, PacketGetter getter, const char* operation) {
  std::uint32_t size = 0;
  const MetaResult result = (object.*getter)(nullptr, &size);
  if (result != kMetaOK) throw MetaError(operation, result);
  return size;
}

// A getter's second call, into `buffer`: `size` units and one beyond them
// that is zero, so the text is terminated inside it even if a getter stored
// no terminator.
inline void CopyPacket(IKXMPMetadata& object, PacketGetter getter, const char* operation, std::uint32_t size,
                       char16_t* buffer) {
  std::uint32_t copied = size;
  const MetaResult result = (object.*getter)(buffer, &copied);
  if (result != kMetaOK) throw MetaError(operation, result);
  if (copied > size)
    throw std::runtime_error(std::string(operation) + ": the packet grew between the size call and the copy call");
}

}  // namespace Detail

/// Runs a getter's two calls (size, then copy) and returns the packet; throws MetaError on a failure code.
inline std::u16string GetPacket(IKXMPMetadata& object, PacketGetter getter, const char* operation = "packet getter") {
  const std::uint32_t size = Detail::PacketSize(object, getter, operation);
  // The getter copies straight into the string that is returned, so a large
  // packet is held once; the string's own terminator is the unit beyond.
  std::u16string packet(static_cast<std::size_t>(size), u'\0');
  Detail::CopyPacket(object, getter, operation, size, packet.data());
  packet.resize(std::char_traits<char16_t>::length(packet.c_str()));
  return packet;
}

/// GetPacket, converted to UTF-8.
inline std::string GetPacketUTF8(IKXMPMetadata& object, PacketGetter getter, const char* operation = "packet getter") {
  const std::uint32_t size = Detail::PacketSize(object, getter, operation);
  // The UTF-16 form is only passed through, so its buffer is left
  // uninitialised: the pages of a large packet take memory only as the getter
  // fills them, after the toolkit has done its own serialising.
  std::unique_ptr<char16_t[]> buffer(new char16_t[static_cast<std::size_t>(size) + 1]);
  buffer[size] = u'\0';
  Detail::CopyPacket(object, getter, operation, size, buffer.get());
  return ToUTF8(std::u16string_view(buffer.get()));
}

}  // namespace Host
}  // namespace Kelmaran

#endif  // KXMPMETA_HOST_HPP
