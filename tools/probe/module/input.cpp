#include "probe/module/input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "base/containers.hpp"
#include "base/errors.hpp"
#include "base/regular_file.hpp"

namespace kxmpmeta::cli::probe {

namespace {

using Clock = std::chrono::steady_clock;
using Source = MediaInput::Source;

// Bounds on the work one file may cost.
constexpr std::int64_t kProbeBytes = 5'000'000;
constexpr std::int64_t kAnalyzeMicroseconds = 5'000'000;
constexpr auto kTimeLimit = std::chrono::seconds(10);
constexpr int kIoBufferSize = 64 * 1024;
// What a file whose every stream is PCM samples is read for beyond its header: see TakesPcmOnly.
constexpr std::int64_t kPcmProbeBytes = 16 * 1024;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0) return "error " + std::to_string(code);
  return text;
}

// libavformat's failures are the file's: even its "out of memory" is most
// often a size in the file larger than it allows.
[[noreturn]] void FailWith(const Source& source, const std::string& what, int code) {
  // A read of the file that failed is the system's failure, whatever libavformat made of it.
  source.ThrowIfReadFailed();
  if (code == AVERROR_EXIT) throw InputError("gave up " + what + " after " + std::to_string(kTimeLimit.count()) + " s");
  throw InputError(what + ": " + AvError(code));
}

int ReadPacket(void* opaque, std::uint8_t* buffer, int size) {
  auto* source = static_cast<Source*>(opaque);
  // The demuxers look at the context's interrupt callback between packets only, and some read on and on
  // for one packet (MP3 through gigabytes of bytes that hold no frame): the time limit holds here too.
  if (Clock::now() > source->deadline) return AVERROR_EXIT;
  for (;;) {
    const ssize_t n = ::read(source->fd, buffer, static_cast<std::size_t>(size));
    if (n > 0) {
      source->Overlay(buffer, source->position, n);
      source->position += n;
      return static_cast<int>(n);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      source->failure = errno;
      return AVERROR(errno);
    }
    // The demuxers take an error here for the end of the file too, so an end before the file's size (a file
    // cut short while it is read) is kept to be reported.
    const off_t at = ::lseek(source->fd, 0, SEEK_CUR);
    if (at < 0) source->failure = errno;
    if (at >= 0 && at < source->size) source->endedAt = at;
    return AVERROR_EOF;
  }
}

std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
  auto* source = static_cast<Source*>(opaque);
  if (whence & AVSEEK_SIZE) return source->size;
  const off_t at = ::lseek(source->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  if (at >= 0) {
    source->position = at;
    return at;
  }
  // A seek past what a file may hold is the demuxer's guess (EINVAL); any other failure is the system's.
  if (errno != EINVAL) source->failure = errno;
  return AVERROR(errno);
}

int PastDeadline(void* opaque) { return Clock::now() > static_cast<Source*>(opaque)->deadline ? 1 : 0; }

// Playlists, concatenation lists and references to other files are not
// followed: probing reads the one file it was given.
int RefuseOtherFiles(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// Formats that only name other media (playlists, manifests, scripts): what
// they describe is not in the file, and reading it means opening more.
bool IsReferenceList(std::string_view demuxer) {
  static constexpr std::string_view kLists[] = {"hls",  "dash", "concat",   "sdp",
                                                "rtsp", "imf",  "avisynth", "vapoursynth"};
  for (std::string_view list : kLists)
    if (demuxer == list) return true;
  return false;
}

// The document type of a Matroska file, which libavformat does not report.
std::string DocType(const Source& source) {
  char head[64] = {};
  ssize_t n;
  while ((n = ::pread(source.fd, head, sizeof head, 0)) < 0 && errno == EINTR) {
  }
  if (n < 0) throw std::runtime_error(std::string("cannot read the file: ") + std::strerror(errno));
  source.Overlay(reinterpret_cast<std::uint8_t*>(head), 0, n);
  return HasWebmDocType(std::string_view(head, static_cast<std::size_t>(n))) ? "webm" : "";
}

// Whether every stream of `fc` is PCM samples, which its header describes whole. libavformat reads 32 of a
// WAV's packets before it answers and tries every demuxer on them at each doubling, to find compressed audio
// labelled as PCM: most of a small WAV's probe. A few kilobytes still tell such audio from samples.
bool TakesPcmOnly(const AVFormatContext& fc) {
  for (unsigned i = 0; i < fc.nb_streams; ++i) {
    const AVCodecID id = fc.streams[i]->codecpar->codec_id;
    if (id < AV_CODEC_ID_PCM_S16LE || id >= AV_CODEC_ID_ADPCM_IMA_QT) return false;  // the PCM block of ids
  }
  return fc.nb_streams > 0;
}

struct UnopenedDeleter {
  void operator()(AVFormatContext* fc) const { avformat_free_context(fc); }
};

}  // namespace

void MediaInput::IoDeleter::operator()(AVIOContext* io) const {
  av_freep(&io->buffer);
  avio_context_free(&io);
}

MediaInput::MediaInput(const std::string& path, const ProbeOverlay* overlay) {
  if (overlay != nullptr) {
    source_.overlayAt = static_cast<std::int64_t>(overlay->at);
    source_.overlay.assign(overlay->bytes, overlay->size);
  }
  // Opening without blocking: a pipe or device is refused below, not waited on.
  source_.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (source_.fd < 0) throw InputError(std::string("cannot open: ") + std::strerror(errno));
  try {
    struct stat st {};
    if (::fstat(source_.fd, &st) != 0) throw std::runtime_error(std::string("cannot read: ") + std::strerror(errno));
    RequireRegularFile(st.st_mode);
    if (st.st_size == 0) throw InputError("the file is empty");
    source_.size = st.st_size;
    docType_ = DocType(source_);
    source_.deadline = Clock::now() + kTimeLimit;

    auto* buffer = static_cast<unsigned char*>(Allocated(av_malloc(kIoBufferSize)));
    AVIOContext* io = avio_alloc_context(buffer, kIoBufferSize, 0, &source_, ReadPacket, nullptr, Seek);
    if (io == nullptr) {
      av_free(buffer);
      throw std::bad_alloc();
    }
    io_.reset(io);

    std::unique_ptr<AVFormatContext, UnopenedDeleter> unopened(Allocated(avformat_alloc_context()));
    AVFormatContext* fc = unopened.get();
    fc->pb = io_.get();
    fc->flags |= AVFMT_FLAG_CUSTOM_IO;
    fc->probesize = kProbeBytes;
    fc->max_analyze_duration = kAnalyzeMicroseconds;
    fc->interrupt_callback = {PastDeadline, &source_};
    fc->io_open = RefuseOtherFiles;
    // Demuxers that open files of their own (concatenation lists) do it
    // through a protocol; none is allowed.
    fc->protocol_whitelist = Allocated(av_strdup("none"));
    const AVInputFormat* format = nullptr;
    if (const int rc = av_probe_input_buffer2(io_.get(), &format, "", nullptr, 0, 0); rc < 0)
      FailWith(source_, "not a media file libavformat can read", rc);
    if (IsReferenceList(format->name))
      throw InputError(std::string("a playlist or script (") + (format->long_name ? format->long_name : format->name) +
                       ") names other media rather than holding any; probe those instead");
    // On failure the context is freed, the custom reader is not.
    const int rc = avformat_open_input(&fc, nullptr, format, nullptr);
    unopened.release();
    if (rc < 0) FailWith(source_, "not a media file libavformat can read", rc);
    format_.reset(fc);
    for (unsigned i = 0; i < fc->nb_streams; ++i) headerBitRates_.push_back(fc->streams[i]->codecpar->bit_rate);
    if (TakesPcmOnly(*fc)) fc->probesize = kPcmProbeBytes;
    if (const int found = avformat_find_stream_info(fc, nullptr); found < 0)
      FailWith(source_, "cannot read the streams", found);
    // A read the time limit cut short ends the stream for the demuxer, which may then answer with what it had.
    if (PastDeadline(&source_)) FailWith(source_, "reading the streams", AVERROR_EXIT);
    source_.ThrowIfReadFailed();
  } catch (...) {
    format_.reset();
    io_.reset();
    ::close(source_.fd);
    throw;
  }
}

void MediaInput::Source::Overlay(std::uint8_t* buffer, std::int64_t at, std::int64_t size) const {
  const std::int64_t from = std::max(at, overlayAt);
  const std::int64_t to = std::min(at + size, overlayAt + static_cast<std::int64_t>(overlay.size()));
  for (std::int64_t i = from; i < to; ++i)
    buffer[i - at] = static_cast<std::uint8_t>(overlay[static_cast<std::size_t>(i - overlayAt)]);
}

void MediaInput::Source::ThrowIfReadFailed() const {
  if (failure != 0) throw std::runtime_error(std::string("cannot read the file: ") + std::strerror(failure));
  if (endedAt >= 0)
    throw std::runtime_error("cannot read the file: it ended early, at byte " + std::to_string(endedAt) + " of " +
                             std::to_string(size) + " (was it cut short meanwhile?)");
}

MediaInput::~MediaInput() {
  format_.reset();
  io_.reset();
  ::close(source_.fd);
}

}  // namespace kxmpmeta::cli::probe
