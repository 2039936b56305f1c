#include "encode/output.hpp"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

namespace kxmpmeta::cli {

void SidecarSink::Put(std::string_view name, std::string_view utf8) {
  if (!set_) {
    std::error_code ec;
    created_ = !std::filesystem::exists(dir_, ec);
    set_ = std::make_unique<SidecarSet>(dir_);
  }
  set_->Add(name, utf8);
}

void SidecarSink::Commit() {
  if (!set_) set_ = std::make_unique<SidecarSet>(dir_);
  set_->Commit();
  committed_ = true;
}

SidecarSink::~SidecarSink() {
  set_.reset();  // its temporaries and lock go first
  // Removes only an empty folder: one this run made and left nothing in.
  if (created_ && !committed_) ::rmdir(dir_.c_str());
}

void StreamSink::Put(std::string_view name, std::string_view utf8) {
  if (!first_) out_ << '\n';
  first_ = false;
  out_ << "==> " << name << " <==\n" << utf8;
  if (!utf8.empty() && utf8.back() != '\n') out_ << '\n';
  out_.flush();
  if (!out_) throw std::runtime_error("cannot write to standard output");
}

}  // namespace kxmpmeta::cli
