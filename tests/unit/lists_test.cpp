// Markers and capture timecodes: one ordered array of structures each in the
// video document, items numbered per call, fields in their fixed order, and
// a count property that holds the array's total.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "unit/encode_fixture.hpp"

using namespace Kelmaran;
using namespace Kelmaran::Testing;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The fourth field gets a striking bit pattern that appears in none of the expected field lists,
// so writing it to the document would fail the comparisons.
KMetaMarker Marker(const char16_t* chapter, const char16_t* comment, const char16_t* type, KMetaTimecode time) {
  return {chapter, comment, type, 0xA5A5A5A5u, time};
}

// Hours 0, minutes 1, seconds 2 and frames 3, written as "0:1:2:3". The four values differ, so
// fields that changed places would show.
constexpr KMetaTimecode kTime{kMetaTimecode25, 0, 0, 1, 2, 3};

// Items count from 1, while the index field stored in them counts from 0.
Fields MarkerFields(const Encode& encode, int item) {
  return FieldsOf(encode.Leaves(Packet::Video), Ns::Marker, "MarkerInfo", item);
}

Fields CaptureFields(const Encode& encode, int item) {
  return FieldsOf(encode.Leaves(Packet::Video), Ns::Capture, "CaptureTimecode", item);
}

}  // namespace

TEST(Markers, writesTheFieldsInTheirOrderWithTheTextsUnderTheirOwnNames) {
  Encode encode;
  const KMetaMarker marker = Marker(u"the chapter", u"the comment", u"the type", kTime);
  ASSERT_EQ(encode.Set(kMetaIdMarkers, kMetaValueMarkers, &marker, 1), kMetaOK);
  // The comparison covers names, values and order, so an extra field fails as well. The comment
  // comes before the chapter here, although the record holds the chapter first.
  const Fields expected = {{"index", "0"},
                           {"time", "0:1:2:3"},
                           {"comment", "the comment"},
                           {"chapter", "the chapter"},
                           {"markertype", "the type"}};
  EXPECT_EQ(MarkerFields(encode, 1), expected);
  EXPECT_EQ(encode.Get(Packet::Video, Ns::Marker, "NMarkers"), "1");
}

TEST(Markers, numbersItemsWithinEachCallAndCountTheWholeArray) {
  Encode encode;
  const KMetaMarker first[2] = {Marker(nullptr, u"a", nullptr, kTime), Marker(nullptr, u"b", nullptr, kTime)};
  const KMetaMarker second[3] = {Marker(nullptr, u"c", nullptr, kTime), Marker(nullptr, u"d", nullptr, kTime),
                                 Marker(nullptr, u"e", nullptr, kTime)};
  // The array has two items now; the next call appends three more and leaves these as they are.
  ASSERT_EQ(encode.Set(kMetaIdMarkers, kMetaValueMarkers, first, 2), kMetaOK);
  EXPECT_EQ(encode.Get(Packet::Video, Ns::Marker, "NMarkers"), "2");
  ASSERT_EQ(encode.Set(kMetaIdMarkers, kMetaValueMarkers, second, 3), kMetaOK);

  // The index starts again at 0 with each call, so it does not identify an item in the array. The
  // items 3 to 5 come from the second call and carry 0 to 2.
  const char* indexes[] = {"0", "1", "0", "1", "2"};
  const char* comments[] = {"a", "b", "c", "d", "e"};
  for (int item = 1; item <= 5; ++item) {
    const Fields expected = {{"index", indexes[item - 1]}, {"time", "0:1:2:3"}, {"comment", comments[item - 1]}};
    EXPECT_EQ(MarkerFields(encode, item), expected) << "item " << item;
  }
  // There is no sixth item, which agrees with the count of 5 below: the total over both calls, not
  // the size of the last one.
  EXPECT_FALSE(encode.Get(Packet::Video, Ns::Marker, ItemPath(Ns::Marker, "MarkerInfo", 6)));
  EXPECT_EQ(encode.Get(Packet::Video, Ns::Marker, "NMarkers"), "5");
}

// Null and empty are different inputs: a null text leaves its field out, while an empty one writes
// the field with an empty value. The index and the time are there in all three items.
TEST(Markers, leaveOutTheFieldsOfNullTextsAndWriteEmptyTextsEmpty) {
  Encode encode;
  const KMetaMarker markers[] = {
      Marker(nullptr, nullptr, nullptr, kTime),
      Marker(nullptr, u"", nullptr, kTime),
      Marker(u"", nullptr, u"", kTime),
  };
  ASSERT_EQ(encode.Set(kMetaIdMarkers, kMetaValueMarkers, markers, 3), kMetaOK);
  EXPECT_EQ(MarkerFields(encode, 1), (Fields{{"index", "0"}, {"time", "0:1:2:3"}}));
  EXPECT_EQ(MarkerFields(encode, 2), (Fields{{"index", "1"}, {"time", "0:1:2:3"}, {"comment", ""}}));
  EXPECT_EQ(MarkerFields(encode, 3),
            (Fields{{"index", "2"}, {"time", "0:1:2:3"}, {"chapter", ""}, {"markertype", ""}}));
}

TEST(Markers, writeTheTimeAlsoWhenItsFormatHasNoText) {
  Encode encode;
  const KMetaMarker markers[] = {
      Marker(nullptr, nullptr, nullptr, {0x15, 0, 0, 1, 2, 3}),
      Marker(nullptr, nullptr, nullptr, {kMetaTimecodeUnknown, 0, 0, 1, 2, 3}),
  };
  ASSERT_EQ(encode.Set(kMetaIdMarkers, kMetaValueMarkers, markers, 2), kMetaOK);
  // A format of 0x15 still gives the plain form with colons.
  EXPECT_EQ(MarkerFields(encode, 1), (Fields{{"index", "0"}, {"time", "0:1:2:3"}}));
  // kMetaTimecodeUnknown gives an empty text, but the time field is kept, so a reader finds it in
  // every item.
  EXPECT_EQ(MarkerFields(encode, 2), (Fields{{"index", "1"}, {"time", ""}}));
}

TEST(Markers, convertTheirTextsToUtf8) {
  Encode encode;
  const KMetaMarker marker = Marker(u"Kapitel \u00DC", u"\u65E5\u672C", u"\U0001F3AC", kTime);
  ASSERT_EQ(encode.Set(kMetaIdMarkers, kMetaValueMarkers, &marker, 1), kMetaOK);
  EXPECT_EQ(encode.Get(Packet::Video, Ns::Marker, FieldPath(Ns::Marker, "MarkerInfo", 1, "chapter")),
            "Kapitel \xC3\x9C");
  EXPECT_EQ(encode.Get(Packet::Video, Ns::Marker, FieldPath(Ns::Marker, "MarkerInfo", 1, "comment")),
            "\xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_EQ(encode.Get(Packet::Video, Ns::Marker, FieldPath(Ns::Marker, "MarkerInfo", 1, "markertype")),
            "\xF0\x9F\x8E\xAC");
}

TEST(Markers, goOnlyIntoTheVideoDocumentAsAnOrderedArray) {
  Encode encode;
  // Both snapshots are taken before the call, so the comparison covers the whole documents and not
  // just the marker properties.
  const std::string file = encode.Snapshot(Packet::File);
  const std::string audio = encode.Snapshot(Packet::Audio);
  const KMetaMarker marker = Marker(u"c", u"m", u"t", kTime);
  ASSERT_EQ(encode.Set(kMetaIdMarkers, kMetaValueMarkers, &marker, 1), kMetaOK);
  EXPECT_EQ(encode.Snapshot(Packet::File), file);
  EXPECT_EQ(encode.Snapshot(Packet::Audio), audio);
  // The array's form is the point here, so the serialised text is read.
  const std::string video = FetchPacket(encode.get(), Packet::Video);
  // rdf:Seq is the ordered form of an RDF array and rdf:Bag the unordered one. Marker order
  // carries meaning, so the array must not turn into a bag.
  EXPECT_NE(video.find("<rdf:Seq>"), std::string::npos) << video;
  EXPECT_EQ(video.find("<rdf:Bag>"), std::string::npos) << video;
}

TEST(Markers, anEmptyListWritesNeitherTheArrayNorTheCount) {
  Encode encode;
  // The pointer is valid in every call, so it is the count of 0 alone that makes the list empty.
  const KMetaMarker marker = Marker(nullptr, nullptr, nullptr, kTime);
  const std::string video = encode.Snapshot(Packet::Video);
  ASSERT_EQ(encode.Set(kMetaIdMarkers, kMetaValueMarkers, &marker, 0), kMetaOK);
  // Not even a count property of 0 is written for an empty list.
  EXPECT_EQ(encode.Snapshot(Packet::Video), video);

  // Nor does it touch an existing count.
  ASSERT_EQ(encode.Set(kMetaIdMarkers, kMetaValueMarkers, &marker, 1), kMetaOK);
  const std::string withOne = encode.Snapshot(Packet::Video);
  ASSERT_EQ(encode.Set(kMetaIdMarkers, kMetaValueMarkers, &marker, 0), kMetaOK);
  EXPECT_EQ(encode.Snapshot(Packet::Video), withOne);
}

TEST(CaptureTimecodes, writeTheCaptureTimeBeforeTheTimeAndTheCommentLast) {
  Encode encode;
  // The expected order differs from the record, where the comment comes before both times. The
  // first field of the record, all ones in the first item, does not appear in the output.
  const KMetaCaptureTimecode captures[] = {
      {0xFFFFFFFFu, u"take one", {kMetaTimecode30, 0, 1, 0, 0, 0}, {kMetaTimecode30, 0, 0, 0, 10, 0}},
      {0, nullptr, {kMetaTimecode2997Drop, 0, 2, 0, 0, 0}, {kMetaTimecodeUnknown, 0, 0, 0, 20, 0}},
  };
  ASSERT_EQ(encode.Set(kMetaIdCaptureTimecodes, kMetaValueCaptureTimecodes, captures, 2), kMetaOK);
  EXPECT_EQ(CaptureFields(encode, 1),
            (Fields{{"index", "0"}, {"capturetime", "1:0:0:0"}, {"time", "0:0:10:0"}, {"comment", "take one"}}));
  // The null comment is left out, while the time of unknown format stays as an empty field. The
  // drop-frame capture time is written with plain colons like the others.
  EXPECT_EQ(CaptureFields(encode, 2), (Fields{{"index", "1"}, {"capturetime", "2:0:0:0"}, {"time", ""}}));
  EXPECT_EQ(encode.Get(Packet::Video, Ns::Capture, "NCapture"), "2");
  // Each list keeps its own array and its own count, so captures must not create or raise the
  // marker count.
  EXPECT_FALSE(encode.Get(Packet::Video, Ns::Marker, "NMarkers")) << "the lists keep apart";
}

TEST(CaptureTimecodes, appendAcrossCallsAndCountTheWholeArray) {
  Encode encode;
  const KMetaCaptureTimecode capture{0, u"", kTime, kTime};
  ASSERT_EQ(encode.Set(kMetaIdCaptureTimecodes, kMetaValueCaptureTimecodes, &capture, 1), kMetaOK);
  ASSERT_EQ(encode.Set(kMetaIdCaptureTimecodes, kMetaValueCaptureTimecodes, &capture, 1), kMetaOK);
  // Both items are expected to be the same, including index 0, because each call numbers its own
  // items from 0. The empty comment is written as an empty field.
  const Fields expected = {{"index", "0"}, {"capturetime", "0:1:2:3"}, {"time", "0:1:2:3"}, {"comment", ""}};
  EXPECT_EQ(CaptureFields(encode, 1), expected);
  EXPECT_EQ(CaptureFields(encode, 2), expected);
  // The total comes from the array, so two calls with one capture each give 2.
  EXPECT_EQ(encode.Get(Packet::Video, Ns::Capture, "NCapture"), "2");
}
