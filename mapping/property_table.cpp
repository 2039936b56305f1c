/*
 * Turns a metadata value from the host's memory into text and sets it as XMP properties. A
 * compile-time table gives each handled identifier its kind, count, target document, property
 * names and, unless it is ignored, its writer function. SetMetadataItem gets the row from FindRow,
 * checks kind and count against it, and only then calls the writer, which casts the untyped
 * pointer without checking it. Static assertions compare the table with metadata_items.def, so the
 * two have to be changed together.
 */
#include "mapping/property_table.hpp"

#include <array>
#include <cstring>

#include "mapping/conversions.hpp"
#include "mapping/list_writer.hpp"
#include "platform/xmp_toolkit.hpp"

namespace Kelmaran {

namespace {

// Copies the bytes instead of dereferencing a cast pointer, so the host's value need not be
// aligned for T. The index counts in units of T: for a 32-bit integer, index 1 reads bytes 4 to 7.
template <class T>
T Read(const void* value, std::size_t index = 0) {
  T out;
  std::memcpy(&out, static_cast<const char*>(value) + index * sizeof(T), sizeof(T));
  return out;
}

// The property name is a parameter and not taken from the row, because a row can have two names
// and its writer decides which text goes under which.
void Put(TXMPMeta& document, const PropertyRow& row, const char* name, const std::string& text) {
  document.SetProperty(NamespaceUri(row.ns), name, text.c_str(), 0);
}

// The converted text sits in the scratch buffer only until the next UTF8 call, so it is handed to
// SetProperty at once and not kept.
void PutText(TXMPMeta& document, const PropertyRow& row, const char* name, const char16_t* text,
             WriteScratch& scratch) {
  document.SetProperty(NamespaceUri(row.ns), name, scratch.UTF8(text), 0);
}

// The value pointer is itself the start of the zero-terminated text, not the address of a pointer
// to it. The length comes from the terminator; the count is left unnamed, as the setter has
// already checked it.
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

// Reads two adjacent integers, which the row's count of 2 guarantees. For the frame size, {1920,
// 1080} gives Width "1920" and Height "1080", so the order of the names in the row must follow the
// order in memory.
void WriteIntegerPair(TXMPMeta& d, const PropertyRow& row, const void* value, std::uint32_t, WriteScratch&) {
  Put(d, row, row.name, FormatInteger(Read<std::int32_t>(value, 0)));
  Put(d, row, row.secondName, FormatInteger(Read<std::int32_t>(value, 1)));
}

void WriteDecimal(TXMPMeta& d, const PropertyRow& row, const void* value, std::uint32_t, WriteScratch&) {
  Put(d, row, row.name, FormatDecimal(Read<double>(value)));
}

// The number under the first name is derived from the same text that goes under the second, so the
// host never sends a channel count of its own.
void WriteChannels(TXMPMeta& d, const PropertyRow& row, const void* value, std::uint32_t, WriteScratch& scratch) {
  const auto* text = static_cast<const char16_t*>(value);
  Put(d, row, row.name, FormatInteger(CountChannels(text)));
  PutText(d, row, row.secondName, text, scratch);
}

void WriteTimecodeFormat(TXMPMeta& d, const PropertyRow& row, const void* value, std::uint32_t, WriteScratch&) {
  Put(d, row, row.name, TimecodeFormatName(Read<std::uint32_t>(value)));
}

// For a list row, name is the array and secondName its count property; both end up in the row's
// one namespace.
ListNames NamesOf(const PropertyRow& row) { return {row.ns, row.name, row.secondName}; }

// The value is an array of count records, used in place and not copied out as Read does, so it
// must be aligned for KMetaMarker. The lambda only maps one record to its named fields; walking
// the array is left to WriteList.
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
              // Both timecodes go through the same formatter, so exchanging them would still
              // compile; the field names are the only thing that tells them apart.
              item.Field("capturetime", FormatTimecode(capture.captureTime));
              item.Field("time", FormatTimecode(capture.time));
              item.Text("comment", capture.comment);
            });
}

using enum RowSort;
using enum Target;
// Short names for the kinds that recur in the rows; a kind used by a single row is spelled out
// there.
constexpr ValueKind kText = kMetaValueText;
constexpr ValueKind kDate = kMetaValueDate;
constexpr ValueKind kInt = kMetaValueInteger;

// Rows must stand in ascending identifier order, and a new row also needs its entry in
// metadata_items.def, or the build stops. Count is 0 for lists and for the ignored row, where the
// setter does not compare it. The array has static storage, so pointers to rows stay valid for the
// whole run.
constexpr std::array kRows = std::to_array<PropertyRow>({
    {kMetaIdTitle, Single, kText, 1, File, Ns::DublinCore, "title", nullptr, WriteText},
    {kMetaIdCreator, Single, kText, 1, File, Ns::DublinCore, "creator", nullptr, WriteText},
    {kMetaIdDescription, Single, kText, 1, File, Ns::DublinCore, "description", nullptr, WriteText},
    {kMetaIdCaptionWriter, Single, kText, 1, File, Ns::Kelmaran, "CaptionWriter", nullptr, WriteText},
    {kMetaIdSubject, Single, kText, 1, File, Ns::DublinCore, "subject", nullptr, WriteText},
    {kMetaIdRightsMarked, Single, kText, 1, File, Ns::Rights, "Marked", nullptr, WriteText},
    {kMetaIdRights, Single, kText, 1, File, Ns::DublinCore, "rights", nullptr, WriteText},
    {kMetaIdRightsWebStatement, Single, kText, 1, File, Ns::Rights, "WebStatement", nullptr, WriteText},
    {kMetaIdCreateDate, Single, kDate, 1, File, Ns::Basic, "CreateDate", nullptr, WriteDate},
    {kMetaIdModifyDate, Single, kDate, 1, File, Ns::Basic, "ModifyDate", nullptr, WriteDate},
    {kMetaIdCreatorTool, Single, kText, 1, File, Ns::Basic, "CreatorTool", nullptr, WriteText},
    {kMetaIdFormat, Single, kText, 1, File, Ns::DublinCore, "format", nullptr, WriteText},
    {kMetaIdMetadataDate, Single, kDate, 1, File, Ns::Basic, "MetadataDate", nullptr, WriteDate},
    {kMetaIdDocumentID, Single, kText, 1, File, Ns::MediaManagement, "DocumentID", nullptr, WriteText},
    {kMetaIdVersionID, Single, kText, 1, File, Ns::MediaManagement, "VersionID", nullptr, WriteText},
    {kMetaIdRenditionClass, Single, kText, 1, File, Ns::MediaManagement, "RenditionClass", nullptr, WriteText},
    {kMetaIdLastURL, Single, kText, 1, File, Ns::MediaManagement, "LastURL", nullptr, WriteText},
    {kMetaIdDerivedFrom, Single, kText, 1, File, Ns::MediaManagement, "DerivedFrom", nullptr, WriteText},
    {kMetaIdSaveID, Single, kText, 1, File, Ns::MediaManagement, "SaveID", nullptr, WriteText},
    {kMetaIdManageTo, Single, kText, 1, File, Ns::MediaManagement, "ManageTo", nullptr, WriteText},
    {kMetaIdManager, Single, kText, 1, File, Ns::MediaManagement, "Manager", nullptr, WriteText},
    {kMetaIdManagedFrom, Single, kText, 1, File, Ns::MediaManagement, "ManagedFrom", nullptr, WriteText},
    {kMetaIdManifest, Single, kText, 1, File, Ns::MediaManagement, "Manifest", nullptr, WriteText},
    // Text, not an integer: hosts send the offset as text, and it is written as given.
    {kMetaIdPacketOffset, Single, kText, 1, File, Ns::Kelmaran, "PacketOffset", nullptr, WriteText},
    {kMetaIdDateCreated, Single, kDate, 1, File, Ns::Kelmaran, "DateCreated", nullptr, WriteDate},
    {kMetaIdCity, Single, kText, 1, File, Ns::Kelmaran, "City", nullptr, WriteText},
    {kMetaIdState, Single, kText, 1, File, Ns::Kelmaran, "State", nullptr, WriteText},
    {kMetaIdCountry, Single, kText, 1, File, Ns::Kelmaran, "Country", nullptr, WriteText},
    // "Creadit" is misspelt in the written format itself; stored files and their readers use
    // this name, so it must not be corrected.
    {kMetaIdCredit, Single, kText, 1, File, Ns::Kelmaran, "Creadit", nullptr, WriteText},
    {kMetaIdSource, Single, kText, 1, File, Ns::Kelmaran, "Source", nullptr, WriteText},
    {kMetaIdHeadline, Single, kText, 1, File, Ns::Kelmaran, "Headline", nullptr, WriteText},
    {kMetaIdInstructions, Single, kText, 1, File, Ns::Kelmaran, "Instructions", nullptr, WriteText},
    {kMetaIdTransmissionReference, Single, kText, 1, File, Ns::Kelmaran, "TransmissionReference", nullptr, WriteText},
    {kMetaIdUrgency, Single, kText, 1, File, Ns::Kelmaran, "Urgency", nullptr, WriteText},
    {kMetaIdCategory, Single, kText, 1, File, Ns::Kelmaran, "Category", nullptr, WriteText},
    // "SupplimentalCategories" likewise: the written format's own spelling, relied on by stored
    // files and readers; keep it. One simple text value, not a list.
    {kMetaIdSupplementalCategories, Single, kText, 1, File, Ns::Kelmaran, "SupplimentalCategories", nullptr, WriteText},
    {kMetaIdDuration, Single, kMetaValueTimecode, 1, File, Ns::Dyn, "Duration", nullptr, WriteTimecode},
    // Reserved: hosts send it with any kind and count; it is accepted and writes nothing.
    {kMetaIdReserved, Ignored, 0, 0, None, Ns::Kelmaran, nullptr, nullptr, nullptr},
    // The two lists: an ordered array of structures and a count property beside it; any number
    // of records, and an empty list writes nothing.
    {kMetaIdMarkers, List, kMetaValueMarkers, 0, Video, Ns::Marker, "MarkerInfo", "NMarkers", WriteMarkers},
    {kMetaIdCaptureTimecodes, List, kMetaValueCaptureTimecodes, 0, Video, Ns::Capture, "CaptureTimecode", "NCapture",
     WriteCaptureTimecodes},
    {kMetaIdSourceProjectPath, Single, kText, 1, File, Ns::Dyn, "SourceProjectPath", nullptr, WriteText},
    {kMetaIdVideoBitrate, Single, kInt, 1, Video, Ns::DynVideo, "Bitrate", nullptr, WriteInteger},
    // Two integers, two top-level properties: Width and Height are not fields of a structure.
    {kMetaIdFrameSize, Single, kInt, 2, Video, Ns::Dimensions, "Width", "Height", WriteIntegerPair},
    {kMetaIdVideoType, Single, kText, 1, Video, Ns::DynVideo, "VideoType", nullptr, WriteText},
    {kMetaIdFrameRate, Single, kMetaValueDecimal, 1, Video, Ns::DynVideo, "NaturalRate", nullptr, WriteDecimal},
    {kMetaIdVideoCompression, Single, kText, 1, Video, Ns::DynVideo, "Compression", nullptr, WriteText},
    {kMetaIdVideoStandard, Single, kText, 1, Video, Ns::DynVideo, "VideoStandard", nullptr, WriteText},
    {kMetaIdVideoFormat, Single, kText, 1, Video, Ns::DynVideo, "Format", nullptr, WriteText},
    // Two properties from one text: the channels counted from the layout, and the layout itself.
    {kMetaIdAudioChannels, Single, kText, 1, Audio, Ns::DynAudio, "ChannelCount", "ChannelDescription", WriteChannels},
    {kMetaIdAudioCompression, Single, kText, 1, Audio, Ns::DynAudio, "Compression", nullptr, WriteText},
    {kMetaIdAudioSampleSize, Single, kInt, 1, Audio, Ns::DynAudio, "SampleSize", nullptr, WriteInteger},
    {kMetaIdAudioFormat, Single, kText, 1, Audio, Ns::DynAudio, "Format", nullptr, WriteText},
    {kMetaIdSummary, Single, kText, 1, File, Ns::Dyn, "Summary", nullptr, WriteText},
    {kMetaIdAudioBitrate, Single, kInt, 1, Audio, Ns::DynAudio, "Bitrate", nullptr, WriteInteger},
    {kMetaIdAudioSampleRate, Single, kInt, 1, Audio, Ns::DynAudio, "SampleRate", nullptr, WriteInteger},
    // A format code, written as the format's name ("25Timecode"); a code without a name writes
    // an empty value.
    {kMetaIdTimecodeFormat, Single, kInt, 1, File, Ns::Dyn, "TimecodeFormat", nullptr, WriteTimecodeFormat},
});

// Both ends are included, hence the added one: identifiers 10 to 12 would need 3 slots.
constexpr std::size_t kIdSpan = kMetaIdLast - kMetaIdFirst + 1;

// Position of each identifier's row, or -1: built from the rows, so an
// identifier is handled exactly when it has a row.
constexpr auto kRowOf = [] {
  // A signed byte holds positions up to 127, which limits the table to 128 rows; position 128
  // would turn into -128, which FindRow takes for no row.
  std::array<std::int8_t, kIdSpan> index{};
  // The braces above leave zeros, and 0 is a real position, that of the first row, so empty slots
  // must be marked with -1 before the rows are entered.
  index.fill(-1);
  for (std::size_t i = 0; i < kRows.size(); ++i) index[kRows[i].id - kMetaIdFirst] = static_cast<std::int8_t>(i);
  return index;
}();

constexpr bool RowsAscendAndStayInRange() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (kRows[i].id < kMetaIdFirst || kRows[i].id > kMetaIdLast) return false;
    // Equal neighbours fail as well, so with ascending order no identifier can have two rows, of
    // which kRowOf would keep only the later.
    if (i > 0 && kRows[i - 1].id >= kRows[i].id) return false;
    // True when exactly one of the two holds. An ignored row must have no writer, and any other
    // row must have one, because the setter calls it without a null check.
    if ((kRows[i].sort == Ignored) != (kRows[i].write == nullptr)) return false;
  }
  return true;
}
static_assert(RowsAscendAndStayInRange(), "one row per identifier, in order, each with a writer unless ignored");

// The rows must say what the public item list promises hosts: an item
// added, dropped or changed on one side only stops the build here.
namespace sidecar {
// The list's Sidecar column is pasted behind "sidecar::", so its words must match these names
// exactly. None has no counterpart, since the reserved entries name it directly.
constexpr Target file = File, video = Video, audio = Audio;
}

// One entry of the public list, cut down to the columns that a row can be compared with.
struct ListedItem {
  MetadataId id;
  bool reserved;
  ValueKind kind;
  std::uint32_t count;  // 0 for a list
  Target target;
};

// Each list entry expands to one initializer: an entry FrameSize of kind Integer, count 2 and
// sidecar video becomes {kMetaIdFrameSize, false, kMetaValueInteger, 2, sidecar::video}. The zeros
// of a reserved entry are fillers that are never compared.
constexpr ListedItem kListedItems[] = {
#define KXMPMETA_ITEM(Name, Id, Kind, Count, Key, Sidecar, Property, Meaning, Unit) \
  {kMetaId##Name, false, kMetaValue##Kind, Count, sidecar::Sidecar},
#define KXMPMETA_RESERVED_ITEM(Name, Id) {kMetaId##Name, true, 0, 0, None},
#include "kxmpmeta/metadata_items.def"
};

// A count of 0 in the list stands for a list, so the expected sort is derived from it. Namespace,
// property names and writer are not compared; a change to those passes the build unnoticed.
constexpr bool RowKeepsItsItem(const PropertyRow& row, const ListedItem& item) {
  if (item.reserved) return row.sort == Ignored;
  return row.sort == (item.count == 0 ? List : Single) && row.kind == item.kind && row.count == item.count &&
         row.target == item.target;
}

// Each returns 0, or the first identifier that breaks the rule, which the
// compiler shows in the failed assertion.
constexpr MetadataId ItemWithoutItsOneRow() {
  for (const ListedItem& item : kListedItems) {
    // A fitting row adds 1 and a mismatched one 2, so a sum of 1 means exactly one row that fits.
    // No row gives 0, one wrong row 2, and two fitting rows also 2.
    int rows = 0;
    for (const PropertyRow& row : kRows)
      if (row.id == item.id) rows += RowKeepsItsItem(row, item) ? 1 : 2;
    if (rows != 1) return item.id;
  }
  return 0;
}

// The opposite direction to the check above: it finds a row whose identifier the public list does
// not mention.
constexpr MetadataId RowWithoutAnItem() {
  for (const PropertyRow& row : kRows) {
    bool listed = false;
    for (const ListedItem& item : kListedItems) listed = listed || item.id == row.id;
    if (!listed) return row.id;
  }
  return 0;
}

static_assert(ItemWithoutItsOneRow() == 0,
              "every item of metadata_items.def needs exactly one row of its kind, count and document; "
              "the reserved item an Ignored row");
static_assert(RowWithoutAnItem() == 0, "every row needs its item in metadata_items.def");

}  // namespace

// The span views the static table itself, so callers own nothing and may keep it.
std::span<const PropertyRow> PropertyTable() { return kRows; }

// Takes constant time: the identifier's distance from kMetaIdFirst selects a slot in kRowOf, which
// holds the row's position.
const PropertyRow* FindRow(MetadataId id) {
  // Must come before the lookup, because the array index is not checked and the identifier comes
  // straight from the caller.
  if (id < kMetaIdFirst || id > kMetaIdLast) return nullptr;
  const std::int8_t at = kRowOf[static_cast<std::size_t>(id - kMetaIdFirst)];
  // An identifier inside the range can still lack a row; its slot holds -1 and the answer is null,
  // just as outside the range.
  return at < 0 ? nullptr : &kRows[static_cast<std::size_t>(at)];
}

}  // namespace Kelmaran
