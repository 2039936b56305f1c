// What the toolkit adapter's files share: the exempi calls' error handling,
// the holds on the process-wide start, the remembered namespace prefixes and
// the writing of paths. Not for the component: it sees only xmp_toolkit.hpp.
#pragma once

#include <exempi/xmp.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "platform/toolkit_faults.hpp"
#include "platform/xmp_toolkit.hpp"

namespace Kelmaran::Toolkit {

inline constexpr const char* kToolkitFailure = "XMP toolkit call failed";
inline constexpr const char* kInjectedFailure = "injected toolkit failure";

inline XmpPtr Doc(void* handle) { return static_cast<XmpPtr>(handle); }

/// Throws the injected failure when the tests chose this call.
inline void CheckFault(const char* operation) {
  if (InjectedFault(operation)) throw XMP_Error(kInjectedFaultId, kInjectedFailure);
}

[[noreturn]] inline void ThrowToolkitError() { throw XMP_Error(xmp_get_error(), kToolkitFailure); }

inline void Require(bool ok) {
  if (!ok) ThrowToolkitError();
}

/// An exempi string for one call's result.
class ToolkitString {
 public:
  ToolkitString() : string_(xmp_string_new()) {
    if (string_ == nullptr) throw std::bad_alloc();
  }
  ~ToolkitString() { xmp_string_free(string_); }
  ToolkitString(const ToolkitString&) = delete;
  ToolkitString& operator=(const ToolkitString&) = delete;
  XmpStringPtr get() const { return string_; }
  std::string_view view() const { return {xmp_string_cstr(string_), xmp_string_len(string_)}; }
  void CopyTo(std::string* out) const {
    if (out != nullptr) out->assign(view());
  }

 private:
  XmpStringPtr string_;
};

// Start and end (toolkit_lifecycle.cpp).

/// What a hold is: a start (InitializeToolkit) or a document.
inline constexpr std::uint64_t kStartHold = std::uint64_t{1} << 32;
inline constexpr std::uint64_t kDocumentHold = 1;

/// Guards the toolkit's start and end.
std::mutex& StateMutex();
/// Whether anyone holds the toolkit; for a caller that holds it, always true.
bool Held() noexcept;
/// Takes a hold of kind `unit`, starting the toolkit unless it runs; throws XMP_Error when it cannot start.
void AddHold(std::uint64_t unit);
/// Gives back a hold of kind `unit`, ending the toolkit with the last one; false when none was held.
bool DropHold(std::uint64_t unit) noexcept;
/// A new empty document counted as a hold on the toolkit, so the toolkit cannot end under it.
void* AcquireDocument();
/// Frees a document from AcquireDocument and gives back its hold.
void ReleaseDocument(void* handle) noexcept;

// Namespace prefixes (namespace_registry.cpp).

/// The prefix of `uri` (without its colon): the remembered one, or else asked
/// of the toolkit into `scratch`. Throws when the namespace is not registered.
std::string_view PrefixOf(const char* uri, std::string& scratch);
/// Caller holds StateMutex, as the toolkit ends. Forgets every remembered answer of the registry.
void ForgetPrefixes() noexcept;
/// Caller holds StateMutex, as the toolkit ends. Frees every thread's date scratch document.
void FreeDateDocuments() noexcept;

// Paths (xmp_paths.cpp).

/// The field path in `storage`, which is used as a raw buffer that only grows, so the path of
/// every field of a list entry is written without allocating or clearing; returns the path.
const char* FieldPathIn(std::string& storage, std::string_view head, std::string_view prefix, std::string_view field);

}  // namespace Kelmaran::Toolkit
