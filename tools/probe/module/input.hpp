// A media file opened with libavformat for probing, within bounds whatever
// it holds: read through its own descriptor (nothing in the path is taken
// for a protocol), a few MB and ten seconds at most, and no other file or
// resource it names ever opened.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "probe/module/module.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace kxmpmeta::cli::probe {

/// `p`, or std::bad_alloc when libav could not allocate it.
template <class T>
T* Allocated(T* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

/// An open media file with its streams found.
class MediaInput {
 public:
  /// Opens `path` and finds its streams, reading it through `overlay` unless it is null; throws InputError
  /// saying why the file cannot be read.
  explicit MediaInput(const std::string& path, const ProbeOverlay* overlay = nullptr);
  ~MediaInput();
  MediaInput(const MediaInput&) = delete;
  MediaInput& operator=(const MediaInput&) = delete;

  AVFormatContext& format() const { return *format_; }
  /// The bit rate the container's headers give stream `index`, as the demuxer read them before
  /// libavformat measured anything over the frames; 0 when they give none.
  std::int64_t HeaderBitRate(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < headerBitRates_.size() ? headerBitRates_[index] : 0;
  }
  /// The document type of a Matroska file ("webm"), which libavformat does not report; else empty.
  const std::string& docType() const { return docType_; }

  /// Throws std::runtime_error with the system's reason when a read of the file failed or ended before
  /// the file's end since it was opened: what libavformat made of the rest is not the file's.
  void ThrowIfReadFailed() const { source_.ThrowIfReadFailed(); }

  /// The file's state for libavformat's callbacks.
  struct Source {
    int fd = -1;
    std::int64_t size = 0;
    std::chrono::steady_clock::time_point deadline;
    int failure = 0;            // the errno value of the first read or seek that failed
    std::int64_t endedAt = -1;  // where a read found the end before the file's size
    std::int64_t position = 0;  // of the next read
    std::int64_t overlayAt = 0;
    std::string overlay;  // read in place of the file's bytes at overlayAt
    /// Puts the overlay's bytes over those of `buffer`, `size` bytes read at `at`.
    void Overlay(std::uint8_t* buffer, std::int64_t at, std::int64_t size) const;
    void ThrowIfReadFailed() const;
  };

 private:
  struct IoDeleter {
    void operator()(AVIOContext* io) const;
  };
  struct FormatDeleter {
    void operator()(AVFormatContext* fc) const { avformat_close_input(&fc); }
  };

  Source source_;
  std::string docType_;
  std::vector<std::int64_t> headerBitRates_;
  std::unique_ptr<AVIOContext, IoDeleter> io_;
  std::unique_ptr<AVFormatContext, FormatDeleter> format_;
};

}  // namespace kxmpmeta::cli::probe
