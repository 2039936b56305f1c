/*
 * Drives the component object through its interface for the benchmark's component sides. Check
 * turns each result other than kMetaOK into an exception. Fetch reads one packet with a size call
 * and a copy call, and Encode strings a whole session together around it.
 */
#include "bench/host.hpp"

namespace Kelmaran::Bench::Host {

MetadataPtr CreateMetadata() {
  MetadataPtr object;
  Check(CreateXMPMetadata(object.Receive()), "CreateXMPMetadata");
  return object;
}

void Check(MetaResult result, const char* call) {
  if (result != kMetaOK) throw Kelmaran::Host::MetaError(call, result);
}

// The host helper's own two calls, into a buffer kept between fetches, so that a case times the getter
// and not an allocation of the packet's size.
std::uint32_t Fetch(IKXMPMetadata* object, Getter getter, Buffer& buffer, std::string* utf8) {
  namespace Detail = Kelmaran::Host::Detail;
  const std::uint32_t size = Detail::PacketSize(*object, getter, "packet size call");
  // Widened before adding one, so the largest 32-bit size cannot wrap to 0. The buffer only grows:
  // after a packet of 100 units it holds 101, and a packet of 40 then reuses it.
  if (buffer.size() < std::size_t{size} + 1) buffer.resize(std::size_t{size} + 1);
  buffer[size] = u'\0';
  Detail::CopyPacket(*object, getter, "packet copy call", size, buffer.data());
  // Reads up to the first null, so text left over from a longer packet is not included.
  if (utf8 != nullptr) *utf8 = Kelmaran::Host::ToUTF8(std::u16string_view(buffer.data()));
  return size;
}

void Encode(IKXMPMetadata* object, const EncodeInput& input, Buffer& buffer, Packets* packets) {
  Check(object->Initialize(), "Initialize");
  Check(object->BeginMetadata(), "BeginMetadata");
  for (const ItemCall& call : input.calls)
    Check(object->SetMetadata(call.id, call.kind, call.value, call.count), "SetMetadata");
  Fetch(object, &IKXMPMetadata::GetFileXMP, buffer, packets != nullptr ? &packets->file : nullptr);
  Fetch(object, &IKXMPMetadata::GetVideoXMP, buffer, packets != nullptr ? &packets->video : nullptr);
  Fetch(object, &IKXMPMetadata::GetAudioXMP, buffer, packets != nullptr ? &packets->audio : nullptr);
  Check(object->Terminate(), "Terminate");
}

// `count` must not exceed input.records.size().
void SetMarkers(IKXMPMetadata* object, const MarkerInput& input, std::size_t count) {
  Check(object->SetMetadata(kMetaIdMarkers, kMetaValueMarkers, input.records.data(), static_cast<std::uint32_t>(count)),
        "SetMetadata(markers)");
}

void SetMarkersOneByOne(IKXMPMetadata* object, const MarkerInput& input, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    Check(object->SetMetadata(kMetaIdMarkers, kMetaValueMarkers, &input.records[i], 1), "SetMetadata(marker)");
}

// names and values run in parallel. Empty input still makes the commit call.
void CommitCustomPairs(IKXMPMetadata* object, const CustomInput& input) {
  for (std::size_t i = 0; i < input.names.size(); ++i)
    Check(object->AddCustomMetadata(input.names[i].c_str(), input.values[i].c_str()), "AddCustomMetadata");
  Check(object->CommitCustomMetadata(), "CommitCustomMetadata");
}

}  // namespace Kelmaran::Bench::Host
