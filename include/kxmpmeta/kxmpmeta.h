// kxmpmeta: collects the metadata of one encode and hands it back as three
// XMP packets (file, video, audio) in UTF-16.
//
// A host loads the shared library, calls CreateXMPMetadata and drives the
// object through Initialize, BeginMetadata, SetMetadata / AddCustomMetadata /
// CommitCustomMetadata, the three packet getters, Terminate and the last
// Release. This header is C++17 and depends only on the standard library.
//
// The comments below are the API reference (`make docs` renders them with
// the lists of items, result codes and timecode formats): what each call
// returns, whether it lets an exception out, and what may run on which
// thread.
#ifndef KXMPMETA_KXMPMETA_H
#define KXMPMETA_KXMPMETA_H

/// \file
/// The interface for hosts: result codes, value kinds, item identifiers, records, the two interfaces and the factory.

#include <cstddef>
#include <cstdint>

/// Library version; the build reads it from here, so it lives in one place.
#define KXMPMETA_VERSION_MAJOR 1
#define KXMPMETA_VERSION_MINOR 0         ///< minor version
#define KXMPMETA_VERSION_PATCH 0         ///< patch version
#define KXMPMETA_VERSION_STRING "1.0.0"  ///< the three numbers as text

#if defined(KXMPMETA_BUILDING_LIBRARY)
#define KXMPMETA_EXPORT __attribute__((visibility("default")))
#else
#define KXMPMETA_EXPORT
#endif

/// The interface's types, constants and calls.
namespace Kelmaran {

/// Result of every interface operation except AddRef and Release.
///
/// Compare with kMetaOK: kMetaErrNoInterface has its top bit clear, so a
/// test of the top bit alone takes it for success.
using MetaResult = std::uint32_t;

// kMetaOK, kMetaErrNullPointer, ...: one constant per row of result_codes.def,
// listed with their values on the reference's page "Result codes".
#define KXMPMETA_RESULT(Name, Value, Meaning) inline constexpr MetaResult kMeta##Name = Value;
#include "kxmpmeta/result_codes.def"

/// Interface identifier in the common GUID layout (16 bytes).
struct KGUID {
  std::uint32_t data1;    ///< first group of 8 hex digits
  std::uint16_t data2;    ///< second group of 4
  std::uint16_t data3;    ///< third group of 4
  std::uint8_t data4[8];  ///< the last 16 hex digits, two to a byte
};

/// Two identifiers are equal when all 16 bytes are equal.
constexpr bool operator==(const KGUID& a, const KGUID& b) noexcept {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.data4[i] != b.data4[i]) return false;
  return true;
}
/// Two identifiers differ when any byte differs.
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
// which also says what each item is and where it is written; the reference's
// page "Metadata items" lists them with their kind, count and XMP property.
#define KXMPMETA_ITEM(Name, Id, Kind, Count, Key, Sidecar, Property, Meaning, Unit) \
  inline constexpr MetadataId kMetaId##Name = Id;
#define KXMPMETA_RESERVED_ITEM(Name, Id) inline constexpr MetadataId kMetaId##Name = Id;
#include "kxmpmeta/metadata_items.def"

// kMetaTimecode25 = 6, ...: timecode format codes (only the low 4 bits of a
// format word are read), listed on the reference's page "Timecode formats".
#define KXMPMETA_TIMECODE_FORMAT(Name, Code, Text, FramesPerSecond, DroppedFrames) \
  inline constexpr std::int32_t kMetaTimecode##Name = Code;
#include "kxmpmeta/timecode_formats.def"

/// Timecode record (24 bytes), written as "hours:minutes:seconds:frames", or as an empty text for the format
/// codes \ref timecode_formats names.
struct KMetaTimecode {
  std::int32_t format;   ///< format code in the low 4 bits
  std::int32_t unused;   ///< not read
  std::int32_t hours;    ///< hours
  std::int32_t minutes;  ///< minutes
  std::int32_t seconds;  ///< seconds
  std::int32_t frames;   ///< frames, counted in the format's frames per second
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
  const char16_t* chapter;     ///< chapter name, zero-terminated UTF-16, or null
  const char16_t* comment;     ///< comment, zero-terminated UTF-16, or null
  const char16_t* markerType;  ///< marker type such as "Chapter", zero-terminated UTF-16, or null
  std::uint32_t unused;        ///< not read
  KMetaTimecode time;          ///< the marker's timecode
};

/// Capture-timecode record; a null comment leaves its field out.
struct KMetaCaptureTimecode {
  std::uint32_t unused;       ///< not read
  const char16_t* comment;    ///< comment, zero-terminated UTF-16, or null
  KMetaTimecode captureTime;  ///< the capture timecode, written as the item's "capturetime"
  KMetaTimecode time;         ///< the timecode, written as the item's "time"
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
///
/// None of the three lets an exception out.
class IKUnknown {
 public:
  /// Stores this object for IID_IKXMPMetadata or IID_IKUnknown and adds a reference.
  ///
  /// \param iid     the interface asked for
  /// \param object  where the interface pointer is stored
  /// \retval kMetaOK              `*object` is this object (the same pointer for both identifiers), with a
  ///                              reference added for the caller
  /// \retval kMetaErrNoInterface  no other interface is implemented; null is stored
  /// \retval kMetaErrNullPointer  `object` is null; nothing is stored and no reference added
  /// \par Threads
  /// Any thread that holds a reference; only the reference it adds takes the object's lock.
  virtual MetaResult QueryInterface(const KGUID& iid, void** object) = 0;
  /// Adds a reference; returns the new count.
  ///
  /// \par Threads
  /// Any thread that holds a reference; the count changes under the object's lock.
  virtual std::uint32_t AddRef() = 0;
  /// Drops a reference; returns the new count; the object is gone at 0.
  ///
  /// The last Release frees the documents and queued pairs that Terminate
  /// did not, but keeps the toolkit starts of the object's Initialize calls
  /// (until the process ends): call Terminate first.
  /// \par Threads
  /// Any thread that holds a reference. The last one must not run alongside any other call on the object.
  virtual std::uint32_t Release() = 0;
};

/// The metadata interface (slots 3 to 11).
///
/// One encode runs Initialize, BeginMetadata, any number of SetMetadata,
/// AddCustomMetadata and CommitCustomMetadata calls, the three packet
/// getters (each asked for the size, then given a buffer), Terminate and the
/// last Release. A call out of that order answers as its own documentation
/// says (SetMetadata or a getter before BeginMetadata: kMetaErrWrongState).
/// After Terminate, Initialize and BeginMetadata start the object again.
///
/// \par Exceptions
/// SetMetadata, BeginMetadata, QueryInterface, AddRef, Release and the
/// factory answer every failure with a code. Initialize,
/// CommitCustomMetadata and the three getters let a toolkit failure or
/// exhausted memory out as an exception derived from std::exception, and
/// AddCustomMetadata does so when memory runs out (std::bad_alloc);
/// Terminate catches nothing either, though nothing it does can fail. An
/// exception leaves the object's lock released and the object usable.
///
/// \par Threads
/// The component starts no thread of its own. Objects are independent: any
/// call on one object may run alongside any call on another, from any
/// thread; the toolkit they share is started and ended safely from several
/// threads. On one object, every call but QueryInterface and the three
/// getters holds the object's lock (a re-entrant one) for its whole run, so
/// calls from several threads are serialised, each taking effect whole. The
/// getters take no lock: they may run alongside each other, but not
/// alongside a call that changes the object, nor may the object change
/// between a getter's size call and its copy call.
class IKXMPMetadata : public IKUnknown {
 public:
  /// Starts the XMP toolkit and registers the namespaces.
  ///
  /// Each call counts one start, which this object's Terminate gives back;
  /// the toolkit runs while any object holds a start or a document.
  /// \retval kMetaOK  whenever the call returns
  /// \exception std::exception  the toolkit could not start or refused a registration, or memory ran out;
  ///                            the registrations made before stay
  /// \par Threads
  /// Holds the object's lock; other objects may start or end the toolkit at the same time.
  virtual MetaResult Initialize() = 0;
  /// Opens the three documents of an encode.
  ///
  /// Documents of an earlier BeginMetadata are freed and replaced. It asks
  /// for three temporary names in `TMPDIR` (or /tmp) and creates no file.
  /// \retval kMetaOK                 three new documents, each holding only the version stamp
  /// \retval kMetaErrTempPath        the temporary folder is missing or not writable, or a name could not be
  ///                                 made; no document is touched
  /// \retval kMetaErrDocumentCreate  a document could not be created or stamped; those created before it
  ///                                 are in place, so the object holds no whole encode until a
  ///                                 BeginMetadata succeeds
  /// \par Exceptions
  /// None: every failure is answered with a code.
  /// \par Threads
  /// Holds the object's lock.
  virtual MetaResult BeginMetadata() = 0;
  /// Sets one item; `value` is read only during the call.
  ///
  /// \param id         the item; \ref metadata_items gives each one's kind, count and property
  /// \param valueKind  the item's value kind, one of the kMetaValue constants
  /// \param value      the value in the layout of `valueKind`; never kept
  /// \param count      1; 2 for the frame size (width, height); the number of records for a list
  /// \retval kMetaOK                  written; also for the reserved identifier and an empty list, which
  ///                                  write nothing
  /// \retval kMetaErrInvalidArgument  `value` is null (tested first), or `id` names no item
  /// \retval kMetaErrWrongState       the three documents are not open, or `valueKind` or `count` is not
  ///                                  the item's; nothing is written
  /// \retval kMetaErrException        the toolkit failed while writing (a text holding U+FFFE or U+FFFF,
  ///                                  exhausted memory); what was written before stays
  /// \par Exceptions
  /// None: every failure is answered with a code.
  /// \par Threads
  /// Holds the object's lock, so a list set from one thread is never interleaved with another's.
  virtual MetaResult SetMetadata(MetadataId id, ValueKind valueKind, const void* value, std::uint32_t count) = 0;
  /// Queues one free-form name/value pair (copied).
  ///
  /// Needs no document: pairs may be queued before BeginMetadata.
  /// Terminate drops pairs that were never committed.
  /// \param name   zero-terminated UTF-16 text
  /// \param value  zero-terminated UTF-16 text
  /// \retval kMetaOK              queued at the end
  /// \retval kMetaErrNullPointer  `name` or `value` is null; nothing is queued
  /// \exception std::bad_alloc  memory ran out; nothing is queued
  /// \par Threads
  /// Holds the object's lock.
  virtual MetaResult AddCustomMetadata(const char16_t* name, const char16_t* value) = 0;
  /// Writes the queued pairs into the file document and empties the queue.
  ///
  /// The pairs follow those of earlier commits; an empty queue writes nothing.
  /// \retval kMetaOK             written and the queue emptied
  /// \retval kMetaErrWrongState  there is no file document (before BeginMetadata, after Terminate);
  ///                             nothing is written and the pairs stay queued
  /// \exception std::exception  the toolkit failed (a text holding U+FFFE or U+FFFF) or memory ran out;
  ///                            the pairs stay queued and those written before stay in the document
  /// \par Threads
  /// Holds the object's lock.
  virtual MetaResult CommitCustomMetadata() = 0;
  /// File packet: call with a null buffer for the size in units, then with a buffer of that size.
  ///
  /// Each call serialises the document afresh, without packet wrapper, and
  /// changes nothing in the object.
  /// \param buffer  null to ask for the size; otherwise at least as many UTF-16 units as the size call
  ///                stored, which receive the packet and its terminating zero (the getter cannot know
  ///                the buffer's size, so a smaller one is overrun)
  /// \param size    receives the size in UTF-16 units, the terminating zero included, on both calls: the
  ///                UTF-8 packet's bytes plus one, which is never less than the UTF-16 text needs, so
  ///                the text copied can be shorter (find its zero)
  /// \retval kMetaOK              the size, and with a buffer the packet, are stored
  /// \retval kMetaErrNullPointer  `size` is null; nothing is written
  /// \retval kMetaErrWrongState   the document does not exist (before BeginMetadata, after Terminate or
  ///                              a failed BeginMetadata); 0 is stored as the size and the buffer is
  ///                              left untouched
  /// \exception std::exception  the toolkit failed to serialise or memory ran out; nothing is written
  /// \par Threads
  /// Takes no lock: getters may run at once on one object, but not alongside a call that changes it, and
  /// the object must not change between the size call and the copy call.
  virtual MetaResult GetFileXMP(char16_t* buffer, std::uint32_t* size) = 0;
  /// Video packet, as GetFileXMP.
  ///
  /// \param buffer  as GetFileXMP's
  /// \param size    as GetFileXMP's
  /// \return as GetFileXMP, for the video document
  /// \exception std::exception  as GetFileXMP
  /// \par Threads
  /// As GetFileXMP.
  virtual MetaResult GetVideoXMP(char16_t* buffer, std::uint32_t* size) = 0;
  /// Audio packet, as GetFileXMP.
  ///
  /// \param buffer  as GetFileXMP's
  /// \param size    as GetFileXMP's
  /// \return as GetFileXMP, for the audio document
  /// \exception std::exception  as GetFileXMP
  /// \par Threads
  /// As GetFileXMP.
  virtual MetaResult GetAudioXMP(char16_t* buffer, std::uint32_t* size) = 0;
  /// Drops the documents and pending pairs and gives back the toolkit.
  ///
  /// Gives back exactly the starts of this object's Initialize calls, so it
  /// never ends the toolkit under another object. May be called in any
  /// state and more than once.
  /// \retval kMetaOK  always
  /// \par Exceptions
  /// Catches nothing, but nothing it does can fail, so none comes out.
  /// \par Threads
  /// Holds the object's lock.
  virtual MetaResult Terminate() = 0;
};

/// Signature of the exported factory, for hosts that resolve it with dlsym.
using CreateXMPMetadataFn = MetaResult (*)(IKXMPMetadata** object);

}  // namespace Kelmaran

/// Creates one object; stores its IKXMPMetadata pointer (one reference) in *object.
///
/// \param object  the caller's variable, best set to null before the call (see kMetaErrUnexpected)
/// \retval kMetaOK              `*object` holds the new object
/// \retval kMetaErrNullPointer  `object` is null; nothing is made
/// \retval kMetaErrWrongState   the object could not be made (memory ran out) and `*object` is null
/// \retval kMetaErrUnexpected   the object could not be made and `*object` was not null; it keeps its value
/// \par Exceptions
/// None: every failure is answered with a code.
/// \par Threads
/// Any thread, at any time; each object is independent of the others.
extern "C" KXMPMETA_EXPORT Kelmaran::MetaResult CreateXMPMetadata(Kelmaran::IKXMPMetadata** object);

#endif  // KXMPMETA_KXMPMETA_H
