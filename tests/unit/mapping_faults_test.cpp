// Toolkit failures in the middle of a row, a list or a commit: what was
// written before the failure stays, SetMetadata answers kMetaErrException, a
// commit lets the exception through, and the object's lock is free again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mapping/property_table.hpp"
#include "support/toolkit_faults.hpp"
#include "unit/encode_fixture.hpp"

using namespace Kelmaran;
using namespace Kelmaran::Testing;

namespace {

/// Whether another thread can take the object's lock: it sets the title within a few seconds.
bool UsableFromAnotherThread(IKXMPMetadata* object) {
  // The promise is shared with the thread, and the thread is detached, because a lock that is
  // still held would block the call forever. Joining would then hang the test, while here the
  // function can return and the thread's own copy keeps the promise alive.
  auto done = std::make_shared<std::promise<MetaResult>>();
  std::future<MetaResult> result = done->get_future();
  std::thread([object, done] {
    done->set_value(object->SetMetadata(kMetaIdTitle, kMetaValueText, u"later", 1));
  }).detach();
  // A timeout means the other thread is still waiting. get() is reached only once the result is
  // ready, so it can't block. On success the title now reads "later", a write to the object that
  // callers have to allow for.
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
  return result.get() == kMetaOK;
}

// The last four numbers give the text "0:1:2:3" that the capture test expects.
constexpr KMetaTimecode kTime{kMetaTimecode25, 0, 0, 1, 2, 3};
// The order matters: it is the order in which a marker's fields are written, and a marker cut
// short is compared with the first few names of this list.
const char* const kMarkerFields[] = {"index", "time", "comment", "chapter", "markertype"};

/// A value every row of a kind accepts.
const void* SampleValue(ValueKind kind) {
  // The samples are static because the caller gets a bare pointer to them and uses it after this
  // function has returned.
  static const KMetaDate date{0, KMetaPackDate(2020, 5, 6), KMetaPackTime(7, 8, 9), 10};
  static const KMetaTimecode timecode = kTime;
  static const double decimal = 25.0;
  // Two elements serve both integer shapes: the frame size reads 640 and 480, a row with a count
  // of 1 reads just the first.
  static const std::int32_t integers[2] = {640, 480};
  // List rows are called with a count of 2, so two elements must exist. The second leaves some
  // texts null, so the sweep over all rows also runs through that input.
  static const KMetaMarker markers[2] = {{u"c", u"m", u"t", 0, kTime}, {nullptr, u"m", nullptr, 0, kTime}};
  static const KMetaCaptureTimecode captures[2] = {{0, u"m", kTime, kTime}, {0, nullptr, kTime, kTime}};
  switch (kind) {
    case kMetaValueText:
      return u"stereo";
    case kMetaValueMarkers:
      return markers;
    case kMetaValueCaptureTimecodes:
      return captures;
    case kMetaValueTimecode:
      return &timecode;
    case kMetaValueDate:
      return &date;
    case kMetaValueDecimal:
      return &decimal;
    default:
      return integers;
  }
}

}  // namespace

// Width and Height are written one after the other, each with its own SetProperty. Failing the
// second call therefore leaves "640" in place and no Height.
TEST(RowFaults, aFailingSecondWriteOfTheFrameSizeKeepsTheWidth) {
  Encode encode;
  const std::int32_t size[2] = {640, 480};
  {
    // The inner block limits the fault to this one Set. The guard has to be gone before the same
    // call is repeated below and expected to succeed.
    ScopedToolkitFault fault("SetProperty", 2);
    EXPECT_EQ(encode.Set(kMetaIdFrameSize, kMetaValueInteger, size, 2), kMetaErrException);
    EXPECT_TRUE(ToolkitFaults::Fired());
  }
  EXPECT_EQ(encode.Get(Packet::Video, Ns::Dimensions, "Width"), "640");
  EXPECT_FALSE(encode.Get(Packet::Video, Ns::Dimensions, "Height"));
  EXPECT_TRUE(UsableFromAnotherThread(encode.get()));
  // Repeating the call after a half-finished write is enough to complete it: Width is set again
  // and Height is added.
  EXPECT_EQ(encode.Set(kMetaIdFrameSize, kMetaValueInteger, size, 2), kMetaOK);
  EXPECT_EQ(encode.Get(Packet::Video, Ns::Dimensions, "Height"), "480");
}

// "L R C" counts as three words. The count is the first SetProperty and the description the
// second, so only the count survives.
TEST(RowFaults, aFailingSecondWriteOfTheChannelsKeepsTheCount) {
  Encode encode;
  {
    ScopedToolkitFault fault("SetProperty", 2);
    EXPECT_EQ(encode.Set(kMetaIdAudioChannels, kMetaValueText, u"L R C", 1), kMetaErrException);
  }
  EXPECT_EQ(encode.Get(Packet::Audio, Ns::DynAudio, "ChannelCount"), "3");
  EXPECT_FALSE(encode.Get(Packet::Audio, Ns::DynAudio, "ChannelDescription"));
}

TEST(RowFaults, aFailingDateConversionWritesNothing) {
  Encode encode;
  // The whole serialised document is compared, so a property created empty before the conversion
  // failed would show up too.
  const std::string file = encode.Snapshot(Packet::File);
  {
    ScopedToolkitFault fault("ConvertFromDate", 1);
    EXPECT_EQ(encode.Set(kMetaIdCreateDate, kMetaValueDate, SampleValue(kMetaValueDate), 1), kMetaErrException);
  }
  EXPECT_EQ(encode.Snapshot(Packet::File), file);
}

// For each row the failure moves one toolkit call further per round, until the row finishes before
// the failing call is reached. A row with two calls fails at 1 and 2, then succeeds at 3 and ends
// the loop. The one object is used throughout, so every round also starts from what earlier
// failures left behind.
TEST(RowFaults, everyFailingToolkitCallOfEveryRowGivesTheExceptionCodeAndLeavesTheObjectUsable) {
  Encode encode;
  for (const PropertyRow& row : PropertyTable()) {
    if (row.sort == RowSort::Ignored) continue;
    // The count must fit the samples: two for lists, otherwise the row's own count.
    const std::uint32_t count = row.sort == RowSort::List ? 2 : row.count;
    const void* value = SampleValue(row.kind);
    std::uint64_t nth = 1;
    for (;; ++nth) {
      // Without an operation name the fault counts toolkit calls of every kind. The guard lives
      // for one round, so the count starts afresh each time.
      ScopedToolkitFault fault(nth);
      const MetaResult result = encode.Set(row.id, row.kind, value, count);
      // Not fired means that nth lies beyond the row's last call, which makes this the undisturbed
      // run that has to succeed.
      if (!ToolkitFaults::Fired()) {
        EXPECT_EQ(result, kMetaOK) << "id " << row.id << " without a failure";
        break;
      }
      EXPECT_EQ(result, kMetaErrException) << "id " << row.id << " failing call " << nth;
    }
    // Leaving the loop at 1 would mean that the row made no toolkit call, and nothing would have
    // been tested.
    EXPECT_GT(nth, 1u) << "id " << row.id << " calls the toolkit";
  }
  EXPECT_TRUE(UsableFromAnotherThread(encode.get()));
}

// One failure and what it leaves. SetStructField runs four times per marker, so its call 10 is the
// second one of the third marker: two items are complete, and the third holds index and time,
// which gives 2 and 2.
struct MarkerFault {
  const char* operation;
  // Counted from 1, among calls of this operation only.
  std::uint64_t nth;
  int completeItems;  // of this call's five
  int partialFields;  // fields of the next item, or -1 when it was not appended
};

class MarkerFaultTest : public testing::TestWithParam<MarkerFault> {};

// A marker stored beforehand gives the count a value to keep. Then a call with five markers fails,
// and the items are checked in three groups: complete ones, the one cut short, and the place after
// it, which must be empty.
TEST_P(MarkerFaultTest, keepsWhatWasWrittenAndLeavesTheCountAsItWas) {
  const MarkerFault& f = GetParam();
  Encode encode;
  // All texts are given, so a complete item has all five fields.
  const KMetaMarker marker{u"chapter", u"comment", u"type", 0, kTime};
  ASSERT_EQ(encode.Set(kMetaIdMarkers, kMetaValueMarkers, &marker, 1), kMetaOK);
  const KMetaMarker five[5] = {marker, marker, marker, marker, marker};
  {
    ScopedToolkitFault fault(f.operation, f.nth);
    EXPECT_EQ(encode.Set(kMetaIdMarkers, kMetaValueMarkers, five, 5), kMetaErrException);
    ASSERT_TRUE(ToolkitFaults::Fired());
  }

  const auto leaves = encode.Leaves(Packet::Video);
  const std::vector<std::string> all(std::begin(kMarkerFields), std::end(kMarkerFields));
  // Item 1 is the earlier call's; this call's items start at 2.
  for (int item = 2; item < 2 + f.completeItems; ++item) {
    std::vector<std::string> names;
    for (const auto& field : FieldsOf(leaves, Ns::Marker, "MarkerInfo", item)) names.push_back(field.first);
    EXPECT_EQ(names, all) << "item " << item;
  }
  // The first position without a complete item. With two complete items it is 4; if the failing
  // marker was already appended, it moves on to 5 below.
  int next = 2 + f.completeItems;
  if (f.partialFields >= 0) {
    // The item itself must exist even with no fields, since it is appended before its first field
    // is written.
    EXPECT_TRUE(encode.Get(Packet::Video, Ns::Marker, ItemPath(Ns::Marker, "MarkerInfo", next)));
    std::vector<std::string> names;
    for (const auto& field : FieldsOf(leaves, Ns::Marker, "MarkerInfo", next)) names.push_back(field.first);
    EXPECT_EQ(names, std::vector<std::string>(all.begin(), all.begin() + f.partialFields));
    ++next;
  }
  EXPECT_FALSE(encode.Get(Packet::Video, Ns::Marker, ItemPath(Ns::Marker, "MarkerInfo", next)));
  // The count is written last, so it still speaks of the earlier call's one marker.
  EXPECT_EQ(encode.Get(Packet::Video, Ns::Marker, "NMarkers"), "1") << "not written by the failing call";

  EXPECT_TRUE(UsableFromAnotherThread(encode.get()));
  ASSERT_EQ(encode.Set(kMetaIdMarkers, kMetaValueMarkers, &marker, 1), kMetaOK);
  // The new marker takes the first free position, and the count is taken from the array, leftovers
  // included. After a failure in the third of five that gives 5: one earlier marker, two complete,
  // one cut short and the new one.
  EXPECT_EQ(encode.Get(Packet::Video, Ns::Marker, "NMarkers"), std::to_string(next));
}

// Each marker makes, in order: AppendArrayItem, ComposeArrayItemPath,
// ComposeStructFieldPath, SetPropertyInteger (index), four SetStructField;
// then the call counts the array and writes the count.
INSTANTIATE_TEST_SUITE_P(
    ThirdOfFive, MarkerFaultTest,
    testing::Values(MarkerFault{"AppendArrayItem", 3, 2, -1}, MarkerFault{"ComposeArrayItemPath", 3, 2, 0},
                    MarkerFault{"ComposeStructFieldPath", 3, 2, 0}, MarkerFault{"SetPropertyInteger", 3, 2, 0},
                    MarkerFault{"SetStructField", 9, 2, 1}, MarkerFault{"SetStructField", 10, 2, 2},
                    MarkerFault{"SetStructField", 11, 2, 3}, MarkerFault{"SetStructField", 12, 2, 4}),
    [](const testing::TestParamInfo<MarkerFault>& info) {
      // Names must be unique within an instantiation, so a pair of operation and number can be
      // listed once.
      return std::string(info.param.operation) + std::to_string(info.param.nth);
    });
// Here all five items are complete and only the count is missing. SetPropertyInteger fails at 6
// because five calls wrote the indexes.
INSTANTIATE_TEST_SUITE_P(AfterTheLast, MarkerFaultTest,
                         testing::Values(MarkerFault{"CountArrayItems", 1, 5, -1},
                                         MarkerFault{"SetPropertyInteger", 6, 5, -1}),
                         [](const testing::TestParamInfo<MarkerFault>& info) {
                           return std::string(info.param.operation) + std::to_string(info.param.nth);
                         });

// The index doesn't go through SetStructField, so the first such call writes capturetime and the
// second is the one that fails. No earlier call succeeded, hence no count at all.
TEST(CaptureTimecodeFaults, keepTheFieldsWrittenBeforeTheFailure) {
  Encode encode;
  const KMetaCaptureTimecode capture{0, u"comment", kTime, kTime};
  {
    ScopedToolkitFault fault("SetStructField", 2);
    EXPECT_EQ(encode.Set(kMetaIdCaptureTimecodes, kMetaValueCaptureTimecodes, &capture, 1), kMetaErrException);
  }
  const auto fields = FieldsOf(encode.Leaves(Packet::Video), Ns::Capture, "CaptureTimecode", 1);
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{{"index", "0"}, {"capturetime", "0:1:2:3"}}));
  EXPECT_FALSE(encode.Get(Packet::Video, Ns::Capture, "NCapture"));
}

// Each pair uses SetStructField twice, so call 3 falls in the second pair, whose item already
// exists: two items stay. SetPropertyInteger 3 is the count, after two indexes.
struct CommitFault {
  const char* operation;
  std::uint64_t nth;
  int itemsLeft;  // items of the failed commit that stay in the document
};

class CommitFaultTest : public testing::TestWithParam<CommitFault> {};

TEST_P(CommitFaultTest, letsTheExceptionThroughFreesTheLockAndKeepsTheQueue) {
  const CommitFault& f = GetParam();
  Encode encode;
  ASSERT_EQ(encode->AddCustomMetadata(u"n1", u"v1"), kMetaOK);
  ASSERT_EQ(encode->AddCustomMetadata(u"n2", u"v2"), kMetaOK);
  {
    ScopedToolkitFault fault(f.operation, f.nth);
    // Unlike the Set calls above, which return a code, a commit throws, so the caller has to be
    // ready for XMP_Error.
    EXPECT_THROW(encode->CommitCustomMetadata(), XMP_Error);
  }
  // Both pairs stay queued, even one whose item was already written; the queue is emptied only by
  // a commit that succeeds.
  EXPECT_EQ(encode.impl().queuedPairs(), 2u);
  EXPECT_FALSE(encode.Get(Packet::File, Ns::Xtra, "NXtras"));
  EXPECT_TRUE(UsableFromAnotherThread(encode.get()));

  // The next commit writes every queued pair again, after what stayed.
  ASSERT_EQ(encode->CommitCustomMetadata(), kMetaOK);
  EXPECT_EQ(encode.impl().queuedPairs(), 0u);
  const auto leaves = encode.Leaves(Packet::File);
  // Positions continue after the leftovers while the index field starts again at 0. With two items
  // left, n1 stands at position 3 with index 0 and n2 at position 4 with index 1.
  for (int k = 0; k < 2; ++k) {
    const auto fields = FieldsOf(leaves, Ns::Xtra, "Xtras", f.itemsLeft + 1 + k);
    const std::string n = std::to_string(k + 1);
    EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                          {"index", std::to_string(k)}, {"name", "n" + n}, {"value", "v" + n}}));
  }
  // The count covers the array, not the queue: two leftovers and two new items give 4.
  EXPECT_EQ(encode.Get(Packet::File, Ns::Xtra, "NXtras"), std::to_string(f.itemsLeft + 2));
}

// Each pair makes AppendArrayItem, ComposeArrayItemPath, ComposeStructFieldPath,
// SetPropertyInteger (index) and two SetStructField; then the count.
INSTANTIATE_TEST_SUITE_P(Commit, CommitFaultTest,
                         testing::Values(CommitFault{"AppendArrayItem", 1, 0}, CommitFault{"SetStructField", 3, 2},
                                         CommitFault{"CountArrayItems", 1, 2}, CommitFault{"SetPropertyInteger", 3, 2}),
                         [](const testing::TestParamInfo<CommitFault>& info) {
                           return std::string(info.param.operation) + std::to_string(info.param.nth);
                         });
