// Where the packets of an encode go, one at a time: sidecar files that
// replace an earlier set only once all three are complete, or a stream under
// one heading each.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "encode/encode.hpp"
#include "files/folders.hpp"
#include "files/sidecars.hpp"

namespace kxmpmeta::cli {

/// Writes each packet to a temporary in DIR as it comes (DIR is made with the first packet);
/// Commit replaces DIR/file.xmp, video.xmp and audio.xmp as one set (see SidecarSet), or Replace,
/// then Finish or PutBack, when the set goes with another file.
/// Without a commit nothing is changed, and a DIR this sink made is removed again.
class SidecarSink : public PacketSink {
 public:
  /// `notice` is told of what the set finds left by earlier runs (standard error when empty).
  explicit SidecarSink(std::string dir, Notice notice = {}) : dir_(std::move(dir)), notice_(std::move(notice)) {}
  ~SidecarSink() override { set_.reset(); }  // its temporaries and lock go before the folder
  SidecarSink(const SidecarSink&) = delete;
  SidecarSink& operator=(const SidecarSink&) = delete;

  void Put(std::string_view name, std::string_view utf8) override;
  /// Replaces the sidecars with the packets put, as one set.
  void Commit();
  /// Commit in its two halves, with PutBack between them (see SidecarSet).
  void Replace();
  void Finish();
  void PutBack();

 private:
  SidecarSet& Set();

  std::string dir_;
  Notice notice_;
  std::optional<FolderForRun> folder_;
  std::unique_ptr<SidecarSet> set_;
};

/// Prints each packet as it comes, under a heading line "==> file.xmp <=="; throws when the stream fails.
class StreamSink : public PacketSink {
 public:
  explicit StreamSink(std::ostream& out) : out_(out) {}
  void Put(std::string_view name, std::string_view utf8) override;

 private:
  std::ostream& out_;
  bool first_ = true;
};

}  // namespace kxmpmeta::cli
