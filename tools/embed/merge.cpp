// One packet from the encode's three: the toolkit parses each, the properties
// a later packet repeats are dropped from it, and the toolkit parses the
// remaining descriptions together as one document.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace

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
