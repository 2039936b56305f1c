#include "bench/host.hpp"

#include <cstdio>
#include <stdexcept>

#include "kxmpmeta/host.hpp"

namespace Kelmaran::Bench::Host {

Object::Object() { Check(CreateXMPMetadata(&object_), "CreateXMPMetadata"); }

Object::~Object() {
  if (object_ != nullptr) object_->Release();
}

void Check(MetaResult result, const char* call) {
  if (result != kMetaOK) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
    throw std::runtime_error(std::string(call) + " answered " + code);
  }
}

std::uint32_t Fetch(IKXMPMetadata* object, Getter getter, Buffer& buffer, std::string* utf8) {
  const auto get = [&](char16_t* to, std::uint32_t* size) {
    switch (getter) {
      case Getter::File:
        return object->GetFileXMP(to, size);
      case Getter::Video:
        return object->GetVideoXMP(to, size);
      default:
        return object->GetAudioXMP(to, size);
    }
  };
  std::uint32_t size = 0;
  Check(get(nullptr, &size), "packet size call");
  if (buffer.size() < size) buffer.resize(size);
  Check(get(buffer.data(), &size), "packet copy call");
  if (utf8 != nullptr) *utf8 = Kelmaran::Host::ToUTF8(std::u16string(buffer.data()));
  return size;
}

void Encode(IKXMPMetadata* object, const EncodeInput& input, Buffer& buffer, Packets* packets) {
  Check(object->Initialize(), "Initialize");
  Check(object->BeginMetadata(), "BeginMetadata");
  for (const ItemCall& call : input.calls)
    Check(object->SetMetadata(call.id, call.kind, call.value, call.count), "SetMetadata");
  Fetch(object, Getter::File, buffer, packets != nullptr ? &packets->file : nullptr);
  Fetch(object, Getter::Video, buffer, packets != nullptr ? &packets->video : nullptr);
  Fetch(object, Getter::Audio, buffer, packets != nullptr ? &packets->audio : nullptr);
  Check(object->Terminate(), "Terminate");
}

void SetMarkers(IKXMPMetadata* object, const MarkerInput& input, std::size_t count) {
  Check(object->SetMetadata(kMetaIdMarkers, kMetaValueMarkers, input.records.data(), static_cast<std::uint32_t>(count)),
        "SetMetadata(markers)");
}

void SetMarkersOneByOne(IKXMPMetadata* object, const MarkerInput& input, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    Check(object->SetMetadata(kMetaIdMarkers, kMetaValueMarkers, &input.records[i], 1), "SetMetadata(marker)");
}

void CommitCustomPairs(IKXMPMetadata* object, const CustomInput& input) {
  for (std::size_t i = 0; i < input.names.size(); ++i)
    Check(object->AddCustomMetadata(input.names[i].c_str(), input.values[i].c_str()), "AddCustomMetadata");
  Check(object->CommitCustomMetadata(), "CommitCustomMetadata");
}

}  // namespace Kelmaran::Bench::Host
