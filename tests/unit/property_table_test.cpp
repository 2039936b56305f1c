// Every single-value identifier reaches its property, in its namespace and
// its document, with its text form, and writes nothing anywhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/listed_items.hpp"
#include "unit/encode_fixture.hpp"

using namespace Kelmaran;
using namespace Kelmaran::Testing;

namespace {

// One call of Set and the properties it must leave. The case stores a bare pointer to its value,
// so that value has to outlive the test run; the constants below do.
struct RowCase {
  std::string label;
  MetadataId id;
  ValueKind kind;
  const void* value;  // null for text rows: `text` is passed
  // Held by the case itself, so the pointer passed to Set stays valid for the whole call.
  std::u16string text;
  std::uint32_t count;
  Packet document;
  Ns ns;
  // One entry for most rows, two for the frame size and the channels. The first name also goes
  // into the label made by Value.
  std::vector<std::pair<std::string, std::string>> written;  // property name, value text
};

// Found by GoogleTest through the type's namespace; without it a failure would print the bytes of
// the struct instead of a readable label.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.label; }

// The first field is a conspicuous number that must not turn up in the text below.
const KMetaDate kDate{0xDEADBEEF, KMetaPackDate(2007, 12, 31), KMetaPackTime(23, 30, 59), 5};
// The last field of kDate, 5, becomes the fraction, padded to five digits: ".00005".
const char kDateText[] = "2007-12-31T23:30:59.00005";
// The text is "1:2:3:4", from the last four numbers; the 77 must leave no trace in it.
const KMetaTimecode kDuration{kMetaTimecode25, 77, 1, 2, 3, 4};
// The same four numbers as above, so the empty text expected for it comes from the format alone.
const KMetaTimecode kDurationWithoutText{kMetaTimecodeUnknown, 0, 1, 2, 3, 4};
// The numbers are named objects and not literals because the cases keep their addresses.
const std::int32_t kVideoBitrate = 8000000;
const std::int32_t kNegative = -5;
const std::int32_t kFrameSize[2] = {640, 480};
// Written with three decimals, as "29.970".
const double kFrameRate = 29.97;
const std::int32_t kSampleSize = 16;
const std::int32_t kAudioBitrate = 192000;
const std::int32_t kSampleRate = 48000;
// Stored as a name and not a number: the expected text is "2997DropTimecode".
const std::int32_t kDropFrame = kMetaTimecode2997Drop;
// A code for which no name is written; the property is still created, with an empty value.
const std::int32_t kCodeWithoutName = 4;

// Turns each char into one UTF-16 unit, which is correct for ASCII only. Text in other scripts is
// given as a u"" literal instead.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A text row with one property. The value is built from the name, so for 1001 and "title" the
// label is "id1001_title", and "title of the encode" goes in as UTF-16 and is expected back as
// UTF-8.
RowCase Text(MetadataId id, Packet document, Ns ns, const char* name) {
  const std::string text = std::string(name) + " of the encode";
  return {"id" + std::to_string(id) + "_" + name,
          id,
          kMetaValueText,
          nullptr,
          Widen(text),
          1,
          document,
          ns,
          {{name, text}}};
}

// A row whose value is not text. `written` must not be empty, since the label takes its first
// name: the frame size becomes "id1043_Width".
RowCase Value(MetadataId id, ValueKind kind, const void* value, std::uint32_t count, Packet document, Ns ns,
              std::vector<std::pair<std::string, std::string>> written) {
  // The members in braces are evaluated from left to right, so the label reads the first name
  // before `written` is moved from at the end. In a call with ordinary parentheses that order
  // would not be certain.
  return {"id" + std::to_string(id) + "_" + written.front().first,
          id,
          kind,
          value,
          u"",
          count,
          document,
          ns,
          std::move(written)};
}

// Replaces the label of a case taken by value. It is needed where a label derived from the
// identifier would occur twice, and where a case written out in full starts with an empty one.
RowCase Labelled(std::string label, RowCase c) {
  c.label = std::move(label);
  return c;
}

// One case per handled single-value identifier, written out by hand rather
// than taken from the code's own table, so that the two check each other.
std::vector<RowCase> TableCases() {
  using enum Ns;
  // Format, Bitrate and Compression occur more than once, told apart by namespace and document.
  // The channels row is written out in full because one text gives two properties, which Text
  // can't express: "stereo" is stored as it is and also counted as 2.
  constexpr Packet F = Packet::File, V = Packet::Video, A = Packet::Audio;
  return {
      Text(1001, F, DublinCore, "title"),
      Text(1002, F, DublinCore, "creator"),
      Text(1003, F, DublinCore, "description"),
      Text(1004, F, Kelmaran, "CaptionWriter"),
      Text(1005, F, DublinCore, "subject"),
      Text(1006, F, Rights, "Marked"),
      Text(1007, F, DublinCore, "rights"),
      Text(1008, F, Rights, "WebStatement"),
      Value(1009, kMetaValueDate, &kDate, 1, F, Basic, {{"CreateDate", kDateText}}),
      Value(1010, kMetaValueDate, &kDate, 1, F, Basic, {{"ModifyDate", kDateText}}),
      Text(1011, F, Basic, "CreatorTool"),
      Text(1012, F, DublinCore, "format"),
      Value(1013, kMetaValueDate, &kDate, 1, F, Basic, {{"MetadataDate", kDateText}}),
      Text(1014, F, MediaManagement, "DocumentID"),
      Text(1015, F, MediaManagement, "VersionID"),
      Text(1016, F, MediaManagement, "RenditionClass"),
      Text(1017, F, MediaManagement, "LastURL"),
      Text(1018, F, MediaManagement, "DerivedFrom"),
      Text(1019, F, MediaManagement, "SaveID"),
      Text(1020, F, MediaManagement, "ManageTo"),
      Text(1021, F, MediaManagement, "Manager"),
      Text(1022, F, MediaManagement, "ManagedFrom"),
      Text(1023, F, MediaManagement, "Manifest"),
      Text(1024, F, Kelmaran, "PacketOffset"),
      Value(1025, kMetaValueDate, &kDate, 1, F, Kelmaran, {{"DateCreated", kDateText}}),
      Text(1026, F, Kelmaran, "City"),
      Text(1027, F, Kelmaran, "State"),
      Text(1028, F, Kelmaran, "Country"),
      Text(1029, F, Kelmaran, "Creadit"),
      Text(1030, F, Kelmaran, "Source"),
      Text(1031, F, Kelmaran, "Headline"),
      Text(1032, F, Kelmaran, "Instructions"),
      Text(1033, F, Kelmaran, "TransmissionReference"),
      Text(1034, F, Kelmaran, "Urgency"),
      Text(1035, F, Kelmaran, "Category"),
      Text(1036, F, Kelmaran, "SupplimentalCategories"),
      Value(1037, kMetaValueTimecode, &kDuration, 1, F, Dyn, {{"Duration", "1:2:3:4"}}),
      Text(1041, F, Dyn, "SourceProjectPath"),
      Value(1042, kMetaValueInteger, &kVideoBitrate, 1, V, DynVideo, {{"Bitrate", "8000000"}}),
      Value(1043, kMetaValueInteger, kFrameSize, 2, V, Dimensions, {{"Width", "640"}, {"Height", "480"}}),
      Text(1044, V, DynVideo, "VideoType"),
      Value(1045, kMetaValueDecimal, &kFrameRate, 1, V, DynVideo, {{"NaturalRate", "29.970"}}),
      Text(1046, V, DynVideo, "Compression"),
      Text(1047, V, DynVideo, "VideoStandard"),
      Text(1048, V, DynVideo, "Format"),
      Labelled("id1049_ChannelCount", {"",
                                       1049,
                                       kMetaValueText,
                                       nullptr,
                                       u"stereo",
                                       1,
                                       A,
                                       DynAudio,
                                       {{"ChannelCount", "2"}, {"ChannelDescription", "stereo"}}}),
      Text(1050, A, DynAudio, "Compression"),
      Value(1052, kMetaValueInteger, &kSampleSize, 1, A, DynAudio, {{"SampleSize", "16"}}),
      Text(1053, A, DynAudio, "Format"),
      Text(1054, F, Dyn, "Summary"),
      Value(1079, kMetaValueInteger, &kAudioBitrate, 1, A, DynAudio, {{"Bitrate", "192000"}}),
      Value(1080, kMetaValueInteger, &kSampleRate, 1, A, DynAudio, {{"SampleRate", "48000"}}),
      Value(1081, kMetaValueInteger, &kDropFrame, 1, F, Dyn, {{"TimecodeFormat", "2997DropTimecode"}}),
  };
}

// Further values for some rows, at the edges of their text forms.
std::vector<RowCase> EdgeCases() {
  using enum Ns;
  // These identifiers also appear in the table above, so each case has a label of its own that
  // says what is special. An empty value still counts as a written property: the case expects the
  // name to be present with the text "". "L R C LFE Ls Rs" has six words and gives 6, while the
  // single word "stereo" above gives 2.
  constexpr Packet F = Packet::File, V = Packet::Video, A = Packet::Audio;
  return {
      Labelled("emptyTextWritesAnEmptyValue",
               {"", 1001, kMetaValueText, nullptr, u"", 1, F, DublinCore, {{"title", ""}}}),
      Labelled("nonAsciiTextArrivesAsUtf8",
               {"",
                1003,
                kMetaValueText,
                nullptr,
                u"Caf\u00e9 \u65e5\u672c \U0001F600",
                1,
                F,
                DublinCore,
                {{"description", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"}}}),
      Labelled("durationWithoutTimecodeTextIsWrittenEmpty",
               Value(1037, kMetaValueTimecode, &kDurationWithoutText, 1, F, Dyn, {{"Duration", ""}})),
      Labelled("timecodeFormatWithoutANameIsWrittenEmpty",
               Value(1081, kMetaValueInteger, &kCodeWithoutName, 1, F, Dyn, {{"TimecodeFormat", ""}})),
      Labelled("videoBitrateNegative", Value(1042, kMetaValueInteger, &kNegative, 1, V, DynVideo, {{"Bitrate", "-5"}})),
      Labelled("audioBitrateNegative", Value(1079, kMetaValueInteger, &kNegative, 1, A, DynAudio, {{"Bitrate", "-5"}})),
      Labelled("channelsCountedByWords", {"",
                                          1049,
                                          kMetaValueText,
                                          nullptr,
                                          u"L R C LFE Ls Rs",
                                          1,
                                          A,
                                          DynAudio,
                                          {{"ChannelCount", "6"}, {"ChannelDescription", "L R C LFE Ls Rs"}}}),
      Labelled("channelNamesCompareCaseBlind", {"",
                                                1049,
                                                kMetaValueText,
                                                nullptr,
                                                u"Mono",
                                                1,
                                                A,
                                                DynAudio,
                                                {{"ChannelCount", "1"}, {"ChannelDescription", "Mono"}}}),
  };
}

class PropertyRowTest : public testing::TestWithParam<RowCase> {};

// Checks a row from both sides: the expected properties are there with their text, and nothing
// else has changed. Every case starts from a fresh Encode, so the row's properties are new and the
// number of leaves must grow by exactly that many.
TEST_P(PropertyRowTest, writesItsPropertiesInItsNamespaceAndDocumentAndNothingElse) {
  const RowCase& c = GetParam();
  Encode encode;
  // Filled in the order of kAllDocuments, because the comparison further down uses the same index
  // for both.
  std::vector<std::string> before;
  for (Packet which : kAllDocuments) before.push_back(encode.Snapshot(which));
  // Not zero even in a fresh document, which already carries the version stamp; hence the
  // difference is checked and not the total.
  const std::size_t leavesBefore = encode.Leaves(c.document).size();

  // A null value marks a text row. An empty text still passes a valid pointer to a terminator, not
  // null.
  const void* value = c.value != nullptr ? c.value : c.text.c_str();
  // Stops here on failure, as the checks below would only repeat it for each property.
  ASSERT_EQ(encode.Set(c.id, c.kind, value, c.count), kMetaOK);

  for (const auto& [name, text] : c.written) EXPECT_EQ(encode.Get(c.document, c.ns, name), text) << name;

  // Each name stands only under the row's namespace, in the row's document.
  for (Packet which : kAllDocuments)
    for (const NamespaceEntry& ns : kNamespaces)
      for (const auto& [name, text] : c.written) {
        // True for a single combination of document and namespace. For 1012, "format" must be
        // found under DublinCore in the file document and be absent everywhere else, so a row sent
        // to the wrong place fails twice: missing there, present elsewhere.
        const bool expected = which == c.document && ns.id == c.ns;
        EXPECT_EQ(encode.Get(which, ns.id, name).has_value(), expected)
            << name << " under " << ns.prefix << " in the " << Name(which) << " document";
      }

  // The row's own document is left out because it has to differ; the other two must serialise
  // exactly as before.
  for (std::size_t i = 0; i < 3; ++i) {
    if (kAllDocuments[i] == c.document) continue;
    EXPECT_EQ(encode.Snapshot(kAllDocuments[i]), before[i]) << "the " << Name(kAllDocuments[i]) << " document";
  }
  // Catches extra properties under names the case doesn't know. The frame size, for example, may
  // add two leaves and no third.
  EXPECT_EQ(encode.Leaves(c.document).size(), leavesBefore + c.written.size()) << "no property beyond the row's";
}

// The label becomes part of the test's name, so it must be unique within the instantiation and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryRow, PropertyRowTest, testing::ValuesIn(TableCases()),
                         [](const testing::TestParamInfo<RowCase>& info) { return info.param.label; });
INSTANTIATE_TEST_SUITE_P(Edges, PropertyRowTest, testing::ValuesIn(EdgeCases()),
                         [](const testing::TestParamInfo<RowCase>& info) { return info.param.label; });

// Compares the hand-written cases with the list in both directions, so an item added to only one
// of them is reported by its identifier.
TEST(PropertyTable, hasACaseAboveForEveryListedSingleValueItem) {
  // The lists and the reserved item have tests of their own; the identifiers
  // the list does not have are refused (setter_validation_test).
  std::set<MetadataId> covered = {kMetaIdReserved, kMetaIdMarkers, kMetaIdCaptureTimecodes};
  // The three identifiers above count as covered without a case, but they must be in the list too,
  // or they appear as unlisted.
  for (const RowCase& c : TableCases()) covered.insert(c.id);
  std::set<MetadataId> listed;
  for (const ListedItem& item : kListedItems) listed.insert(item.id);
  std::vector<MetadataId> uncovered, unlisted;
  // set_difference needs sorted input, which std::set provides; it also merges an identifier that
  // occurs twice.
  std::set_difference(listed.begin(), listed.end(), covered.begin(), covered.end(), std::back_inserter(uncovered));
  std::set_difference(covered.begin(), covered.end(), listed.begin(), listed.end(), std::back_inserter(unlisted));
  // Comparing with an empty vector, rather than asking whether it is empty, makes a failure print
  // the identifiers concerned.
  EXPECT_EQ(uncovered, std::vector<MetadataId>()) << "listed items without an expected property above";
  EXPECT_EQ(unlisted, std::vector<MetadataId>()) << "cases above for identifiers the list does not have";
}

TEST(PropertyTable, replacesAValueSetAgain) {
  Encode encode;
  ASSERT_EQ(encode.Set(kMetaIdTitle, kMetaValueText, u"A", 1), kMetaOK);
  ASSERT_EQ(encode.Set(kMetaIdTitle, kMetaValueText, u"B", 1), kMetaOK);
  EXPECT_EQ(encode.Get(Packet::File, Ns::DublinCore, "title"), "B");
  const auto leaves = encode.Leaves(Packet::File);
  // Reading the property back would not reveal a second entry beside it. Counting the leaves whose
  // path contains "title" does: there must be one after two calls.
  EXPECT_EQ(std::count_if(leaves.begin(), leaves.end(),
                          [](const auto& leaf) { return leaf.first.find("title") != std::string::npos; }),
            1);
}

TEST(PropertyTable, keepsTheRowsThatShareANameApart) {
  Encode encode;
  // Different numbers, so that swapped rows would be noticed; the texts below differ for the same
  // reason.
  const std::int32_t videoBitrate = 1000, audioBitrate = 2000;
  ASSERT_EQ(encode.Set(1012, kMetaValueText, u"file format", 1), kMetaOK);
  ASSERT_EQ(encode.Set(1048, kMetaValueText, u"video format", 1), kMetaOK);
  ASSERT_EQ(encode.Set(1053, kMetaValueText, u"audio format", 1), kMetaOK);
  ASSERT_EQ(encode.Set(1042, kMetaValueInteger, &videoBitrate, 1), kMetaOK);
  ASSERT_EQ(encode.Set(1079, kMetaValueInteger, &audioBitrate, 1), kMetaOK);
  ASSERT_EQ(encode.Set(1046, kMetaValueText, u"video compression", 1), kMetaOK);
  ASSERT_EQ(encode.Set(1050, kMetaValueText, u"audio compression", 1), kMetaOK);

  // Read back only after all seven writes, so a later row that overwrote an earlier one would show
  // here.
  EXPECT_EQ(encode.Get(Packet::File, Ns::DublinCore, "format"), "file format");
  EXPECT_EQ(encode.Get(Packet::Video, Ns::DynVideo, "Format"), "video format");
  EXPECT_EQ(encode.Get(Packet::Audio, Ns::DynAudio, "Format"), "audio format");
  EXPECT_EQ(encode.Get(Packet::Video, Ns::DynVideo, "Bitrate"), "1000");
  EXPECT_EQ(encode.Get(Packet::Audio, Ns::DynAudio, "Bitrate"), "2000");
  EXPECT_EQ(encode.Get(Packet::Video, Ns::DynVideo, "Compression"), "video compression");
  EXPECT_EQ(encode.Get(Packet::Audio, Ns::DynAudio, "Compression"), "audio compression");
  EXPECT_EQ(encode.Leaves(Packet::File).size(), 2u) << "the stamp and dc:format";
  // The stamp, Format, Bitrate and Compression; the audio document has the same four names under
  // its own namespace.
  EXPECT_EQ(encode.Leaves(Packet::Video).size(), 4u);
  EXPECT_EQ(encode.Leaves(Packet::Audio).size(), 4u);
}

// The comparison covers the whole document in order: the stamp first, then Width before Height.
// Each path is a prefix and a name with no parent in front, which is what tells two top-level
// properties from the fields of a structure.
TEST(PropertyTable, writesTheFrameSizeAsTwoTopLevelPropertiesWithoutAStructure) {
  Encode encode;
  ASSERT_EQ(encode.Set(kMetaIdFrameSize, kMetaValueInteger, kFrameSize, 2), kMetaOK);
  const auto leaves = encode.Leaves(Packet::Video);
  // Looked up rather than written out, so the test doesn't depend on which prefix the namespace is
  // registered with. It comes without the colon, which is added below.
  const std::string prefix = NamespacePrefix(NamespaceUri(Ns::Dimensions));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"stVer:ZelVersion", "2.0"}, {prefix + ":Width", "640"}, {prefix + ":Height", "480"}};
  EXPECT_EQ(leaves, expected);
}

}  // namespace
