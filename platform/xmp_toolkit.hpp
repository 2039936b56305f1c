// The XMP toolkit as the component uses it: process-wide start and end,
// namespace registration, and one owning class per document. Failures of
// the toolkit arrive as XMP_Error.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace Kelmaran {

/// The toolkit's date record.
struct XMPDateTime {
  std::int32_t year = 0;
  std::int32_t month = 0;
  std::int32_t day = 0;
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  std::int32_t second = 0;
  std::int32_t tzSign = 0;
  std::int32_t tzHour = 0;
  std::int32_t tzMinute = 0;
  std::int32_t nanoSecond = 0;
};

/// A toolkit failure: its id and a message that the toolkit owns.
class XMP_Error : public std::exception {
 public:
  XMP_Error(std::int32_t id, const char* message) noexcept : id_(id), message_(message) {}
  std::int32_t GetID() const noexcept { return id_; }
  const char* GetErrMsg() const noexcept { return message_; }
  const char* what() const noexcept override { return message_; }

 private:
  std::int32_t id_;
  const char* message_;
};

/// Id of the failure that the tests' fault hook asks for.
inline constexpr std::int32_t kInjectedFaultId = -1000;

/// Option bits of the toolkit that the component passes.
inline constexpr std::uint32_t kXMPPropValueIsStruct = 0x100;
inline constexpr std::uint32_t kXMPPropArrayIsOrdered = 0x400;
inline constexpr std::uint32_t kXMPOmitPacketWrapper = 0x10;
/// Item index meaning "the last item" in ComposeArrayItemPath.
inline constexpr std::int32_t kXMPArrayLastItem = -1;

/// Starts the toolkit (counted; the two words are unused). Returns the toolkit's success flag.
bool InitializeToolkit(std::uint32_t options, std::uint32_t reserved);
/// Gives back one InitializeToolkit; the toolkit ends when no start and no document holds it.
void TerminateToolkit() noexcept;
/// Registers a namespace; the prefix the toolkit uses goes to `registeredPrefix` when given.
/// The caller holds a start; while nothing holds the toolkit it registers nothing and answers false.
bool RegisterNamespace(const char* uri, const char* suggestedPrefix, std::string* registeredPrefix);
/// Starts and documents held through this adapter right now (for tests).
struct ToolkitHolds {
  unsigned starts;
  unsigned documents;
  bool running;
};
ToolkitHolds CurrentToolkitHolds();

/// A registered namespace looked up once for many paths: its URI and the prefix the toolkit uses
/// (without the colon). Valid while the toolkit runs, so while any document lives.
struct XMPNamespace {
  const char* uri;
  std::string prefix;
};

/// Looks up a registered namespace while the caller holds the toolkit (a start or a document);
/// throws XMP_Error when it is not registered.
XMPNamespace ResolveNamespace(const char* uri);

/// A serialised document in the toolkit's own storage, read where it lies.
class SerializedPacket {
 public:
  SerializedPacket();
  ~SerializedPacket();
  SerializedPacket(const SerializedPacket&) = delete;
  SerializedPacket& operator=(const SerializedPacket&) = delete;
  /// The UTF-8 text, zero-terminated; valid while this object lives.
  std::string_view text() const;

 private:
  friend class TXMPMeta;
  void* string_;  // the toolkit's string
};

/// Owns one XMP document.
class TXMPMeta {
 public:
  /// Creates an empty document; throws XMP_Error on failure.
  TXMPMeta();
  ~TXMPMeta();
  TXMPMeta(const TXMPMeta&) = delete;
  TXMPMeta& operator=(const TXMPMeta&) = delete;

  void SetProperty(const char* ns, const char* name, const char* value, std::uint32_t options);
  void SetPropertyInteger(const char* ns, const char* name, std::int32_t value, std::uint32_t options);
  /// Sets a field of a structure, with the namespaces looked up beforehand, as a list writes many fields.
  void SetStructField(const XMPNamespace& ns, std::string_view structPath, const XMPNamespace& fieldNs,
                      std::string_view fieldName, const char* value, std::uint32_t options);
  /// Appends an item at the end, creating the array in the form `arrayOptions` on first use.
  void AppendArrayItem(const char* ns, const char* arrayName, std::uint32_t arrayOptions, const char* value,
                       std::uint32_t itemOptions);
  /// Number of items, found without walking the array.
  std::int32_t CountArrayItems(const char* ns, const char* arrayName);
  /// Serialises the whole document as UTF-8 RDF/XML, leaving the text in the toolkit's storage.
  void SerializeToBuffer(SerializedPacket* packet, std::uint32_t options, std::uint32_t padding, const char* newline,
                         const char* indent, std::int32_t baseIndent) const;

  static void ComposeArrayItemPath(const XMPNamespace& ns, std::string_view arrayName, std::int32_t index,
                                   std::string* path);
  static void ComposeStructFieldPath(const XMPNamespace& ns, std::string_view structPath, const XMPNamespace& fieldNs,
                                     std::string_view fieldName, std::string* path);
  /// The toolkit's XMP date text for `date`.
  static void ConvertFromDate(const XMPDateTime& date, std::string* text);

  /// The toolkit's handle, for reading a document back.
  void* Handle() const noexcept { return document_; }

 private:
  struct CountHint {
    std::string array;
    std::int32_t count;
  };
  void* document_;                // the toolkit's handle
  std::vector<CountHint> hints_;  // last count seen per array, verified before use
  std::string path_;              // storage for the paths this document composes, reused
};

}  // namespace Kelmaran
