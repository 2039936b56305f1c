// Loading the component's shared library and running one encode on it, as an
// encoder would: only the public interface and the library it loads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/packets.hpp"
#include "job/job.hpp"
#include "kxmpmeta/kxmpmeta.h"

namespace kxmpmeta::cli {

/// The component's shared library, open while this object lives.
class ComponentLibrary {
 public:
  /// Opens the library at `path` and resolves its factory; throws std::runtime_error with a clear message.
  explicit ComponentLibrary(const std::string& path);
  ~ComponentLibrary();
  ComponentLibrary(const ComponentLibrary&) = delete;
  ComponentLibrary& operator=(const ComponentLibrary&) = delete;

  const std::string& path() const { return path_; }
  Kelmaran::CreateXMPMetadataFn factory() const { return factory_; }

 private:
  std::string path_;
  void* handle_ = nullptr;
  Kelmaran::CreateXMPMetadataFn factory_ = nullptr;
};

/// Opens the library `named` by --library, or, when that is empty, the first found of DefaultLibraryCandidates.
std::unique_ptr<ComponentLibrary> LoadComponentLibrary(const std::string& named);

/// Takes the packets of an encode one at a time, in UTF-8, in the order file, video, audio.
class PacketSink {
 public:
  virtual ~PacketSink() = default;
  /// One packet under its sidecar name (see kPacketSlots); may throw.
  virtual void Put(std::string_view name, std::string_view utf8) = 0;
};

/// Runs one encode of `job` on a new object from `factory` and ends the object's life.
/// Each value is freed once it is set, and each packet is fetched, converted and handed to
/// `sink` before the next is fetched, so at most one packet is held. Returns one message
/// for each failure the component reported; after one, no further packet reaches `sink`.
/// What `sink` throws passes through, after the object has been ended.
std::vector<std::string> RunEncode(Kelmaran::CreateXMPMetadataFn factory, Job job, PacketSink& sink);

/// What an encode gave: the packets, or one message for each failure the component reported.
struct EncodeResult {
  Packets packets;
  std::vector<std::string> failures;
};

/// RunEncode, keeping the three packets, for callers that need them together (such as a merge).
EncodeResult RunEncode(Kelmaran::CreateXMPMetadataFn factory, Job job);

}  // namespace kxmpmeta::cli
