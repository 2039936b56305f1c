// One packet from the encode's three: the toolkit parses each, the properties
// a later packet repeats are dropped from it, and the toolkit parses the
// remaining descriptions together as one document. And packets laid over a
// file's old one, property by property through the toolkit's model.
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "embed/embed.hpp"
#include "embed/toolkit.hpp"

namespace kxmpmeta::cli {

namespace {

// The option bit of a schema node; the C header names it in a macro without defining it.
constexpr uint32_t kSchemaNode = 0x80000000UL;
constexpr const char* kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

struct PropertyName {
  std::string schema;
  std::string path;
};

std::vector<PropertyName> TopLevelProperties(const Xmp& xmp) {
  std::vector<PropertyName> names;
  XmpIterator it(xmp_iterator_new(xmp.get(), nullptr, nullptr, XMP_ITER_PROPERTIES));
  XmpText schema = NewText(), path = NewText();
  uint32_t options = 0;
  while (it && xmp_iterator_next(it.get(), schema.get(), path.get(), nullptr, &options)) {
    if ((options & kSchemaNode) != 0) continue;
    names.push_back({TextOf(schema), TextOf(path)});
    xmp_iterator_skip(it.get(), XMP_ITER_SKIPSUBTREE);
  }
  return names;
}

// The descriptions of a packet, without the packet's wrapper, x:xmpmeta and rdf:RDF around them.
std::string Descriptions(const Xmp& xmp) {
  const std::string text = Serialize(xmp, XMP_SERIAL_OMITPACKETWRAPPER, 0);
  const std::size_t open = text.find("<rdf:RDF");
  const std::size_t begin = open == std::string::npos ? open : text.find('>', open);
  const std::size_t end = text.rfind("</rdf:RDF>");
  if (begin == std::string::npos || end == std::string::npos || end < begin)
    throw std::runtime_error("the XMP toolkit wrote a packet without its rdf:RDF element");
  return text.substr(begin + 1, end - begin - 1);
}

// Copies the property `name` of `from`, with everything beneath it, into `to`, node by node in the toolkit's order.
void CopyProperty(const Xmp& from, const Xmp& to, const PropertyName& name) {
  constexpr uint32_t kForm = XMP_PROP_VALUE_IS_URI | XMP_PROP_COMPOSITE_MASK;
  XmpIterator it(xmp_iterator_new(from.get(), name.schema.c_str(), name.path.c_str(), XMP_ITER_PROPERTIES));
  XmpText schema = NewText(), path = NewText(), value = NewText();
  uint32_t options = 0;
  while (it && xmp_iterator_next(it.get(), schema.get(), path.get(), value.get(), &options)) {
    if ((options & kSchemaNode) != 0) continue;
    // A composite node takes no value; the toolkit's C call wants an empty one for it.
    const bool composite = (options & XMP_PROP_COMPOSITE_MASK) != 0;
    if (!xmp_set_property(to.get(), TextOf(schema).c_str(), TextOf(path).c_str(),
                          composite ? "" : TextOf(value).c_str(), options & kForm))
      throw std::runtime_error("the XMP toolkit cannot copy " + TextOf(path) + " (error " +
                               std::to_string(xmp_get_error()) + ")");
  }
  if (PropertyNodes(from, name.schema.c_str(), name.path.c_str()) !=
      PropertyNodes(to, name.schema.c_str(), name.path.c_str()))
    throw std::runtime_error("the XMP toolkit does not hold " + name.path + " as it was copied");
}

}  // namespace

MergedPacket MergeOver(const std::string& base, const std::vector<PacketLayer>& layers) {
  // Nothing beneath one whole layer: the layer is the packet, as its maker wrote it.
  if (base.empty() && layers.size() == 1 && layers.front().withheld.empty()) return {layers.front().packet, {}};
  StartToolkit();
  const Xmp merged(base.empty() ? xmp_new_empty() : xmp_new(base.data(), base.size()));
  if (!merged)
    throw InputError("the XMP packet does not parse (the toolkit's error " + std::to_string(xmp_get_error()) + ")");
  // What became of each top-level property of the packet beneath: kept until a layer takes it.
  enum class Fate { kKept, kReplaced, kRemoved };
  std::map<std::string, Fate> beneath;
  for (const PropertyName& name : TopLevelProperties(merged)) beneath.emplace(name.path, Fate::kKept);
  auto befall = [&beneath](const std::string& path, Fate fate) {
    if (auto it = beneath.find(path); it != beneath.end() && (it->second == Fate::kKept || fate == Fate::kReplaced))
      it->second = fate;
  };
  for (const PacketLayer& layer : layers) {
    const std::set<std::string> removed(layer.removed.begin(), layer.removed.end());
    const std::set<std::string> withheld(layer.withheld.begin(), layer.withheld.end());
    for (const PropertyName& name : TopLevelProperties(merged)) {
      if (!removed.contains(name.path)) continue;
      xmp_delete_property(merged.get(), name.schema.c_str(), name.path.c_str());
      befall(name.path, Fate::kRemoved);
    }
    const Xmp over = ParsePacket(layer.packet, "laid over");
    for (const PropertyName& name : TopLevelProperties(over)) {
      if (withheld.contains(name.path)) continue;
      xmp_delete_property(merged.get(), name.schema.c_str(), name.path.c_str());
      befall(name.path, Fate::kReplaced);
      CopyProperty(over, merged, name);
    }
  }
  MergeCount count;
  for (const auto& [path, fate] : beneath)
    ++(fate == Fate::kKept ? count.kept : fate == Fate::kReplaced ? count.replaced : count.removed);
  return {SerializePacket(merged), count};
}

std::string MergePackets(const Packets& packets) {
  StartToolkit();
  const std::pair<const std::string*, const char*> sources[] = {
      {&packets.file, "file"}, {&packets.video, "video"}, {&packets.audio, "audio"}};
  std::vector<Xmp> parsed;
  std::string body;
  for (const auto& [packet, which] : sources) {
    Xmp xmp = ParsePacket(*packet, which);
    for (const PropertyName& name : TopLevelProperties(xmp)) {
      for (const Xmp& earlier : parsed) {
        if (!xmp_get_property(earlier.get(), name.schema.c_str(), name.path.c_str(), nullptr, nullptr)) continue;
        const auto nodes = [&name](const Xmp& of) { return PropertyNodes(of, name.schema.c_str(), name.path.c_str()); };
        if (nodes(earlier) != nodes(xmp))
          throw std::runtime_error("the packets give " + name.path + " different values");
        xmp_delete_property(xmp.get(), name.schema.c_str(), name.path.c_str());
        break;
      }
    }
    body += Descriptions(xmp);
    parsed.push_back(std::move(xmp));
  }
  const std::string document = std::string("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"") +
                               kRdfNamespace + "\">" + body + "</rdf:RDF></x:xmpmeta>";
  return SerializePacket(ParsePacket(document, "merged"));
}

}  // namespace kxmpmeta::cli
