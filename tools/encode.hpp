// Loading the component's shared library and running one encode on it, as an
// encoder would: only the public interface and the library it loads.
#pragma once

#include <string>
#include <vector>

#include "job.hpp"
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

/// The places searched when no library is named: beside the program, then the install prefix's library folder.
std::vector<std::string> DefaultLibraryCandidates(const std::string& programDir);

/// The folder that holds the running program.
std::string ProgramDir();

/// The three packets of an encode, in UTF-8.
struct Packets {
  std::string file;
  std::string video;
  std::string audio;
};

/// What an encode gave: the packets, or one message for each failure the component reported.
struct EncodeResult {
  Packets packets;
  std::vector<std::string> failures;
};

/// Runs one encode of `job` on a new object from `factory` and ends the object's life.
EncodeResult RunEncode(Kelmaran::CreateXMPMetadataFn factory, const Job& job);

}  // namespace kxmpmeta::cli
