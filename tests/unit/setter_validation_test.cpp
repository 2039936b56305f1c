// SetMetadata's tests come in a fixed order: the value pointer, then the
// documents, then the identifier's range and row, then the row's count and
// kind. A refused call reads nothing of its value and writes nothing.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "support/listed_items.hpp"
#include "unit/encode_fixture.hpp"

using namespace Kelmaran;
using namespace Kelmaran::Testing;

namespace {

/// How far an object has come before the call.
enum class Stage { Created, Initialized, Begun, Terminated };

// The switch has no default, so a compiler that checks enum switches can point out a stage added
// without a name.
const char* Name(Stage stage) {
  switch (stage) {
    case Stage::Created:
      return "created";
    case Stage::Initialized:
      return "initialized";
    case Stage::Begun:
      return "begun";
    case Stage::Terminated:
      return "terminated";
  }
  return "?";
}

/// An object brought to a stage; released at the end.
class Staged {
 public:
  // Each stage builds on the one before and returns once reached. Terminated passes through
  // BeginMetadata first, so it stands for an object that had documents and lost them.
  explicit Staged(Stage stage) {
    EXPECT_EQ(CreateXMPMetadata(&object_), kMetaOK);
    if (stage == Stage::Created) return;
    EXPECT_EQ(object_->Initialize(), kMetaOK);
    if (stage == Stage::Initialized) return;
    EXPECT_EQ(object_->BeginMetadata(), kMetaOK);
    if (stage == Stage::Terminated) object_->Terminate();
  }
  // Runs for every stage, so Terminate also reaches an object that was never initialized, and
  // reaches a terminated one a second time.
  ~Staged() {
    object_->Terminate();
    object_->Release();
  }
  // A copy would release the same object twice.
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;
  IKXMPMetadata* operator->() const { return object_; }

 private:
  IKXMPMetadata* object_ = nullptr;
};

/// One call and the result it must get.
struct Call {
  MetadataId id;
  ValueKind kind;
  std::uint32_t count;
  MetaResult expected;
};

std::string Describe(const Call& call) {
  return "id " + std::to_string(call.id) + " kind " + std::to_string(call.kind) + " count " +
         std::to_string(call.count);
}

/// Runs the calls on one begun encode with an unreadable value; none may change a document.
void ExpectOnBegunEncode(const std::vector<Call>& calls) {
  Encode encode;
  std::vector<std::string> before;
  // Taken in the order of kAllDocuments, so before[i] belongs to kAllDocuments[i] in the
  // comparison below.
  for (Packet which : kAllDocuments) before.push_back(encode.Snapshot(which));
  // All calls share one encode and the documents are compared once at the end; a difference there
  // names the document, not the call that caused it.
  for (const Call& call : calls)
    EXPECT_EQ(encode.Set(call.id, call.kind, UnreadableValue(), call.count), call.expected) << Describe(call);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(encode.Snapshot(kAllDocuments[i]), before[i]) << "the " << Name(kAllDocuments[i]) << " document";
}

// A mix of cases: the ignored identifier, one without a row, some out of range, a text, a list and
// a frame size. front() needs UnlistedIds to hold at least one entry.
const MetadataId kSampleIds[] = {kMetaIdReserved, UnlistedIds().front(), 999, 0, -1, kMetaIdTitle,
                                 kMetaIdMarkers,  kMetaIdFrameSize};

}  // namespace

TEST(SetMetadataValidation, refusesANullValueBeforeEveryOtherTestInEveryStage) {
  // Missing documents and bad identifiers have results of their own, so getting the invalid
  // argument result in every stage shows that the pointer is tested first.
  for (Stage stage : {Stage::Created, Stage::Initialized, Stage::Begun, Stage::Terminated}) {
    Staged object(stage);
    for (MetadataId id : kSampleIds)
      for (ValueKind kind : {kMetaValueText, kMetaValueMarkers, kMetaValueInteger})
        EXPECT_EQ(object->SetMetadata(id, kind, nullptr, 1), kMetaErrInvalidArgument)
            << "id " << id << " kind " << kind << " " << Name(stage);
    // A count of 0 does not excuse a null pointer.
    EXPECT_EQ(object->SetMetadata(kMetaIdMarkers, kMetaValueMarkers, nullptr, 0), kMetaErrInvalidArgument)
        << "an empty list needs a value too " << Name(stage);
  }
}

TEST(SetMetadataValidation, answersWrongStateForEveryIdentifierWhileTheDocumentsAreMissing) {
  // Begun is left out because its documents exist.
  for (Stage stage : {Stage::Created, Stage::Initialized, Stage::Terminated}) {
    Staged object(stage);
    // On a begun encode 999, 0 and -1 are invalid arguments; the wrong state answered here shows
    // that the documents are tested before the identifier.
    for (MetadataId id : kSampleIds)
      EXPECT_EQ(object->SetMetadata(id, kMetaValueText, UnreadableValue(), 1), kMetaErrWrongState)
          << "id " << id << " " << Name(stage);
    // This same call succeeds on a begun encode, so only the missing documents can refuse it.
    EXPECT_EQ(object->SetMetadata(kMetaIdMarkers, kMetaValueMarkers, UnreadableValue(), 0), kMetaErrWrongState);
  }
}

TEST(SetMetadataValidation, refusesIdentifiersOutsideTheRange) {
  std::vector<Call> calls;
  // 1000 and 1082 lie just outside the two ends of the range; INT_MIN and INT_MAX would expose an
  // index calculation that overflows.
  for (MetadataId id : {1000, 1082, -1, 0, INT_MIN, INT_MAX})
    for (std::uint32_t count : {0u, 1u}) calls.push_back({id, kMetaValueText, count, kMetaErrInvalidArgument});
  ExpectOnBegunEncode(calls);
}

TEST(SetMetadataValidation, refusesTheIdentifiersWithoutARowWhateverTheirKindAndCount) {
  std::vector<Call> calls;
  const std::vector<MetadataId> ids = UnlistedIds();
  // With no identifiers the loops would make no calls and the test would pass without checking
  // anything.
  ASSERT_FALSE(ids.empty());
  // Nine kinds and four counts give 36 calls for each identifier, all refused as an invalid
  // argument rather than as a wrong kind or count.
  for (MetadataId id : ids)
    for (ValueKind kind : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 0xFFFFFFFFu})
      for (std::uint32_t count : {0u, 1u, 2u, 0xFFFFFFFFu}) calls.push_back({id, kind, count, kMetaErrInvalidArgument});
  ExpectOnBegunEncode(calls);
}

TEST(SetMetadataValidation, acceptsTheIgnoredIdentifierWithAnyKindAndCountAndWritesNothing) {
  std::vector<Call> calls;
  // Even a count of 0xFFFFFFFF with an unreadable value succeeds, so this identifier is answered
  // before kind, count or value matter.
  for (ValueKind kind : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 0xFFFFFFFFu})
    for (std::uint32_t count : {0u, 1u, 7u, 0xFFFFFFFFu}) calls.push_back({kMetaIdReserved, kind, count, kMetaOK});
  ExpectOnBegunEncode(calls);
}

TEST(SetMetadataValidation, refusesAKindOrCountOtherThanTheRowsWithoutReadingTheValue) {
  // These identifiers have rows, so the answer is wrong state instead of invalid argument. Kind
  // and count are varied separately: the frame size is tried with one and three integers, then
  // with two decimals. A list of the wrong kind is refused even when its count is 0.
  ExpectOnBegunEncode({
      {kMetaIdTitle, kMetaValueText, 0, kMetaErrWrongState},
      {kMetaIdTitle, kMetaValueText, 2, kMetaErrWrongState},
      {kMetaIdTitle, kMetaValueDate, 1, kMetaErrWrongState},
      {kMetaIdTitle, 7, 1, kMetaErrWrongState},
      {kMetaIdCreateDate, kMetaValueText, 1, kMetaErrWrongState},
      {kMetaIdCreateDate, kMetaValueInteger, 1, kMetaErrWrongState},
      {kMetaIdDuration, kMetaValueDate, 1, kMetaErrWrongState},
      {kMetaIdDuration, kMetaValueTimecode, 0, kMetaErrWrongState},
      {kMetaIdFrameSize, kMetaValueInteger, 1, kMetaErrWrongState},
      {kMetaIdFrameSize, kMetaValueInteger, 3, kMetaErrWrongState},
      {kMetaIdFrameSize, kMetaValueDecimal, 2, kMetaErrWrongState},
      {kMetaIdFrameRate, kMetaValueInteger, 1, kMetaErrWrongState},
      {kMetaIdVideoBitrate, kMetaValueInteger, 2, kMetaErrWrongState},
      {kMetaIdVideoBitrate, kMetaValueDecimal, 1, kMetaErrWrongState},
      {kMetaIdAudioChannels, kMetaValueInteger, 1, kMetaErrWrongState},
      {kMetaIdTimecodeFormat, kMetaValueTimecode, 1, kMetaErrWrongState},
      {kMetaIdMarkers, kMetaValueCaptureTimecodes, 0, kMetaErrWrongState},
      {kMetaIdMarkers, kMetaValueCaptureTimecodes, 3, kMetaErrWrongState},
      {kMetaIdMarkers, kMetaValueText, 1, kMetaErrWrongState},
      {kMetaIdCaptureTimecodes, kMetaValueMarkers, 0, kMetaErrWrongState},
      {kMetaIdCaptureTimecodes, kMetaValueMarkers, 3, kMetaErrWrongState},
  });
}

TEST(SetMetadataValidation, acceptsAnEmptyListOfTheRightKindAndWritesNothing) {
  // The pointer is not null but cannot be read, so success shows that a count of 0 ends the call
  // before any item is touched. The unchanged snapshots show that no empty array is left behind.
  ExpectOnBegunEncode({
      {kMetaIdMarkers, kMetaValueMarkers, 0, kMetaOK},
      {kMetaIdCaptureTimecodes, kMetaValueCaptureTimecodes, 0, kMetaOK},
  });
}
