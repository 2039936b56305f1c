// A host that loads the library as an encoder does: dlopen, the undecorated
// factory, and nothing but the interface pointer from then on.
#include <exempi/xmp.h>
#include <gtest/gtest.h>

#include <string>

#include "host/loaded_library.hpp"
#include "kxmpmeta/kxmpmeta.h"

using namespace Kelmaran;
using Kelmaran::Testing::LoadedLibrary;

namespace {

// Asks for the size with a null buffer, then calls again with a buffer of that many units. The
// checks are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value.
std::u16string Fetch(IKXMPMetadata* object, MetaResult (IKXMPMetadata::*getter)(char16_t*, std::uint32_t*)) {
  std::uint32_t size = 0;
  EXPECT_EQ((object->*getter)(nullptr, &size), kMetaOK);
  std::u16string buffer(size, u'\0');
  EXPECT_EQ((object->*getter)(buffer.data(), &size), kMetaOK);
  // The announced size counts the terminator and may exceed the text, so the string is cut at the
  // first null.
  buffer.resize(buffer.find(u'\0'));
  return buffer;
}

// Encodes each UTF-16 unit as a character of its own, so it takes text without surrogate pairs,
// like the title below. U+00E9 becomes C3 A9 and U+6771 becomes E6 9D B1.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string ReadProperty(const std::string& packet, const char* ns, const char* name) {
  xmp_init();
  XmpPtr doc = xmp_new(packet.data(), packet.size());
  EXPECT_NE(doc, nullptr) << packet;
  // Stays in place when the property is missing, so a missing property differs from one with an
  // empty value.
  std::string out = "<absent>";
  if (doc != nullptr) {
    XmpStringPtr value = xmp_string_new();
    uint32_t options = 0;
    // The value is copied into `out` here, before the toolkit's string is freed.
    if (xmp_get_property(doc, ns, name, value, &options)) out = xmp_string_cstr(value);
    xmp_string_free(value);
    xmp_free(doc);
  }
  // Comes after the document is freed, and runs even when parsing failed, to pair with xmp_init.
  xmp_terminate();
  return out;
}

constexpr char kVersionNs[] = "http://ns.adobe.com/xap/1.0/sType/Version#";

}  // namespace

TEST_F(LoadedLibrary, runsAWholeEncodeThroughTheInterfacePointer) {
  IKXMPMetadata* object = nullptr;
  ASSERT_EQ(create_(&object), kMetaOK);
  ASSERT_NE(object, nullptr);

  void* unknown = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IKUnknown, &unknown), kMetaOK);
  EXPECT_EQ(unknown, object);
  // The factory gave one reference and the query added a second, so releasing the queried one
  // leaves 1.
  EXPECT_EQ(static_cast<IKUnknown*>(unknown)->Release(), 1u);

  ASSERT_EQ(object->Initialize(), kMetaOK);
  ASSERT_EQ(object->BeginMetadata(), kMetaOK);
  const char16_t title[] = u"Caf\u00e9 \u6771\u4eac";
  ASSERT_EQ(object->SetMetadata(kMetaIdTitle, kMetaValueText, title, 1), kMetaOK);
  const std::int32_t frame[] = {1920, 1080};
  // The count is the number of integers in the array, here width and height.
  ASSERT_EQ(object->SetMetadata(kMetaIdFrameSize, kMetaValueInteger, frame, 2), kMetaOK);
  ASSERT_EQ(object->AddCustomMetadata(u"shot", u"42"), kMetaOK);
  ASSERT_EQ(object->CommitCustomMetadata(), kMetaOK);

  // All three packets are fetched before Terminate and kept as copies, so the checks below no
  // longer need the object.
  const std::string file = Narrow(Fetch(object, &IKXMPMetadata::GetFileXMP));
  const std::string video = Narrow(Fetch(object, &IKXMPMetadata::GetVideoXMP));
  const std::string audio = Narrow(Fetch(object, &IKXMPMetadata::GetAudioXMP));
  EXPECT_EQ(object->Terminate(), kMetaOK);
  // Zero shows that nothing in the encode kept a reference beyond the factory's.
  EXPECT_EQ(object->Release(), 0u);

  // The toolkit's parser turns a simple dc:title into a language alternative,
  // so the text is read back as its first item.
  EXPECT_EQ(ReadProperty(file, "http://purl.org/dc/elements/1.1/", "title[1]"), "Caf\u00e9 \u6771\u4eac");
  EXPECT_EQ(ReadProperty(video, "http://ns.adobe.com/xap/1.0/sType/Dimensions#", "Width"), "1920");
  for (const std::string* packet : {&file, &video, &audio})
    EXPECT_EQ(ReadProperty(*packet, kVersionNs, "ZelVersion"), "2.0");
}

TEST_F(LoadedLibrary, refusesANullAddressForTheInterface) { EXPECT_EQ(create_(nullptr), kMetaErrNullPointer); }
