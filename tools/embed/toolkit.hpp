// Owners for the XMP toolkit's C handles, for the command's own use of it,
// and what the command reads of a parsed packet with them.
#pragma once

#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>
#include <exempi/xmperrors.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/xmp_tree.hpp"

namespace kxmpmeta::cli {

struct XmpDeleter {
  void operator()(XmpPtr xmp) const { xmp_free(xmp); }
};
struct XmpStringDeleter {
  void operator()(XmpStringPtr text) const { xmp_string_free(text); }
};
struct XmpIteratorDeleter {
  void operator()(XmpIteratorPtr iterator) const { xmp_iterator_free(iterator); }
};
struct XmpFileDeleter {
  void operator()(XmpFilePtr file) const { xmp_files_free(file); }
};

using Xmp = std::unique_ptr<_Xmp, XmpDeleter>;
using XmpText = std::unique_ptr<_XmpString, XmpStringDeleter>;
using XmpIterator = std::unique_ptr<_XmpIterator, XmpIteratorDeleter>;
using XmpFile = std::unique_ptr<_XmpFile, XmpFileDeleter>;

/// Starts the toolkit, its file handling included, once per process, and registers the component's
/// namespaces (kxmpmeta/namespaces.def); throws if it cannot.
void StartToolkit();

/// Ends the toolkit started by StartToolkit and starts it again as StartToolkit left it: each packet the
/// toolkit parses registers the namespaces it declares, and a toolkit that kept them would write a later
/// packet with this one's prefixes. Call it with no toolkit handle alive. False when something else held the
/// toolkit too, so that it did not end and keeps what it registered.
bool RestartToolkit();

/// A new, empty toolkit string.
inline XmpText NewText() { return XmpText(xmp_string_new()); }
/// The text a toolkit string holds.
inline std::string TextOf(const XmpText& text) { return xmp_string_cstr(text.get()); }

/// `packetUtf8` parsed; throws std::runtime_error naming it as `which` packet when it is not XMP.
Xmp ParsePacket(const std::string& packetUtf8, const char* which);

/// `xmp` written with the toolkit's serialize `options` and `padding`; throws std::runtime_error when it cannot.
std::string Serialize(const Xmp& xmp, std::uint32_t options, std::uint32_t padding);

/// The packet as the embed writes it: wrapped, with room left inside for a later edit in place; throws
/// std::runtime_error when the toolkit cannot write it.
std::string SerializePacket(const Xmp& xmp);

/// Every node of `xmp` under the property `path` of `schema` (of the whole packet when both are null), in the
/// toolkit's order, each as its schema, path, value and option bits: two packets that hold the same nodes agree.
std::vector<std::string> PropertyNodes(const Xmp& xmp, const char* schema = nullptr, const char* path = nullptr);

/// The nodes of a parsed packet as plain data. Throws InputError "nests deeper than …" past kMaxXmpDepth.
XmpTree TreeOf(const Xmp& xmp);

/// The top-level properties of `packet` that hold a list of two languages, one of them "x-default", whose
/// texts differ: parsing the packet, the toolkit gives both items the default's text. Read without the toolkit.
std::vector<std::string> ListsTheToolkitRewrites(const std::string& packet);

}  // namespace kxmpmeta::cli
