#include "probe/module/reader.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <regex>

#include "job/job.hpp"
#include "job/keys.hpp"
#include "job/parse.hpp"
#include "job/timecodes.hpp"
#include "probe/module/forms.hpp"
#include "probe/module/input.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

namespace kxmpmeta::cli {

namespace {

using Json = nlohmann::ordered_json;
using probe::Allocated;
namespace key = job::key;
namespace field = job::field;

// Packets read at most to decode the one frame that says the scan type.
constexpr int kPacketsForOneFrame = 256;

// A timeline with no video rate of its own (audio only, or a rate no
// timecode format has) is counted in frames of 1/30 s.
constexpr std::int32_t kFallbackFormat = Kelmaran::kMetaTimecode30;
constexpr double kFallbackRate = 30.0;

struct CodecDeleter {
  void operator()(AVCodecContext* cc) const { avcodec_free_context(&cc); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

class Probe {
 public:
  explicit Probe(const std::string& path) : path_(path) {}

  ProbeResult Run() {
    input_ = std::make_unique<probe::MediaInput>(path_);
    format_ = &input_->format();
    Read();
    input_->ThrowIfReadFailed();
    const AVInputFormat* format = format_->iformat;
    const std::string container(probe::ContainerKind(format->name ? format->name : "",
                                                     Tag(format_->metadata, "major_brand"), input_->docType()));
    return {Ordered(), std::move(notes_), container, Streams()};
  }

 private:
  static std::string Tag(const AVDictionary* tags, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(tags, key, nullptr, 0);
    return entry != nullptr && entry->value != nullptr ? entry->value : "";
  }

  // A text from the file as valid UTF-8: bytes that are not become U+FFFD.
  static std::string Utf8(const std::string& text) {
    return Json::parse(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)).get<std::string>();
  }

  void Put(const char* key, Json value) { found_[key] = std::move(value); }

  void Read() {
    const AVFormatContext* fc = format_;
    const AVStream* video = nullptr;
    const AVStream* audio = nullptr;
    for (unsigned i = 0; i < fc->nb_streams; ++i) {
      const AVStream* st = fc->streams[i];
      const auto type = st->codecpar->codec_type;
      // Cover art is a picture, not the file's video.
      if (type == AVMEDIA_TYPE_VIDEO && video == nullptr && (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
        video = st;
      if (type == AVMEDIA_TYPE_AUDIO && audio == nullptr) audio = st;
    }
    Texts();
    ContainerKeys(video != nullptr, audio != nullptr);
    Timeline(video);
    Duration(video, audio);
    Marks();
    if (video != nullptr) Video(*video);
    if (audio != nullptr) Audio(*audio);
  }

  void Texts() {
    // Container tags that name what a job key holds.
    static constexpr struct {
      const char* tag;
      const char* key;
    } kTags[] = {{"title", key::kTitle},         {"artist", key::kCreator},
                 {"comment", key::kDescription}, {"description", key::kDescription},
                 {"copyright", key::kRights},    {"encoder", key::kCreatorTool}};
    for (const auto& row : kTags)
      if (const std::string value = Tag(format_->metadata, row.tag); !value.empty()) Put(row.key, Utf8(value));
    if (const std::string created = Tag(format_->metadata, "creation_time"); !created.empty()) {
      if (const auto date = probe::CreationDate(created))
        Put(key::kCreateDate, *date);
      else
        notes_.push_back("creation time " + Utf8(created) + " left out: not an ISO 8601 date and time");
    }
  }

  void ContainerKeys(bool hasVideo, bool hasAudio) {
    const AVInputFormat* format = format_->iformat;
    const auto container =
        probe::ContainerFor(format->name ? format->name : "", format->long_name ? format->long_name : "",
                            Tag(format_->metadata, "major_brand"), input_->docType());
    const std::string& mime = hasVideo ? container.videoMime : container.audioMime;
    if (!mime.empty()) Put(key::kFormat, mime);
    if (hasVideo) Put(key::kVideoFormat, container.name);
    if (hasAudio) Put(key::kAudioFormat, container.name);
  }

  static double Rate(const AVStream& st) {
    for (AVRational r : {st.avg_frame_rate, st.r_frame_rate})
      if (r.num > 0 && r.den > 0) return av_q2d(r);
    return 0;
  }

  // The start timecode: the video's, a timecode track's, or the container's.
  std::string StartTimecodeTag(const AVStream* video) const {
    if (video != nullptr)
      if (std::string tc = Tag(video->metadata, "timecode"); !tc.empty()) return tc;
    for (unsigned i = 0; i < format_->nb_streams; ++i)
      if (std::string tc = Tag(format_->streams[i]->metadata, "timecode"); !tc.empty()) return tc;
    return Tag(format_->metadata, "timecode");
  }

  // The format every time of the job is counted in: the video's rate, drop-frame
  // when the start timecode says so.
  void Timeline(const AVStream* video) {
    startTag_ = StartTimecodeTag(video);
    start_ = probe::ParseStartTimecode(startTag_);
    if (!startTag_.empty() && !start_)
      notes_.push_back("start timecode " + Utf8(startTag_) + " left out: not a timecode");
    if (video == nullptr) return;
    // The average rate, or the base rate when gaps in the timestamps pull the
    // average off it (streams joined end to end).
    for (AVRational r : {video->avg_frame_rate, video->r_frame_rate}) {
      if (r.num <= 0 || r.den <= 0) continue;
      if (const auto code = probe::TimecodeFormatForRate(av_q2d(r), start_ && start_->dropFrame)) {
        formatCode_ = *code;
        rate_ = av_q2d(r);
        videoFormatKnown_ = true;
        Put(key::kTimecodeFormat, std::string(TimecodeFormatName(*code)));
        return;
      }
    }
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.6g", Rate(*video));
    notes_.push_back(std::string(key::kTimecodeFormat) + " left out: no timecode format has the video's rate (" + rate +
                     " fps); times are counted in frames of 1/30 s");
  }

  // A job's timecode: the time counted in the timeline's format.
  Json TimecodeValue(const std::string& time) const {
    return Json{{field::kFormat, std::string(TimecodeFormatName(formatCode_))}, {field::kTime, time}};
  }

  std::optional<Json> Timecode(double seconds) const {
    if (!std::isfinite(seconds) || seconds < 0 || seconds * rate_ > 1e15) return std::nullopt;
    const auto text = probe::FramesToTimecode(std::llround(seconds * rate_), formatCode_);
    if (!text) return std::nullopt;
    return TimecodeValue(*text);
  }

  // A stream's length: its own, else the one muxers write as a tag (Matroska).
  static std::optional<double> StreamSeconds(const AVStream* st) {
    if (st == nullptr) return std::nullopt;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && st->time_base.num > 0 && st->time_base.den > 0)
      return static_cast<double>(st->duration) * av_q2d(st->time_base);
    static const std::regex kTag(R"((\d{1,9}):(\d{2}):(\d{2}(?:\.\d{1,9})?))");
    std::smatch m;
    const std::string tag = Tag(st->metadata, "DURATION");
    if (!std::regex_match(tag, m, kTag)) return std::nullopt;
    return std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]);
  }

  void Duration(const AVStream* video, const AVStream* audio) {
    std::optional<double> seconds = StreamSeconds(video);
    if (!seconds) seconds = StreamSeconds(audio);
    if (!seconds && format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
      seconds = static_cast<double>(format_->duration) / AV_TIME_BASE;
    if (!seconds) return;
    if (const auto tc = Timecode(*seconds)) Put(key::kDuration, *tc);
  }

  // Chapters become markers; the start timecode becomes the capture timecode of the first frame.
  void Marks() {
    Json markers = Json::array();
    for (unsigned i = 0; i < format_->nb_chapters; ++i) {
      const AVChapter* chapter = format_->chapters[i];
      const double start = static_cast<double>(chapter->start) * av_q2d(chapter->time_base);
      const auto time = chapter->time_base.den > 0 ? Timecode(start) : std::nullopt;
      const std::string title = Utf8(Tag(chapter->metadata, "title"));
      if (!time) {
        notes_.push_back("chapter " + std::to_string(i + 1) + " left out: its start is not a time in the file");
        continue;
      }
      Json marker{{field::kTime, *time}};
      if (!title.empty()) marker[field::kChapter] = title;
      marker[field::kType] = "Chapter";
      markers.push_back(std::move(marker));
    }
    if (!markers.empty()) Put(key::kMarkers, std::move(markers));

    if (!start_) return;
    const std::string name(TimecodeFormatName(formatCode_));
    const auto text = videoFormatKnown_ ? probe::StartTimecodeText(*start_, formatCode_) : std::nullopt;
    if (!text) {
      notes_.push_back("start timecode " + Utf8(startTag_) + " left out: " +
                       (videoFormatKnown_ ? "it does not exist in " + name : "the video has no timecode format"));
      return;
    }
    Put(key::kCaptureTimecodes,
        Json::array({Json{{field::kCaptureTime, TimecodeValue(*text)}, {field::kTime, TimecodeValue("0:0:0:0")}}}));
  }

  static void PutBitrate(std::map<std::string, Json>& found, const char* key, std::int64_t bitRate) {
    // Streams whose container keeps no bit rate give 0; it is left out rather than measured over the whole file.
    if (bitRate > 0 && bitRate <= std::numeric_limits<std::int32_t>::max()) found[key] = bitRate;
  }

  void Video(const AVStream& st) {
    const AVCodecParameters& par = *st.codecpar;
    PutBitrate(found_, key::kVideoBitrate, par.bit_rate);
    if (par.width > 0 && par.height > 0)
      Put(key::kFrameSize, Json{{field::kWidth, par.width}, {field::kHeight, par.height}});
    if (const auto type = VideoType(st)) Put(key::kVideoType, *type);
    if (const double rate = Rate(st); rate > 0 && std::isfinite(rate)) Put(key::kFrameRate, rate);
    if (const auto name = probe::CompressionName(par.codec_id, par.profile); !name.empty())
      Put(key::kVideoCompression, name);
  }

  static const char* ScanType(bool interlaced, bool upperFirst) {
    if (!interlaced) return "progressive";
    return upperFirst ? "interlaced, upper field first" : "interlaced, lower field first";
  }

  std::optional<std::string> VideoType(const AVStream& st) {
    switch (st.codecpar->field_order) {
      case AV_FIELD_PROGRESSIVE:
        return ScanType(false, false);
      case AV_FIELD_TT:
      case AV_FIELD_BT:
        return ScanType(true, true);
      case AV_FIELD_BB:
      case AV_FIELD_TB:
        return ScanType(true, false);
      default:
        break;
    }
    // The container does not say: the first frame does.
    const auto frame = FirstFrame(st);
    if (!frame) return std::nullopt;
    return ScanType(frame->interlaced_frame != 0, frame->top_field_first != 0);
  }

  struct Scan {
    int interlaced_frame;
    int top_field_first;
  };

  std::optional<Scan> FirstFrame(const AVStream& st) {
    const AVCodec* codec = avcodec_find_decoder(st.codecpar->codec_id);
    if (codec == nullptr) return std::nullopt;
    std::unique_ptr<AVCodecContext, CodecDeleter> cc(Allocated(avcodec_alloc_context3(codec)));
    if (avcodec_parameters_to_context(cc.get(), st.codecpar) < 0) return std::nullopt;
    cc->thread_count = 1;
    if (avcodec_open2(cc.get(), codec, nullptr) < 0) return std::nullopt;
    std::unique_ptr<AVPacket, PacketDeleter> packet(Allocated(av_packet_alloc()));
    std::unique_ptr<AVFrame, FrameDeleter> frame(Allocated(av_frame_alloc()));
    auto received = [&]() -> std::optional<Scan> {
      if (avcodec_receive_frame(cc.get(), frame.get()) == 0)
        return Scan{frame->interlaced_frame, frame->top_field_first};
      return std::nullopt;
    };
    for (int i = 0; i < kPacketsForOneFrame; ++i) {
      if (av_read_frame(format_, packet.get()) < 0) break;
      const bool ours = packet->stream_index == st.index;
      const bool sent = ours && avcodec_send_packet(cc.get(), packet.get()) == 0;
      av_packet_unref(packet.get());
      if (sent)
        if (auto scan = received()) return scan;
    }
    avcodec_send_packet(cc.get(), nullptr);
    return received();
  }

  void Audio(const AVStream& st) {
    const AVCodecParameters& par = *st.codecpar;
    if (const std::string channels = probe::ChannelDescription(par.ch_layout); !channels.empty())
      Put(key::kAudioChannels, channels);
    if (const auto name = probe::CompressionName(par.codec_id, par.profile); !name.empty())
      Put(key::kAudioCompression, name);
    if (const auto bits = probe::SampleSize(par.codec_id, par.bits_per_raw_sample)) Put(key::kAudioSampleSize, *bits);
    PutBitrate(found_, key::kAudioBitrate, par.bit_rate);
    if (par.sample_rate > 0) Put(key::kAudioSampleRate, par.sample_rate);
  }

  // How the headers say each stream is: what a write that changes nothing but the packet leaves as it was.
  // A duration libavformat estimated from the file's size and bit rate is none the headers say.
  Json Streams() const {
    const bool durationsGuessed = format_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    const auto number = [](std::int64_t value) { return value == AV_NOPTS_VALUE ? Json() : Json(value); };
    Json streams = Json::array();
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      const AVStream& st = *format_->streams[i];
      const AVCodecParameters& par = *st.codecpar;
      const char* type = av_get_media_type_string(par.codec_type);
      Json stream{{"type", type != nullptr ? type : "unknown"},
                  {"codec", avcodec_get_name(par.codec_id)},
                  {"profile", par.profile}};
      if (par.codec_type == AVMEDIA_TYPE_VIDEO) stream.update({{"width", par.width}, {"height", par.height}});
      if (par.codec_type == AVMEDIA_TYPE_AUDIO)
        stream.update({{"sampleRate", par.sample_rate}, {"channels", par.ch_layout.nb_channels}});
      stream["timeBase"] = std::to_string(st.time_base.num) + "/" + std::to_string(st.time_base.den);
      stream["start"] = number(st.start_time);
      stream["duration"] = durationsGuessed ? Json() : number(st.duration);
      stream["frames"] = st.nb_frames;
      streams.push_back(std::move(stream));
    }
    return streams;
  }

  // The keys found, in the job's order; any the job would refuse are left out.
  Json Ordered() {
    Json job = Json::object();
    for (const auto& key : JobKeys())
      if (auto it = found_.find(key.name); it != found_.end()) job[key.name] = it->second;
    for (const auto& problem : ParseJob(job.dump()).problems) {
      const std::string key = problem.place.substr(0, problem.place.find_first_of(".["));
      if (job.erase(key) > 0) notes_.push_back(key + " left out: " + problem.message);
    }
    return job;
  }

  std::string path_;
  std::unique_ptr<probe::MediaInput> input_;
  AVFormatContext* format_ = nullptr;
  std::map<std::string, Json> found_;
  std::vector<std::string> notes_;
  std::string startTag_;
  std::optional<probe::StartTimecode> start_;
  std::int32_t formatCode_ = kFallbackFormat;
  double rate_ = kFallbackRate;
  bool videoFormatKnown_ = false;
};

}  // namespace

ProbeResult ReadMediaFile(const std::string& path) {
  // libav's own messages would reach the user raw; its failures come back as codes.
  av_log_set_level(AV_LOG_QUIET);
  return Probe(path).Run();
}

}  // namespace kxmpmeta::cli
