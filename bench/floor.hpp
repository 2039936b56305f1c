// The toolkit floor: for each case, the exempi calls that the component makes
// for the same documents, properties, arrays and serialisations, made
// directly. Texts arrive in UTF-8, prefixes come from registration and paths
// are composed once, so what the floor costs is the toolkit's own work and
// nothing else.
#pragma once

#include <exempi/xmp.h>

#include <array>
#include <cstddef>
#include <string>

#include "bench/inputs.hpp"
#include "mapping/namespaces.hpp"

namespace Kelmaran::Bench::Floor {

/// The toolkit started and the component's namespaces registered, as Initialize leaves them.
class Toolkit {
 public:
  Toolkit();
  ~Toolkit();
  Toolkit(const Toolkit&) = delete;
  Toolkit& operator=(const Toolkit&) = delete;

  /// The prefix the toolkit gave the namespace at registration, without its colon.
  const std::string& Prefix(Ns ns) const { return prefixes_[static_cast<std::size_t>(ns)]; }

 private:
  std::array<std::string, kNamespaces.size()> prefixes_;
};

/// An empty document stamped with the version property, as BeginMetadata leaves each of its three.
XmpPtr NewDocument();

/// The marker list of one SetMetadata call of the first `count` markers.
void WriteMarkers(XmpPtr document, const Toolkit& toolkit, const MarkerInput& input, std::size_t count);

/// The custom pairs of one commit.
void WriteCustomPairs(XmpPtr document, const Toolkit& toolkit, const CustomInput& input);

/// One serialisation as a packet getter asks for it; returns the UTF-8 text's length.
std::size_t Serialize(XmpPtr document, std::string* text = nullptr);

/// How the floor writes a date.
enum class Dates {
  AsText,  ///< as the component must: made text by the toolkit on a document of its own, then set
  Direct,  ///< the fewest calls: the toolkit's date setter on the target document
};

/// A whole encode: start, registration, three documents, every property, each
/// document serialised twice (size call and copy call), release and end.
void Encode(const EncodeInput& input, Dates dates, Packets* packets = nullptr);

/// The same encode on a toolkit already started with the namespaces registered: three
/// documents, every property, each document serialised twice, release. Dates made text go
/// through `dateDocument` when given, as a thread that keeps one between encodes does;
/// otherwise through a document made and freed for this encode.
void EncodeDocuments(const EncodeInput& input, Dates dates, Packets* packets = nullptr, XmpPtr dateDocument = nullptr);

}  // namespace Kelmaran::Bench::Floor
