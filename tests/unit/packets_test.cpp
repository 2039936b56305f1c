// The two-call packet protocol and the UTF-16 text it hands over.
#include "support/packets.hpp"

#include <gtest/gtest.h>

#include <string>

#include "component/xmp_metadata.hpp"
#include "mapping/namespaces.hpp"
#include "support/encode.hpp"

using namespace Kelmaran;
using namespace Kelmaran::Testing;

namespace {

using Getter = MetaResult (IKXMPMetadata::*)(char16_t*, std::uint32_t*);

// Ties each getter of the interface to the document it serves, so the loops below can compare the
// text handed over with the document itself.
struct GetterCase {
  const char* name;
  Getter getter;
  TXMPMeta* (CXMPMetadata::*document)() const;
};

const GetterCase kGetters[] = {
    {"GetFileXMP", &IKXMPMetadata::GetFileXMP, &CXMPMetadata::fileDocument},
    {"GetVideoXMP", &IKXMPMetadata::GetVideoXMP, &CXMPMetadata::videoDocument},
    {"GetAudioXMP", &IKXMPMetadata::GetAudioXMP, &CXMPMetadata::audioDocument},
};

// Not zero, so a place the getter left alone can't pass for the terminator.
constexpr char16_t kSentinel = u'\xBEEF';

class OpenObject : public ::testing::Test {
 protected:
  // The cast is unchecked and relies on the object being a CXMPMetadata. It gives access to the
  // documents, which the tests reach through the class and not the interface.
  CXMPMetadata& impl() { return *static_cast<CXMPMetadata*>(object_); }
  std::string Serialised(TXMPMeta* document) { return SerializeToString(*document); }

  Encode encode_;
  // Must stay below encode_: members are initialised in order of declaration, and this pointer is
  // taken from it.
  IKXMPMetadata* object_ = encode_.get();
};

}  // namespace

TEST_F(OpenObject, refusesANullSizeAddressAndLeavesTheBufferUntouched) {
  for (const GetterCase& c : kGetters) {
    std::u16string buffer(64, kSentinel);
    // The parentheses around the member pointer are required, since a call binds more tightly than
    // ->*.
    EXPECT_EQ((object_->*c.getter)(buffer.data(), nullptr), kMetaErrNullPointer) << c.name;
    EXPECT_EQ((object_->*c.getter)(nullptr, nullptr), kMetaErrNullPointer) << c.name;
    EXPECT_EQ(buffer, std::u16string(64, kSentinel)) << c.name;
  }
}

// The announced size is counted in UTF-8 bytes, though the buffer holds UTF-16 units. This title
// takes 17 bytes but only 10 units, so the text may end well before the announced size; it must
// not go beyond it.
TEST_F(OpenObject, announcesTheUtf8LengthPlusOneAndCopiesNoFurther) {
  const char16_t title[] = u"Caf\u00e9 \U0001F3AC \u6771\u4eac";
  ASSERT_EQ(object_->SetMetadata(kMetaIdTitle, kMetaValueText, title, 1), kMetaOK);
  const std::int32_t size[] = {3840, 2160};
  ASSERT_EQ(object_->SetMetadata(kMetaIdFrameSize, kMetaValueInteger, size, 2), kMetaOK);
  for (const GetterCase& c : kGetters) {
    const std::string utf8 = Serialised((impl().*c.document)());
    std::uint32_t announced = 0;
    ASSERT_EQ((object_->*c.getter)(nullptr, &announced), kMetaOK) << c.name;
    EXPECT_EQ(announced, utf8.size() + 1) << c.name;

    // Sixteen extra units behind the announced size reveal a write that runs over.
    std::u16string buffer(announced + 16, kSentinel);
    // Passed as 0 together with a buffer, and the call still succeeds: the size is an output, not
    // the buffer's capacity. The caller must have allocated the announced size beforehand.
    std::uint32_t again = 0;
    ASSERT_EQ((object_->*c.getter)(buffer.data(), &again), kMetaOK) << c.name;
    EXPECT_EQ(again, announced) << "an unchanged document announces the same size";
    EXPECT_EQ(buffer.substr(announced), std::u16string(16, kSentinel)) << c.name << ": wrote past the size";
    const std::size_t end = buffer.find(u'\0');
    // A missing terminator makes find return npos, which fails here as well.
    ASSERT_LT(end, announced) << c.name;
    EXPECT_EQ(ToUtf8(buffer.substr(0, end)), utf8) << c.name << ": the text is the packet, decoded";
  }
}

TEST_F(OpenObject, handsNonAsciiAndAstralCharactersOverAsTheirUtf16) {
  const std::u16string title = u"Caf\u00e9 \U0001F3AC \u6771\u4eac \u00c5ngstr\u00f6m";
  ASSERT_EQ(object_->SetMetadata(kMetaIdTitle, kMetaValueText, title.c_str(), 1), kMetaOK);
  // Widening the UTF-8 bytes would turn the one unit of é into two, 00C3 and 00A9, and the search
  // would fail.
  const std::u16string packet = FetchPacket16(object_, Packet::File);
  EXPECT_NE(packet.find(title), std::u16string::npos) << "not widened byte by byte";
}

TEST_F(OpenObject, fillsAnAllAsciiPacketUnitForByte) {
  const std::string utf8 = Serialised(impl().videoDocument());
  std::uint32_t size = 0;
  ASSERT_EQ(object_->GetVideoXMP(nullptr, &size), kMetaOK);
  ASSERT_EQ(size, utf8.size() + 1);
  std::u16string buffer(size, kSentinel);
  ASSERT_EQ(object_->GetVideoXMP(buffer.data(), &size), kMetaOK);
  // The plain conversion of a char is right for ASCII only, which is why this test uses a document
  // without other text.
  for (std::size_t i = 0; i < utf8.size(); ++i) ASSERT_EQ(buffer[i], char16_t(utf8[i])) << "unit " << i;
  EXPECT_EQ(buffer[utf8.size()], u'\0');
}

// No property is set first, so the version stamp must already be in each of the three fresh
// documents.
TEST_F(OpenObject, servesPacketsWithoutWrapperThatTheToolkitParses) {
  for (Packet which : {Packet::File, Packet::Video, Packet::Audio}) {
    const std::string text = FetchPacket(object_, which);
    EXPECT_EQ(text.find("<?xpacket"), std::string::npos) << text;
    ParsedPacket parsed(text);
    EXPECT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.Get(kVersionNamespace, "ZelVersion"), "2.0");
  }
}

// The object comes straight from CreateXMPMetadata, not from the fixture, because the fixture's
// object already has its documents.
TEST(PacketGetters, reportAMissingDocumentAsWrongStateWithSizeZero) {
  IKXMPMetadata* object = nullptr;
  ASSERT_EQ(CreateXMPMetadata(&object), kMetaOK);
  for (const GetterCase& c : kGetters) {
    std::u16string buffer(8, kSentinel);
    // Starts at a nonzero value, so the 0 below proves that the getter wrote it despite the error.
    std::uint32_t size = 1234;
    EXPECT_EQ((object->*c.getter)(buffer.data(), &size), kMetaErrWrongState) << c.name;
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(buffer, std::u16string(8, kSentinel));
  }
  // No Encode owns this object, so the test releases it itself.
  object->Release();
}
