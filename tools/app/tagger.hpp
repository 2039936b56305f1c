// The work of `kxmpmeta tag` on one file, and what a worker keeps for it
// from file to file: its probe child (FFmpeg loaded once), which also reads
// each edited file back, the component library, the job's text. Each worker
// of a run makes one Tagger; a run without workers makes one for all its
// files.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/file_run.hpp"
#include "app/media_output.hpp"
#include "app/packet_merge.hpp"
#include "base/containers.hpp"
#include "base/packets.hpp"
#include "dm/standard_properties.hpp"
#include "embed/embed.hpp"
#include "encode/encode.hpp"
#include "encode/output.hpp"
#include "files/safe_replace.hpp"
#include "job/json.hpp"
#include "probe/child.hpp"

namespace kxmpmeta::cli {

/// What `kxmpmeta tag` was asked.
struct TagOptions {
  std::vector<std::string> arguments;  ///< MEDIA..., and JOB.json last
  std::string job;
  MediaOutput output;
  std::string sidecars;
  bool sidecar = false;  ///< --sidecar: the packet written as NAME.xmp beside each file, which stays as it is
  bool fastStart = false;
  bool native = false;      ///< --native: the container's own title, artist, comment and copyright written too
  bool noStandard = false;  ///< --no-dm
  bool replace = false;     ///< --replace: the packet a file holds replaced whole, not merged
  std::string from;         ///< --from: the file whose packet is laid over each file's
  RunOptions run;
};

/// Where one file's copy and sidecars go, checked before any file is touched.
struct Plan {
  std::string media;
  std::string output;    ///< the tagged copy, or empty to replace MEDIA
  std::string sidecars;  ///< the sidecars' folder, or empty
  std::string sidecar;   ///< with --sidecar, NAME.xmp beside MEDIA, or empty
};

/// The tagging of files, one after another.
class Tagger {
 public:
  /// `from` is the packet of --from, read once for the run, or none; `probes` the probe child to use (one
  /// started before the run got ready), or none for one of its own.
  Tagger(const ComponentLibrary& library, const TagOptions& options, const std::optional<std::string>& jobText,
         const std::optional<HeldPacket>& from, std::shared_ptr<ProbeChild> probes = nullptr)
      : library_(library),
        options_(options),
        jobText_(jobText),
        from_(from),
        probeChild_(probes ? std::move(probes) : std::make_shared<ProbeChild>()),
        probes_(*probeChild_),
        editor_(options.output, "tag", "tagged", FileStatus::kTagged, probes_) {
    // Both children start before the first file, so that FFmpeg loads while this process reads the job, the
    // component and the first file, and so that no descriptor of a file being tagged is copied into them.
    probes_.Start();
    StartToolkitChild();
  }

  /// Tags the file of `plan` (or, with --dry-run, does everything but write); throws to refuse or fail it,
  /// the message said of MEDIA.
  FileResult Tag(const Plan& plan, FileContext& context);

 private:
  // A new encode: its packets, the standard properties of its values, and the keys whose properties it
  // replaces in the packet beneath.
  struct Encoded {
    Packets packets;
    StandardProperties standard;
    std::vector<std::string> named;
  };

  FileResult Run(const Plan& plan, FileContext& context);
  FileResult TagSidecar(const Plan& plan, FileContext& context);
  ProbeResult Probe(const Plan& plan, FileContext& context);
  ProbeResult Received(FileContext& context, const char* step);
  std::optional<HeldPacket> Held(const Plan& plan, const ContainerRow& container) const;
  Encoded EncodeOver(job::Json probed);
  PacketsBeneath Beneath(const std::optional<HeldPacket>& held) const;
  std::vector<PacketLayer> Layers(const PacketsBeneath& beneath, Encoded& encoded) const;
  ReplaceAlong Along(FileContext& context, const std::optional<FileSeen>& seen);
  std::string MergeNoteOf(const std::optional<HeldPacket>& held, const MergeCount& count) const;
  FileResult Embed(const Plan& plan, const ContainerRow& container, const ProbeResult& probed, Encoded& encoded,
                   const std::optional<HeldPacket>& held, const std::optional<FileSeen>& seen, FileContext& context,
                   SidecarSink* sidecars);

  const ComponentLibrary& library_;
  const TagOptions& options_;
  const std::optional<std::string>& jobText_;
  const std::optional<HeldPacket>& from_;
  std::shared_ptr<ProbeChild> probeChild_;
  ProbeChild& probes_;  // before the editor, which reads the edited files with it
  MediaEditor editor_;
  StaleTemporaries stale_;  // the folders of the run, each read once for the copies stopped runs left
};

}  // namespace kxmpmeta::cli
