/*
 * Takes one object from creation through Initialize and BeginMetadata, checks that its file packet
 * parses and carries ZelVersion 2.0, then terminates and releases it.
 */
#include <gtest/gtest.h>

#include "component/xmp_metadata.hpp"
#include "support/packets.hpp"

using namespace Kelmaran;
using namespace Kelmaran::Testing;

TEST(Smoke, buildsAnEncode) {
  IKXMPMetadata* object = nullptr;
  ASSERT_EQ(CreateXMPMetadata(&object), kMetaOK);
  ASSERT_EQ(object->Initialize(), kMetaOK);
  ASSERT_EQ(object->BeginMetadata(), kMetaOK);
  const std::string packet = FetchPacket(object, Packet::File);
  ParsedPacket parsed(packet);
  EXPECT_TRUE(parsed.ok()) << packet;
  EXPECT_EQ(parsed.Get("http://ns.adobe.com/xap/1.0/sType/Version#", "ZelVersion"), "2.0");
  object->Terminate();
  object->Release();
}
