#include "encode/output.hpp"

#include <stdexcept>
#include <utility>

namespace kxmpmeta::cli {

void SidecarSink::Put(std::string_view name, std::string_view utf8) {
  Open();
  set_->Add(name, utf8);
}

void SidecarSink::Commit() {
  Open();
  set_->Commit();
}

void SidecarSink::Open() {
  if (set_) return;
  folder_.emplace(dir_);
  set_ = std::make_unique<SidecarSet>(dir_);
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
