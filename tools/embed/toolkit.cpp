#include "embed/toolkit.hpp"

#include <mutex>
#include <stdexcept>

namespace kxmpmeta::cli {

namespace {

// The component's namespaces, registered before any packet is parsed, so that their properties are named
// as the component names them whatever a packet read earlier bound their prefixes to. The answer only says
// whether the suggested prefix was taken: the toolkit keeps its own for the namespaces it knows.
void RegisterNamespaces() {
  XmpText prefix = NewText();
#define KXMPMETA_NAMESPACE(Name, Prefix, Uri) xmp_register_namespace(Uri, Prefix, prefix.get());
#include "kxmpmeta/namespaces.def"
}

}  // namespace

void StartToolkit() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    if ((started = xmp_init())) RegisterNamespaces();
  });
  if (!started) throw std::runtime_error("the XMP toolkit cannot start");
}

bool RestartToolkit() {
  // A namespace no packet declares: still known after the end and the new start only when the toolkit
  // did not end, because something else still held it.
  constexpr const char* kMark = "urn:kxmpmeta:toolkit-not-restarted";
  XmpText prefix = NewText();
  if (!xmp_register_namespace(kMark, "kxmpmetaNotRestarted", prefix.get())) return false;
  xmp_terminate();
  if (!xmp_init()) return false;
  RegisterNamespaces();
  return !xmp_namespace_prefix(kMark, prefix.get());
}

Xmp ParsePacket(const std::string& packetUtf8, const char* which) {
  Xmp xmp(xmp_new(packetUtf8.data(), packetUtf8.size()));
  if (!xmp) throw std::runtime_error(std::string("the ") + which + " packet is not valid XMP");
  return xmp;
}

std::string Serialize(const Xmp& xmp, std::uint32_t options, std::uint32_t padding) {
  XmpText text = NewText();
  if (!xmp_serialize(xmp.get(), text.get(), options, padding))
    throw std::runtime_error("the XMP toolkit cannot write the merged packet (error " +
                             std::to_string(xmp_get_error()) + ")");
  return TextOf(text);
}

std::string SerializePacket(const Xmp& xmp) {
  // Room the toolkit leaves inside the packet so that a later edit can rewrite it in place.
  constexpr std::uint32_t kPacketPadding = 2048;
  return Serialize(xmp, 0, kPacketPadding);
}

std::vector<std::string> PropertyNodes(const Xmp& xmp, const char* schema, const char* path) {
  std::vector<std::string> nodes;
  XmpIterator it(xmp_iterator_new(xmp.get(), schema, path, XMP_ITER_PROPERTIES));
  XmpText nodeSchema = NewText(), nodePath = NewText(), value = NewText();
  uint32_t options = 0;
  while (it && xmp_iterator_next(it.get(), nodeSchema.get(), nodePath.get(), value.get(), &options))
    nodes.push_back(TextOf(nodeSchema) + '\n' + TextOf(nodePath) + '\n' + TextOf(value) + '\n' +
                    std::to_string(options));
  return nodes;
}

}  // namespace kxmpmeta::cli
