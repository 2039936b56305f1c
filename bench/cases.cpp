/*
 * Builds the benchmark suite: named factories for sides, and table rows that join a measured side
 * to a reference side by name. One family of sides drives the component object through Host; the
 * other makes the toolkit calls of Floor directly on the same inputs. A side does its setup in the
 * constructor, or in Prepare where a run needs untouched documents, so that Run holds only the
 * work to be timed. Capture repeats that work and returns the packets as text, which lets two
 * sides be compared.
 */
#include "bench/cases.hpp"

#include "bench/floor.hpp"
#include "bench/host.hpp"

namespace Kelmaran::Bench {

namespace {

// ---- the component's sides ----

class EncodeComponent final : public Side {
 public:
  explicit EncodeComponent(const EncodeInput& input) : input_(input) {}
  // Each run goes from Initialize to Terminate on the same object and begins its own documents, so
  // no Prepare is needed. Creating the object stays outside the run.
  void Run() override { Host::Encode(object_.Get(), input_, buffer_); }
  std::string Capture() override {
    Packets packets;
    Host::Encode(object_.Get(), input_, buffer_, &packets);
    // The order file, video, audio must match EncodeFloor::Capture, or equal packets would compare
    // as different.
    return packets.file + packets.video + packets.audio;
  }

 private:
  const EncodeInput& input_;
  Host::MetadataPtr object_ = Host::CreateMetadata();
  // Kept across runs: the first run grows it, and later runs find it large enough for the same
  // packets.
  Host::Buffer buffer_;
};

/// A started component whose documents are made afresh before every run.
class FreshDocuments : public Side {
 public:
  // object_ already exists here, since member initialisers run before the constructor body.
  FreshDocuments() { Host::Check(object_->Initialize(), "Initialize"); }
  // The result is not checked, because a throw out of a destructor would end the program.
  ~FreshDocuments() override { object_->Terminate(); }
  bool NeedsPrepare() const override { return true; }
  void Prepare() override { Host::Check(object_->BeginMetadata(), "BeginMetadata"); }
  // Run is virtual, so the derived class decides what goes into the documents. The getter must
  // name the document that Run writes to: video for markers, file for custom pairs.
  std::string CaptureOf(Host::Getter getter) {
    Prepare();
    Run();
    Host::Buffer buffer;
    std::string packet;
    Host::Fetch(object_.Get(), getter, buffer, &packet);
    return packet;
  }

 protected:
  Host::MetadataPtr object_ = Host::CreateMetadata();
};

// Sends the first count_ markers, either in one call or with one call per marker. The base class's
// Prepare keeps the markers of one run out of the next.
class MarkersComponent final : public FreshDocuments {
 public:
  MarkersComponent(const MarkerInput& input, std::size_t count, bool onePerCall)
      : input_(input), count_(count), onePerCall_(onePerCall) {}
  void Run() override {
    if (onePerCall_)
      Host::SetMarkersOneByOne(object_.Get(), input_, count_);
    else
      Host::SetMarkers(object_.Get(), input_, count_);
  }
  std::string Capture() override { return CaptureOf(&IKXMPMetadata::GetVideoXMP); }

 private:
  const MarkerInput& input_;
  std::size_t count_;
  bool onePerCall_;
};

// Commits all pairs of the input in each run. There is no count to pass, so the size is settled
// when the input is built.
class CustomComponent final : public FreshDocuments {
 public:
  explicit CustomComponent(const CustomInput& input) : input_(input) {}
  void Run() override { Host::CommitCustomPairs(object_.Get(), input_); }
  std::string Capture() override { return CaptureOf(&IKXMPMetadata::GetFileXMP); }

 private:
  const CustomInput& input_;
};

// Measures fetching alone: the constructor fills the documents once, and Run only reads the video
// packet with a size call and a copy call. Nothing changes the documents afterwards, so no Prepare
// is needed.
class PacketComponent final : public Side {
 public:
  PacketComponent(const MarkerInput& input, std::size_t markers) {
    Host::Check(object_->Initialize(), "Initialize");
    Host::Check(object_->BeginMetadata(), "BeginMetadata");
    Host::SetMarkers(object_.Get(), input, markers);
  }
  ~PacketComponent() override { object_->Terminate(); }
  void Run() override { Host::Fetch(object_.Get(), &IKXMPMetadata::GetVideoXMP, buffer_); }
  std::string Capture() override {
    std::string packet;
    Host::Fetch(object_.Get(), &IKXMPMetadata::GetVideoXMP, buffer_, &packet);
    return packet;
  }

 private:
  Host::MetadataPtr object_ = Host::CreateMetadata();
  Host::Buffer buffer_;
};

// ---- the floor's sides ----

class EncodeFloor final : public Side {
 public:
  // There is no Toolkit member, because Floor::Encode starts and ends the toolkit itself as part
  // of the work.
  EncodeFloor(const EncodeInput& input, Floor::Dates dates) : input_(input), dates_(dates) {}
  void Run() override { Floor::Encode(input_, dates_); }
  std::string Capture() override {
    Packets packets;
    Floor::Encode(input_, dates_, &packets);
    return packets.file + packets.video + packets.audio;
  }

 private:
  const EncodeInput& input_;
  Floor::Dates dates_;
};

/// The started toolkit and one document, made afresh before every run.
class FloorDocument : public Side {
 public:
  // This body runs before toolkit_ is destroyed, so the document is freed while the toolkit is
  // still started.
  ~FloorDocument() override { Drop(); }
  bool NeedsPrepare() const override { return true; }
  void Prepare() override {
    // As in BeginMetadata, the new document exists before the old one goes.
    XmpPtr fresh = Floor::NewDocument();
    // If NewDocument throws, this is not reached: document_ still holds the old document and the
    // destructor frees it.
    Drop();
    document_ = fresh;
  }
  // Prepare has to come first: document_ is null until then, and a second Run on the same document
  // would append its items again.
  std::string Capture() override {
    Prepare();
    Run();
    std::string packet;
    Floor::Serialize(document_, &packet);
    return packet;
  }

 protected:
  // The null test covers the first Prepare and a side destroyed without one; the reset to null
  // prevents a second free.
  void Drop() {
    if (document_ != nullptr) xmp_free(document_);
    document_ = nullptr;
  }
  Floor::Toolkit toolkit_;
  XmpPtr document_ = nullptr;
};

// The toolkit's counterpart of MarkersComponent with one call. The one-per-call side has no floor
// and is compared with the component's own single call instead.
class MarkersFloor final : public FloorDocument {
 public:
  MarkersFloor(const MarkerInput& input, std::size_t count) : input_(input), count_(count) {}
  void Run() override { Floor::WriteMarkers(document_, toolkit_, input_, count_); }

 private:
  const MarkerInput& input_;
  std::size_t count_;
};

class CustomFloor final : public FloorDocument {
 public:
  explicit CustomFloor(const CustomInput& input) : input_(input) {}
  void Run() override { Floor::WriteCustomPairs(document_, toolkit_, input_); }

 private:
  const CustomInput& input_;
};

class PacketFloor final : public Side {
 public:
  // toolkit_ is declared before document_, so the toolkit is started by the time NewDocument runs.
  // Swapping the two members would break this.
  PacketFloor(const MarkerInput& input, std::size_t markers) : document_(Floor::NewDocument()) {
    Floor::WriteMarkers(document_, toolkit_, input, markers);
  }
  ~PacketFloor() override { xmp_free(document_); }
  void Run() override {
    // Serialised twice, to match the size call and the copy call in PacketComponent::Run.
    Floor::Serialize(document_);
    Floor::Serialize(document_);
  }
  std::string Capture() override {
    std::string packet;
    Floor::Serialize(document_, &packet);
    return packet;
  }

 private:
  Floor::Toolkit toolkit_;
  XmpPtr document_;
};

// Base "markers_one_call", size 1000 and side "floor" give "markers_one_call/1000/floor". The size
// keeps the large marker sides apart from the others as long as the sizes differ.
std::string Name(const char* base, std::size_t size, const char* side) {
  return std::string(base) + "/" + std::to_string(size) + "/" + side;
}

}  // namespace

// Cases refer to sides by the strings composed here, so one side can serve several cases: markersC
// is measured in one and is the reference in two. The marker input must hold at least as many
// markers as the largest of the three marker sizes. The custom input must be built with
// s.customPairs pairs, because here that size only goes into names and labels.
Suite MakeSuite(const Sizes& s, const Inputs& in) {
  const std::string encodeC = "encode/component", encodeF = "encode/floor";
  const std::string encodeDirectF = "encode/floor_dates_direct";
  const std::string markersC = Name("markers_one_call", s.markers, "component");
  const std::string markersF = Name("markers_one_call", s.markers, "floor");
  const std::string onePerCallC = Name("markers_one_per_call", s.markers, "component");
  const std::string largeC = Name("markers_one_call", s.markersLarge, "component");
  const std::string largeF = Name("markers_one_call", s.markersLarge, "floor");
  const std::string packetC = Name("packet_of_markers", s.packetMarkers, "component");
  const std::string packetF = Name("packet_of_markers", s.packetMarkers, "floor");
  const std::string customC = Name("custom_pairs", s.customPairs, "component");
  const std::string customF = Name("custom_pairs", s.customPairs, "floor");

  // The makers capture sizes by value and inputs by reference.
  const auto sized = [](std::string name, auto make) { return SideEntry{std::move(name), make}; };
  // Capturing this reference by reference binds the lambdas to in.markers itself, so they stay
  // valid after MakeSuite returns.
  const MarkerInput& markers = in.markers;
  Suite suite;
  suite.sides = {
      sized(encodeC, [&in] { return std::unique_ptr<Side>(new EncodeComponent(in.encode)); }),
      sized(encodeF, [&in] { return std::unique_ptr<Side>(new EncodeFloor(in.encode, Floor::Dates::AsText)); }),
      sized(encodeDirectF, [&in] { return std::unique_ptr<Side>(new EncodeFloor(in.encode, Floor::Dates::Direct)); }),
      sized(markersC,
            [&markers, n = s.markers] { return std::unique_ptr<Side>(new MarkersComponent(markers, n, false)); }),
      sized(markersF, [&markers, n = s.markers] { return std::unique_ptr<Side>(new MarkersFloor(markers, n)); }),
      sized(onePerCallC,
            [&markers, n = s.markers] { return std::unique_ptr<Side>(new MarkersComponent(markers, n, true)); }),
      sized(largeC,
            [&markers, n = s.markersLarge] { return std::unique_ptr<Side>(new MarkersComponent(markers, n, false)); }),
      sized(largeF, [&markers, n = s.markersLarge] { return std::unique_ptr<Side>(new MarkersFloor(markers, n)); }),
      sized(packetC,
            [&markers, n = s.packetMarkers] { return std::unique_ptr<Side>(new PacketComponent(markers, n)); }),
      sized(packetF, [&markers, n = s.packetMarkers] { return std::unique_ptr<Side>(new PacketFloor(markers, n)); }),
      sized(customC, [&in] { return std::unique_ptr<Side>(new CustomComponent(in.custom)); }),
      sized(customF, [&in] { return std::unique_ptr<Side>(new CustomFloor(in.custom)); }),
  };

  const std::string m = std::to_string(s.markers);
  const std::string large = std::to_string(s.markersLarge);
  // Allows time in proportion to the list size, plus a tenth: with 1000 and 10000 markers the
  // target is 1.1 * 10000 / 1000 = 11. s.markers must not be zero.
  const double linear = 1.1 * static_cast<double>(s.markersLarge) / static_cast<double>(s.markers);
  const std::string calls = "the same toolkit calls";
  // A target of 1.10 lets the measured side take a tenth longer than its reference. The two linear
  // rows pair lists of different lengths, so their packets cannot be the same.
  suite.cases = {
      {"encode", "full encode, Initialize to Terminate", encodeC, calls, encodeF, 1.10, true},
      {"encode/dates_direct", "  the same encode", encodeC, "fewest calls: dates direct", encodeDirectF, 0, true},
      {"markers_one_call/" + m, m + " markers in one call", markersC, calls, markersF, 1.10, true},
      {"markers_one_per_call/" + m, m + " calls of one marker", onePerCallC, m + " markers in one call", markersC, 1.5,
       false},
      {"markers_linear/" + large, large + " markers in one call", largeC, m + " markers in one call", markersC, linear,
       false},
      {"markers_linear/" + large + "/toolkit", "  the toolkit alone, the same", largeF, m + " markers, toolkit alone",
       markersF, 0, false},
      {"packet/" + std::to_string(s.packetMarkers), "packet fetch, size and copy call", packetC, "two serialisations",
       packetF, 1.15, true},
      {"custom_pairs/" + std::to_string(s.customPairs), std::to_string(s.customPairs) + " custom pairs committed",
       customC, calls, customF, 1.10, true},
  };
  return suite;
}

}  // namespace Kelmaran::Bench
