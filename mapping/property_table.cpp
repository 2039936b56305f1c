#include "mapping/property_table.hpp"

#include <array>
#include <cstring>

#include "mapping/conversions.hpp"
#include "mapping/list_writer.hpp"
#include "platform/xmp_toolkit.hpp"

namespace Kelmaran {

namespace {

template <class T>
T Read(const void* value, std::size_t index = 0) {
  T out;
  std::memcpy(&out, static_cast<const char*>(value) + index * sizeof(T), sizeof(T));
  return out;
}

void Put(TXMPMeta& document, const PropertyRow& row, const char* name, const std::string& text) {
  document.SetProperty(NamespaceUri(row.ns), name, text.c_str(), 0);
}

void PutText(TXMPMeta& document, const PropertyRow& row, const char* name, const char16_t* text,
             WriteScratch& scratch) {
  document.SetProperty(NamespaceUri(row.ns), name, scratch.UTF8(text), 0);
}

void WriteText(TXMPMeta& d, const PropertyRow& row, const void* value, std::uint32_t, WriteScratch& scratch) {
  PutText(d, row, row.name, static_cast<const char16_t*>(value), scratch);
}

void WriteDate(TXMPMeta& d, const PropertyRow& row, const void* value, std::uint32_t, WriteScratch&) {
  Put(d, row, row.name, FormatDateTime(Read<KMetaDate>(value)));
}

void WriteTimecode(TXMPMeta& d, const PropertyRow& row, const void* value, std::uint32_t, WriteScratch&) {
  Put(d, row, row.name, FormatTimecode(Read<KMetaTimecode>(value)));
}

void WriteInteger(TXMPMeta& d, const PropertyRow& row, const void* value, std::uint32_t, WriteScratch&) {
  Put(d, row, row.name, FormatInteger(Read<std::int32_t>(value)));
}

void WriteIntegerPair(TXMPMeta& d, const PropertyRow& row, const void* value, std::uint32_t, WriteScratch&) {
  Put(d, row, row.name, FormatInteger(Read<std::int32_t>(value, 0)));
  Put(d, row, row.secondName, FormatInteger(Read<std::int32_t>(value, 1)));
}

void WriteDecimal(TXMPMeta& d, const PropertyRow& row, const void* value, std::uint32_t, WriteScratch&) {
  Put(d, row, row.name, FormatDecimal(Read<double>(value)));
}

void WriteChannels(TXMPMeta& d, const PropertyRow& row, const void* value, std::uint32_t, WriteScratch& scratch) {
  const auto* text = static_cast<const char16_t*>(value);
  Put(d, row, row.name, FormatInteger(CountChannels(text)));
  PutText(d, row, row.secondName, text, scratch);
}

void WriteTimecodeFormat(TXMPMeta& d, const PropertyRow& row, const void* value, std::uint32_t, WriteScratch&) {
  Put(d, row, row.name, TimecodeFormatName(Read<std::uint32_t>(value)));
}

ListNames NamesOf(const PropertyRow& row) { return {row.ns, row.name, row.secondName}; }

void WriteMarkers(TXMPMeta& d, const PropertyRow& row, const void* value, std::uint32_t count, WriteScratch& scratch) {
  WriteList(d, NamesOf(row), static_cast<const KMetaMarker*>(value), count, scratch,
            [](ItemWriter& item, const KMetaMarker& marker) {
              item.Field("time", FormatTimecode(marker.time));
              item.Text("comment", marker.comment);
              item.Text("chapter", marker.chapter);
              item.Text("markertype", marker.markerType);
            });
}

void WriteCaptureTimecodes(TXMPMeta& d, const PropertyRow& row, const void* value, std::uint32_t count,
                           WriteScratch& scratch) {
  WriteList(d, NamesOf(row), static_cast<const KMetaCaptureTimecode*>(value), count, scratch,
            [](ItemWriter& item, const KMetaCaptureTimecode& capture) {
              item.Field("capturetime", FormatTimecode(capture.captureTime));
              item.Field("time", FormatTimecode(capture.time));
              item.Text("comment", capture.comment);
            });
}

using enum RowSort;
using enum Target;
constexpr ValueKind kText = kMetaValueText;
constexpr ValueKind kDate = kMetaValueDate;
constexpr ValueKind kInt = kMetaValueInteger;

constexpr std::array kRows = std::to_array<PropertyRow>({
    {1001, Single, kText, 1, File, Ns::DublinCore, "title", nullptr, WriteText},
    {1002, Single, kText, 1, File, Ns::DublinCore, "creator", nullptr, WriteText},
    {1003, Single, kText, 1, File, Ns::DublinCore, "description", nullptr, WriteText},
    {1004, Single, kText, 1, File, Ns::Kelmaran, "CaptionWriter", nullptr, WriteText},
    {1005, Single, kText, 1, File, Ns::DublinCore, "subject", nullptr, WriteText},
    {1006, Single, kText, 1, File, Ns::Rights, "Marked", nullptr, WriteText},
    {1007, Single, kText, 1, File, Ns::DublinCore, "rights", nullptr, WriteText},
    {1008, Single, kText, 1, File, Ns::Rights, "WebStatement", nullptr, WriteText},
    {1009, Single, kDate, 1, File, Ns::Basic, "CreateDate", nullptr, WriteDate},
    {1010, Single, kDate, 1, File, Ns::Basic, "ModifyDate", nullptr, WriteDate},
    {1011, Single, kText, 1, File, Ns::Basic, "CreatorTool", nullptr, WriteText},
    {1012, Single, kText, 1, File, Ns::DublinCore, "format", nullptr, WriteText},
    {1013, Single, kDate, 1, File, Ns::Basic, "MetadataDate", nullptr, WriteDate},
    {1014, Single, kText, 1, File, Ns::MediaManagement, "DocumentID", nullptr, WriteText},
    {1015, Single, kText, 1, File, Ns::MediaManagement, "VersionID", nullptr, WriteText},
    {1016, Single, kText, 1, File, Ns::MediaManagement, "RenditionClass", nullptr, WriteText},
    {1017, Single, kText, 1, File, Ns::MediaManagement, "LastURL", nullptr, WriteText},
    {1018, Single, kText, 1, File, Ns::MediaManagement, "DerivedFrom", nullptr, WriteText},
    {1019, Single, kText, 1, File, Ns::MediaManagement, "SaveID", nullptr, WriteText},
    {1020, Single, kText, 1, File, Ns::MediaManagement, "ManageTo", nullptr, WriteText},
    {1021, Single, kText, 1, File, Ns::MediaManagement, "Manager", nullptr, WriteText},
    {1022, Single, kText, 1, File, Ns::MediaManagement, "ManagedFrom", nullptr, WriteText},
    {1023, Single, kText, 1, File, Ns::MediaManagement, "Manifest", nullptr, WriteText},
    {1024, Single, kText, 1, File, Ns::Kelmaran, "PacketOffset", nullptr, WriteText},
    {1025, Single, kDate, 1, File, Ns::Kelmaran, "DateCreated", nullptr, WriteDate},
    {1026, Single, kText, 1, File, Ns::Kelmaran, "City", nullptr, WriteText},
    {1027, Single, kText, 1, File, Ns::Kelmaran, "State", nullptr, WriteText},
    {1028, Single, kText, 1, File, Ns::Kelmaran, "Country", nullptr, WriteText},
    {1029, Single, kText, 1, File, Ns::Kelmaran, "Creadit", nullptr, WriteText},
    {1030, Single, kText, 1, File, Ns::Kelmaran, "Source", nullptr, WriteText},
    {1031, Single, kText, 1, File, Ns::Kelmaran, "Headline", nullptr, WriteText},
    {1032, Single, kText, 1, File, Ns::Kelmaran, "Instructions", nullptr, WriteText},
    {1033, Single, kText, 1, File, Ns::Kelmaran, "TransmissionReference", nullptr, WriteText},
    {1034, Single, kText, 1, File, Ns::Kelmaran, "Urgency", nullptr, WriteText},
    {1035, Single, kText, 1, File, Ns::Kelmaran, "Category", nullptr, WriteText},
    {1036, Single, kText, 1, File, Ns::Kelmaran, "SupplimentalCategories", nullptr, WriteText},
    {1037, Single, kMetaValueTimecode, 1, File, Ns::Dyn, "Duration", nullptr, WriteTimecode},
    {1038, Ignored, 0, 0, None, Ns::Kelmaran, nullptr, nullptr, nullptr},
    {1039, List, kMetaValueMarkers, 0, Video, Ns::Marker, "MarkerInfo", "NMarkers", WriteMarkers},
    {1040, List, kMetaValueCaptureTimecodes, 0, Video, Ns::Capture, "CaptureTimecode", "NCapture",
     WriteCaptureTimecodes},
    {1041, Single, kText, 1, File, Ns::Dyn, "SourceProjectPath", nullptr, WriteText},
    {1042, Single, kInt, 1, Video, Ns::DynVideo, "Bitrate", nullptr, WriteInteger},
    {1043, Single, kInt, 2, Video, Ns::Dimensions, "Width", "Height", WriteIntegerPair},
    {1044, Single, kText, 1, Video, Ns::DynVideo, "VideoType", nullptr, WriteText},
    {1045, Single, kMetaValueDecimal, 1, Video, Ns::DynVideo, "NaturalRate", nullptr, WriteDecimal},
    {1046, Single, kText, 1, Video, Ns::DynVideo, "Compression", nullptr, WriteText},
    {1047, Single, kText, 1, Video, Ns::DynVideo, "VideoStandard", nullptr, WriteText},
    {1048, Single, kText, 1, Video, Ns::DynVideo, "Format", nullptr, WriteText},
    {1049, Single, kText, 1, Audio, Ns::DynAudio, "ChannelCount", "ChannelDescription", WriteChannels},
    {1050, Single, kText, 1, Audio, Ns::DynAudio, "Compression", nullptr, WriteText},
    {1052, Single, kInt, 1, Audio, Ns::DynAudio, "SampleSize", nullptr, WriteInteger},
    {1053, Single, kText, 1, Audio, Ns::DynAudio, "Format", nullptr, WriteText},
    {1054, Single, kText, 1, File, Ns::Dyn, "Summary", nullptr, WriteText},
    {1079, Single, kInt, 1, Audio, Ns::DynAudio, "Bitrate", nullptr, WriteInteger},
    {1080, Single, kInt, 1, Audio, Ns::DynAudio, "SampleRate", nullptr, WriteInteger},
    {1081, Single, kInt, 1, File, Ns::Dyn, "TimecodeFormat", nullptr, WriteTimecodeFormat},
});

constexpr std::size_t kIdSpan = kMetaIdLast - kMetaIdFirst + 1;

// Position of each identifier's row, or -1: built from the rows, so an
// identifier is handled exactly when it has a row.
constexpr auto kRowOf = [] {
  std::array<std::int8_t, kIdSpan> index{};
  index.fill(-1);
  for (std::size_t i = 0; i < kRows.size(); ++i) index[kRows[i].id - kMetaIdFirst] = static_cast<std::int8_t>(i);
  return index;
}();

constexpr bool RowsAscendAndStayInRange() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (kRows[i].id < kMetaIdFirst || kRows[i].id > kMetaIdLast) return false;
    if (i > 0 && kRows[i - 1].id >= kRows[i].id) return false;
    if ((kRows[i].sort == Ignored) != (kRows[i].write == nullptr)) return false;
  }
  return true;
}
static_assert(RowsAscendAndStayInRange(), "one row per identifier, in order, each with a writer unless ignored");

}  // namespace

std::span<const PropertyRow> PropertyTable() { return kRows; }

const PropertyRow* FindRow(MetadataId id) {
  if (id < kMetaIdFirst || id > kMetaIdLast) return nullptr;
  const std::int8_t at = kRowOf[static_cast<std::size_t>(id - kMetaIdFirst)];
  return at < 0 ? nullptr : &kRows[static_cast<std::size_t>(at)];
}

}  // namespace Kelmaran
