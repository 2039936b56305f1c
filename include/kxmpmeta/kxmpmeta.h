// kxmpmeta: collects the metadata of one encode and hands it back as three
// XMP packets (file, video, audio) in UTF-16.
//
// A host loads the shared library, calls CreateXMPMetadata and drives the
// object through Initialize, BeginMetadata, SetMetadata / AddCustomMetadata /
// CommitCustomMetadata, the three packet getters, Terminate and the last
// Release. This header is C++17 and depends only on the standard library.
#ifndef KXMPMETA_KXMPMETA_H
#define KXMPMETA_KXMPMETA_H

#include <cstddef>
#include <cstdint>

/// Library version; the build reads it from here, so it lives in one place.
#define KXMPMETA_VERSION_MAJOR 1
#define KXMPMETA_VERSION_MINOR 0
#define KXMPMETA_VERSION_PATCH 0
#define KXMPMETA_VERSION_STRING "1.0.0"

#if defined(KXMPMETA_BUILDING_LIBRARY)
#define KXMPMETA_EXPORT __attribute__((visibility("default")))
#else
#define KXMPMETA_EXPORT
#endif

namespace Kelmaran {

/// Result of every interface operation except AddRef and Release.
using MetaResult = std::uint32_t;

// kMetaOK, kMetaErrNullPointer, ...: one constant per row of result_codes.def.
#define KXMPMETA_RESULT(Name, Value, Meaning) inline constexpr MetaResult kMeta##Name = Value;
#include "kxmpmeta/result_codes.def"

/// Interface identifier in the common GUID layout (16 bytes).
struct KGUID {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

/// Two identifiers are equal when all 16 bytes are equal.
constexpr bool operator==(const KGUID& a, const KGUID& b) noexcept {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.data4[i] != b.data4[i]) return false;
  return true;
}
constexpr bool operator!=(const KGUID& a, const KGUID& b) noexcept { return !(a == b); }

/// {8F05151B-8B11-486A-A731-6E96A692F72B}
inline constexpr KGUID IID_IKXMPMetadata = {
    0x8F05151Bu, 0x8B11u, 0x486Au, {0xA7, 0x31, 0x6E, 0x96, 0xA6, 0x92, 0xF7, 0x2B}};
/// {32849172-11D6-4014-9F64-DAD7749C181D}
inline constexpr KGUID IID_IKUnknown = {
    0x32849172u, 0x11D6u, 0x4014u, {0x9F, 0x64, 0xDA, 0xD7, 0x74, 0x9C, 0x18, 0x1D}};

/// Type code of the value passed to SetMetadata.
using ValueKind = std::uint32_t;

/// Zero-terminated UTF-16 text; count 1.
inline constexpr ValueKind kMetaValueText = 0;
/// Array of KMetaMarker; count is the number of records (0 allowed).
inline constexpr ValueKind kMetaValueMarkers = 1;
/// Array of KMetaCaptureTimecode; count is the number of records (0 allowed).
inline constexpr ValueKind kMetaValueCaptureTimecodes = 2;
/// One KMetaTimecode; count 1.
inline constexpr ValueKind kMetaValueTimecode = 3;
/// One KMetaDate; count 1.
inline constexpr ValueKind kMetaValueDate = 4;
/// One double; count 1.
inline constexpr ValueKind kMetaValueDecimal = 5;
/// Signed 32-bit integers; count 1, or 2 for the frame size.
inline constexpr ValueKind kMetaValueInteger = 6;

/// Identifier of a metadata item, 1001 to 1081.
using MetadataId = std::int32_t;

inline constexpr MetadataId kMetaIdFirst = 1001;  ///< lowest identifier
inline constexpr MetadataId kMetaIdLast = 1081;   ///< highest identifier

// kMetaIdTitle = 1001, ...: one constant per row of metadata_items.def,
// which also says what each item is and where it is written.
#define KXMPMETA_ITEM(Name, Id, Kind, Count, Key, Sidecar, Property, Meaning, Unit) \
  inline constexpr MetadataId kMetaId##Name = Id;
#define KXMPMETA_RESERVED_ITEM(Name, Id) inline constexpr MetadataId kMetaId##Name = Id;
#include "kxmpmeta/metadata_items.def"

/// Timecode format codes (only the low 4 bits of a format word are read).
#define KXMPMETA_TIMECODE_FORMAT(Name, Code, Text, FramesPerSecond, DroppedFrames) \
  inline constexpr std::int32_t kMetaTimecode##Name = Code;
#include "kxmpmeta/timecode_formats.def"

/// Timecode record (24 bytes).
struct KMetaTimecode {
  std::int32_t format;  ///< format code in the low 4 bits
  std::int32_t unused;  ///< not read
  std::int32_t hours;
  std::int32_t minutes;
  std::int32_t seconds;
  std::int32_t frames;
};

/// Date record (16 bytes); fill it with KMetaPackDate and KMetaPackTime.
struct KMetaDate {
  std::uint32_t unused;    ///< not read
  std::uint32_t date;      ///< year bits 31-16, month 15-8, day 7-0
  std::uint32_t time;      ///< hour bits 7-0, minute 15-8, second 23-16
  std::uint32_t fraction;  ///< bits 15-0: fraction of the second in 10 µs steps
};

/// Packs year, month and day into the date word of a KMetaDate.
constexpr std::uint32_t KMetaPackDate(std::uint32_t year, std::uint32_t month, std::uint32_t day) noexcept {
  return ((year & 0xFFFFu) << 16) | ((month & 0xFFu) << 8) | (day & 0xFFu);
}
/// Packs hour, minute and second into the time word of a KMetaDate.
constexpr std::uint32_t KMetaPackTime(std::uint32_t hour, std::uint32_t minute, std::uint32_t second) noexcept {
  return (hour & 0xFFu) | ((minute & 0xFFu) << 8) | ((second & 0xFFu) << 16);
}

/// Marker record; null texts leave their field out.
struct KMetaMarker {
  const char16_t* chapter;
  const char16_t* comment;
  const char16_t* markerType;
  std::uint32_t unused;  ///< not read
  KMetaTimecode time;
};

/// Capture-timecode record; a null comment leaves its field out.
struct KMetaCaptureTimecode {
  std::uint32_t unused;  ///< not read
  const char16_t* comment;
  KMetaTimecode captureTime;
  KMetaTimecode time;
};

static_assert(sizeof(KGUID) == 16);
static_assert(sizeof(KMetaTimecode) == 24 && offsetof(KMetaTimecode, hours) == 8 &&
              offsetof(KMetaTimecode, frames) == 20);
static_assert(sizeof(KMetaDate) == 16 && offsetof(KMetaDate, date) == 4 && offsetof(KMetaDate, time) == 8 &&
              offsetof(KMetaDate, fraction) == 12);
static_assert(offsetof(KMetaMarker, comment) == sizeof(void*) &&
              offsetof(KMetaMarker, markerType) == 2 * sizeof(void*) &&
              offsetof(KMetaMarker, unused) == 3 * sizeof(void*) &&
              offsetof(KMetaMarker, time) == 3 * sizeof(void*) + 4);
static_assert(offsetof(KMetaCaptureTimecode, comment) == sizeof(void*) &&
              offsetof(KMetaCaptureTimecode, captureTime) == 2 * sizeof(void*) &&
              offsetof(KMetaCaptureTimecode, time) == 2 * sizeof(void*) + sizeof(KMetaTimecode));

/// Identity interface: query, add reference, release (slots 0 to 2).
class IKUnknown {
 public:
  /// Stores this object for IID_IKXMPMetadata or IID_IKUnknown and adds a reference.
  virtual MetaResult QueryInterface(const KGUID& iid, void** object) = 0;
  /// Adds a reference; returns the new count.
  virtual std::uint32_t AddRef() = 0;
  /// Drops a reference; returns the new count; the object is gone at 0.
  virtual std::uint32_t Release() = 0;
};

/// The metadata interface (slots 3 to 11).
class IKXMPMetadata : public IKUnknown {
 public:
  /// Starts the XMP toolkit and registers the namespaces.
  virtual MetaResult Initialize() = 0;
  /// Opens the three documents of an encode.
  virtual MetaResult BeginMetadata() = 0;
  /// Sets one item; `value` is read only during the call.
  virtual MetaResult SetMetadata(MetadataId id, ValueKind valueKind, const void* value, std::uint32_t count) = 0;
  /// Queues one free-form name/value pair (copied).
  virtual MetaResult AddCustomMetadata(const char16_t* name, const char16_t* value) = 0;
  /// Writes the queued pairs into the file document and empties the queue.
  virtual MetaResult CommitCustomMetadata() = 0;
  /// File packet: call with a null buffer for the size in units, then with a buffer of that size.
  virtual MetaResult GetFileXMP(char16_t* buffer, std::uint32_t* size) = 0;
  /// Video packet, as GetFileXMP.
  virtual MetaResult GetVideoXMP(char16_t* buffer, std::uint32_t* size) = 0;
  /// Audio packet, as GetFileXMP.
  virtual MetaResult GetAudioXMP(char16_t* buffer, std::uint32_t* size) = 0;
  /// Drops the documents and pending pairs and gives back the toolkit.
  virtual MetaResult Terminate() = 0;
};

/// Signature of the exported factory, for hosts that resolve it with dlsym.
using CreateXMPMetadataFn = MetaResult (*)(IKXMPMetadata** object);

}  // namespace Kelmaran

/// Creates one object; stores its IKXMPMetadata pointer (one reference) in *object.
extern "C" KXMPMETA_EXPORT Kelmaran::MetaResult CreateXMPMetadata(Kelmaran::IKXMPMetadata** object);

#endif  // KXMPMETA_KXMPMETA_H
