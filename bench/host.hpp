// The component side of each case: the object driven through IKXMPMetadata as
// an encoder drives it. Every result is checked, so a failing call stops the
// run instead of timing nothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "bench/inputs.hpp"
#include "kxmpmeta/host.hpp"

namespace Kelmaran::Bench::Host {

/// A component object, held by the host helper's reference-holding pointer.
using Kelmaran::Host::MetadataPtr;

/// A new object from the factory; throws when the factory fails.
MetadataPtr CreateMetadata();

/// Throws Kelmaran::Host::MetaError when a call did not answer kMetaOK.
void Check(MetaResult result, const char* call);

/// The host's packet buffer, grown as the size calls ask and kept between fetches.
using Buffer = std::vector<char16_t>;

/// One of the three packet getters, &IKXMPMetadata::GetVideoXMP for one.
using Getter = Kelmaran::Host::PacketGetter;

/// Size call and copy call of one getter; returns the size the component announced.
std::uint32_t Fetch(IKXMPMetadata* object, Getter getter, Buffer& buffer, std::string* utf8 = nullptr);

/// A whole encode: Initialize, BeginMetadata, every single-value item, the three packets, Terminate.
void Encode(IKXMPMetadata* object, const EncodeInput& input, Buffer& buffer, Packets* packets = nullptr);

/// The first `count` markers in one SetMetadata call.
void SetMarkers(IKXMPMetadata* object, const MarkerInput& input, std::size_t count);

/// The first `count` markers, one SetMetadata call each.
void SetMarkersOneByOne(IKXMPMetadata* object, const MarkerInput& input, std::size_t count);

/// Every pair queued with AddCustomMetadata, then one commit.
void CommitCustomPairs(IKXMPMetadata* object, const CustomInput& input);

}  // namespace Kelmaran::Bench::Host
