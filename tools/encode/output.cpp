/*
 * Passes packets on as they arrive, either into a sidecar set opened on first use or onto a stream
 * as headed text.
 */
#include "encode/output.hpp"

#include <stdexcept>
#include <utility>

namespace kxmpmeta::cli {

SidecarSet& SidecarSink::Set() {
  if (!set_) {
    // The folder comes first, since the set puts its temporaries there.
    folder_.emplace(dir_);
    set_ = std::make_unique<SidecarSet>(dir_, notice_);
  }
  return *set_;
}

void SidecarSink::Put(std::string_view name, std::string_view utf8) { Set().Add(name, utf8); }

void SidecarSink::Commit() {
  Replace();
  Finish();
}

void SidecarSink::Replace() { Set().Replace(); }

void SidecarSink::Finish() { Set().Finish(); }

void SidecarSink::PutBack() { Set().PutBack(); }

void StreamSink::Put(std::string_view name, std::string_view utf8) {
  if (!first_) out_ << '\n';
  first_ = false;
  out_ << "==> " << name << " <==\n" << utf8;
  if (!utf8.empty() && utf8.back() != '\n') out_ << '\n';
  // Flushing here makes a failed write show up at this packet.
  out_.flush();
  if (!out_) throw std::runtime_error("cannot write to standard output");
}

}  // namespace kxmpmeta::cli
