// The binary layout a host compiles against: interface identifiers, slot
// order and record layouts must never move.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "kxmpmeta/kxmpmeta.h"

using namespace Kelmaran;

namespace {

// Under the Itanium C++ ABI a pointer to a virtual member function holds
// 1 + the byte offset of its slot in the vtable.
template <class F>
std::ptrdiff_t SlotOf(F member) {
  std::ptrdiff_t raw = 0;
  // Such a pointer takes two words under this ABI, the slot and an adjustment of the object's
  // address, and only the first is copied.
  static_assert(sizeof(F) >= sizeof raw);
  std::memcpy(&raw, &member, sizeof raw);
  // The slot at byte offset 24 is held as 25, and (25 - 1) / 8 gives 3, the place of Initialize.
  return (raw - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

}  // namespace

// A compiled host calls a method by its slot number. A method inserted or moved among these twelve
// would send the calls for the later slots to the wrong function, without an error at build time.
TEST(InterfaceLayout, keepsTheTwelveSlotsInTheirOrder) {
  EXPECT_EQ(SlotOf(&IKXMPMetadata::QueryInterface), 0);
  EXPECT_EQ(SlotOf(&IKXMPMetadata::AddRef), 1);
  EXPECT_EQ(SlotOf(&IKXMPMetadata::Release), 2);
  EXPECT_EQ(SlotOf(&IKXMPMetadata::Initialize), 3);
  EXPECT_EQ(SlotOf(&IKXMPMetadata::BeginMetadata), 4);
  EXPECT_EQ(SlotOf(&IKXMPMetadata::SetMetadata), 5);
  EXPECT_EQ(SlotOf(&IKXMPMetadata::AddCustomMetadata), 6);
  EXPECT_EQ(SlotOf(&IKXMPMetadata::CommitCustomMetadata), 7);
  EXPECT_EQ(SlotOf(&IKXMPMetadata::GetFileXMP), 8);
  EXPECT_EQ(SlotOf(&IKXMPMetadata::GetVideoXMP), 9);
  EXPECT_EQ(SlotOf(&IKXMPMetadata::GetAudioXMP), 10);
  EXPECT_EQ(SlotOf(&IKXMPMetadata::Terminate), 11);
  // Only the vtable pointer: no destructor slot, no data.
  EXPECT_EQ(sizeof(IKXMPMetadata), sizeof(void*));
}

// Raw memory is compared, not field by field, because the stored bytes are what a host's own copy
// of the identifier has to match.
TEST(InterfaceIdentifiers, areStoredAsTheirSixteenLittleEndianBytes) {
  const unsigned char metadata[16] = {0x1B, 0x15, 0x05, 0x8F, 0x11, 0x8B, 0x6A, 0x48,
                                      0xA7, 0x31, 0x6E, 0x96, 0xA6, 0x92, 0xF7, 0x2B};
  const unsigned char unknown[16] = {0x72, 0x91, 0x84, 0x32, 0xD6, 0x11, 0x14, 0x40,
                                     0x9F, 0x64, 0xDA, 0xD7, 0x74, 0x9C, 0x18, 0x1D};
  EXPECT_EQ(std::memcmp(&IID_IKXMPMetadata, metadata, 16), 0);
  EXPECT_EQ(std::memcmp(&IID_IKUnknown, unknown, 16), 0);
}

TEST(InterfaceIdentifiers, differInAnySingleByte) {
  for (std::size_t byte = 0; byte < sizeof(KGUID); ++byte) {
    KGUID changed = IID_IKXMPMetadata;
    // Flips the lowest bit of one byte in a copy, so an equality operator that skipped part of the
    // sixteen bytes would be caught at that byte.
    reinterpret_cast<unsigned char*>(&changed)[byte] ^= 0x01;
    EXPECT_FALSE(changed == IID_IKXMPMetadata) << "byte " << byte;
  }
  EXPECT_TRUE(IID_IKUnknown == IID_IKUnknown);
}

TEST(RecordLayout, keepsTheSizesAndOffsetsHostsFill) {
  struct Case {
    const char* field;
    std::size_t actual;
    std::size_t expected;
  };
  // KMetaMarker holds three pointers up to byte 24 and a four-byte field before the time at 28.
  // The 24-byte time ends at 52, and alignment to eight rounds the size up to 56. In
  // KMetaCaptureTimecode the capture time at 16 ends at 40, where the time starts, and that one
  // ends at 64.
  const Case cases[] = {
      {"sizeof KMetaTimecode", sizeof(KMetaTimecode), 24},
      {"KMetaTimecode::format", offsetof(KMetaTimecode, format), 0},
      {"KMetaTimecode::hours", offsetof(KMetaTimecode, hours), 8},
      {"KMetaTimecode::minutes", offsetof(KMetaTimecode, minutes), 12},
      {"KMetaTimecode::seconds", offsetof(KMetaTimecode, seconds), 16},
      {"KMetaTimecode::frames", offsetof(KMetaTimecode, frames), 20},
      {"sizeof KMetaDate", sizeof(KMetaDate), 16},
      {"KMetaDate::date", offsetof(KMetaDate, date), 4},
      {"KMetaDate::time", offsetof(KMetaDate, time), 8},
      {"KMetaDate::fraction", offsetof(KMetaDate, fraction), 12},
      {"sizeof KMetaMarker", sizeof(KMetaMarker), 56},
      {"KMetaMarker::chapter", offsetof(KMetaMarker, chapter), 0},
      {"KMetaMarker::comment", offsetof(KMetaMarker, comment), 8},
      {"KMetaMarker::markerType", offsetof(KMetaMarker, markerType), 16},
      {"KMetaMarker::time", offsetof(KMetaMarker, time), 28},
      {"sizeof KMetaCaptureTimecode", sizeof(KMetaCaptureTimecode), 64},
      {"KMetaCaptureTimecode::comment", offsetof(KMetaCaptureTimecode, comment), 8},
      {"KMetaCaptureTimecode::captureTime", offsetof(KMetaCaptureTimecode, captureTime), 16},
      {"KMetaCaptureTimecode::time", offsetof(KMetaCaptureTimecode, time), 40},
      {"sizeof KGUID", sizeof(KGUID), 16},
  };
  static_assert(sizeof(void*) == 8, "the offsets below are those of a 64-bit host");
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.field;
}

TEST(DateRecord, packsItsFieldsIntoTheirBits) {
  // The year takes the upper sixteen bits, then come month and day: 2007 is 0x07D7, 12 is 0x0C and
  // 31 is 0x1F.
  EXPECT_EQ(KMetaPackDate(2007, 12, 31), 0x07D70C1Fu);
  // The time runs the other way from the date, with the hour in the lowest byte: 59 seconds are
  // 0x3B, 30 minutes 0x1E and 23 hours 0x17.
  EXPECT_EQ(KMetaPackTime(23, 30, 59), 0x003B1E17u);
  // The largest value of every field fills all 32 bits, so the fields neither overlap nor leave a
  // gap. No calendar check takes place.
  EXPECT_EQ(KMetaPackDate(65535, 255, 255), 0xFFFFFFFFu);
}
