// What the item list tells users (the command's help shows its Sidecar and
// Property columns) is what a host gets: each item, set through the shipped
// library with a sample value, writes the listed properties into the listed
// packet, under the prefixes that packet shows, and nothing else.
#include <exempi/xmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/loaded_library.hpp"
#include "host/sample_values.hpp"
#include "kxmpmeta/host.hpp"
#include "support/listed_items.hpp"

using namespace Kelmaran;
using namespace Kelmaran::Testing;

namespace {

constexpr char kVersionNs[] = "http://ns.adobe.com/xap/1.0/sType/Version#";
constexpr std::string_view kSidecars[] = {"file", "video", "audio"};
constexpr Host::PacketGetter kGetters[] = {&IKXMPMetadata::GetFileXMP, &IKXMPMetadata::GetVideoXMP,
                                           &IKXMPMetadata::GetAudioXMP};

std::vector<std::string> Split(std::string_view names) {
  std::vector<std::string> out;
  for (std::size_t at = 0;;) {
    const std::size_t comma = names.find(", ", at);
    out.emplace_back(names.substr(at, comma - at));
    if (comma == std::string_view::npos) return out;
    at = comma + 2;
  }
}

// The top-level property a leaf belongs to: "stMkr:MarkerInfo" for
// "stMkr:MarkerInfo[1]/stMkr:time", "dc:title" for the alternative
// "dc:title[1]" the parser makes of a simple title.
std::string TopLevel(const std::string& path) { return path.substr(0, path.find_first_of("[/")); }

// The top-level properties of a packet beside the version stamp, one entry per leaf.
std::vector<std::string> PropertiesOf(const std::string& packet) {
  std::vector<std::string> properties;
  xmp_init();
  if (XmpPtr document = xmp_new(packet.data(), packet.size())) {
    XmpIteratorPtr it = xmp_iterator_new(document, nullptr, nullptr, XMP_ITER_JUSTLEAFNODES);
    XmpStringPtr schema = xmp_string_new(), path = xmp_string_new(), value = xmp_string_new();
    uint32_t options = 0;
    while (xmp_iterator_next(it, schema, path, value, &options))
      if (std::string_view(xmp_string_cstr(schema)) != kVersionNs && !(options & XMP_PROP_IS_QUALIFIER))
        properties.push_back(TopLevel(xmp_string_cstr(path)));
    for (XmpStringPtr s : {schema, path, value}) xmp_string_free(s);
    xmp_iterator_free(it);
    xmp_free(document);
  } else {
    ADD_FAILURE() << "the packet does not parse:\n" << packet;
  }
  xmp_terminate();
  return properties;
}

class DocumentedItem : public LoadedLibrary {};

TEST_F(DocumentedItem, writesTheListedPropertiesIntoTheListedPacketAndNothingElse) {
  for (const ListedItem& item : kListedItems) {
    if (item.reserved) continue;
    SCOPED_TRACE(std::string(item.name));
    IKXMPMetadata* object = nullptr;
    ASSERT_EQ(create_(&object), kMetaOK);
    Host::MetadataPtr holder = Host::MetadataPtr::Adopt(object);
    ASSERT_EQ(object->Initialize(), kMetaOK);
    ASSERT_EQ(object->BeginMetadata(), kMetaOK);
    ASSERT_EQ(object->SetMetadata(item.id, item.kind, SampleOf(item.kind), item.count == 0 ? 1 : item.count), kMetaOK);
    std::string packets[3];
    for (int i = 0; i < 3; ++i) packets[i] = Host::GetPacketUTF8(*object, kGetters[i]);
    EXPECT_EQ(object->Terminate(), kMetaOK);

    const std::vector<std::string> listed = Split(item.property);
    bool sidecarKnown = false;
    for (int i = 0; i < 3; ++i) {
      const std::vector<std::string> written = PropertiesOf(packets[i]);
      if (kSidecars[i] != item.sidecar) {
        EXPECT_EQ(written, std::vector<std::string>()) << "in the " << kSidecars[i] << " packet";
        continue;
      }
      sidecarKnown = true;
      for (const std::string& name : listed)
        EXPECT_NE(std::find(written.begin(), written.end(), name), written.end())
            << name << " is not in the " << item.sidecar << " packet:\n"
            << packets[i];
      for (const std::string& name : written)
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end())
            << name << " is written but not listed for " << item.name;
    }
    EXPECT_TRUE(sidecarKnown) << "sidecar \"" << item.sidecar << "\"";
  }
}

}  // namespace
