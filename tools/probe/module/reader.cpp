#include "probe/module/reader.hpp"

#include <algorithm>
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
#include "job/standard.hpp"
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
  Probe(const std::string& path, const ProbeOverlay* overlay) : path_(path), overlay_(overlay) {}

  ProbeResult Run() {
    input_ = std::make_unique<probe::MediaInput>(path_, overlay_);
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
    if (video != nullptr) ReadFirstFrames(*video);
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

  static double RateOf(AVRational r) { return r.num > 0 && r.den > 0 ? av_q2d(r) : 0; }

  // The video's frame rate: its nominal rate (r_frame_rate: the container's constant rate, the codec's
  // time base, or the rate every timestamp falls on), which the average (avg_frame_rate) misses where the
  // sample table is irregular: gaps, or a first frame that also covers the audio's priming in a fragmented
  // MP4. The average where the nominal rate is more than half again as high, a field rate (interlaced
  // MPEG-TS) or a clock's (timestamps in milliseconds) rather than a rate frames are shown at.
  static double NominalRate(const AVStream& st) {
    const double average = RateOf(st.avg_frame_rate), nominal = RateOf(st.r_frame_rate);
    if (nominal > 0 && (average == 0 || nominal <= average * 1.5)) return nominal;
    return average;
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
    if (onePicture_) {
      notes_.push_back(std::string(key::kFrameRate) + " and " + key::kTimecodeFormat +
                       " left out: the video is a single picture; times are counted in frames of 1/30 s");
      return;
    }
    const double nominal = NominalRate(*video);
    if (const auto code = probe::TimecodeFormatForRate(nominal, start_ && start_->dropFrame)) {
      formatCode_ = *code;
      rate_ = nominal;
      videoFormatKnown_ = true;
      Put(key::kTimecodeFormat, std::string(TimecodeFormatName(*code)));
      return;
    }
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.6g", nominal);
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

  // A stream's bit rate as its headers state it: the container's, or where every frame's header states it
  // (MPEG audio, AC-3) or the sample format fixes it (PCM), libavcodec's reading of those. Never the rate
  // libavformat measures over the frames it read (ADTS, AAC in MPEG-TS), nor one of the file's size.
  std::int64_t StatedBitRate(const AVStream& st) const {
    if (const std::int64_t header = input_->HeaderBitRate(st.index); header > 0) return header;
    static constexpr AVCodecID kRatedFrames[] = {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_AC3};
    const AVCodecID codec = st.codecpar->codec_id;
    const bool stated = av_get_bits_per_sample(codec) > 0 ||
                        std::find(std::begin(kRatedFrames), std::end(kRatedFrames), codec) != std::end(kRatedFrames);
    return stated ? st.codecpar->bit_rate : 0;
  }

  void PutBitrate(const char* key, const AVStream& st) {
    // Streams whose headers keep no bit rate give 0; it is left out rather than measured.
    if (const std::int64_t rate = StatedBitRate(st); rate > 0 && rate <= std::numeric_limits<std::int32_t>::max())
      Put(key, rate);
  }

  void Video(const AVStream& st) {
    const AVCodecParameters& par = *st.codecpar;
    PutBitrate(key::kVideoBitrate, st);
    if (par.width > 0 && par.height > 0)
      Put(key::kFrameSize, Json{{field::kWidth, par.width}, {field::kHeight, par.height}});
    if (const auto type = VideoType(st)) Put(key::kVideoType, *type);
    if (const double rate = NominalRate(st); !onePicture_ && rate > 0 && std::isfinite(rate))
      Put(key::kFrameRate, rate);
    if (const auto name = probe::CompressionName(par.codec_id, par.profile); !name.empty())
      Put(key::kVideoCompression, name);
  }

  // The job's text of a scan type: progressive, upper field first or lower field first.
  static const char* ScanType(bool interlaced, bool upperFirst) {
    return job::ScanTypes()[!interlaced ? 0 : upperFirst ? 1 : 2].videoType;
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
    if (!firstScan_) return std::nullopt;
    return ScanType(firstScan_->interlaced_frame != 0, firstScan_->top_field_first != 0);
  }

  static bool StatesFieldOrder(const AVStream& st) {
    const auto order = st.codecpar->field_order;
    return order != AV_FIELD_UNKNOWN;
  }

  struct Scan {
    int interlaced_frame;
    int top_field_first;
  };

  // A decoder of the stream's frames, or null where libavcodec has none for it.
  static std::unique_ptr<AVCodecContext, CodecDeleter> OpenDecoder(const AVStream& st) {
    const AVCodec* codec = avcodec_find_decoder(st.codecpar->codec_id);
    if (codec == nullptr) return nullptr;
    std::unique_ptr<AVCodecContext, CodecDeleter> cc(Allocated(avcodec_alloc_context3(codec)));
    if (avcodec_parameters_to_context(cc.get(), st.codecpar) < 0) return nullptr;
    cc->thread_count = 1;
    if (avcodec_open2(cc.get(), codec, nullptr) < 0) return nullptr;
    return cc;
  }

  // One pass over the first packets for what the container may not say: the first frame's scan type
  // where it gives no field order, and whether the video is a single picture where it does not count
  // its frames (an image read as a stream, a picture in Matroska): the stream ends within one packet.
  void ReadFirstFrames(const AVStream& st) {
    onePicture_ = st.nb_frames == 1;
    const bool count = st.nb_frames <= 0;
    auto decoder = StatesFieldOrder(st) ? nullptr : OpenDecoder(st);
    if (!count && decoder == nullptr) return;
    std::unique_ptr<AVPacket, PacketDeleter> packet(Allocated(av_packet_alloc()));
    std::unique_ptr<AVFrame, FrameDeleter> frame(Allocated(av_frame_alloc()));
    auto receive = [&] {
      if (avcodec_receive_frame(decoder.get(), frame.get()) == 0)
        firstScan_ = Scan{frame->interlaced_frame, frame->top_field_first};
    };
    int ours = 0;
    bool ended = false;
    for (int i = 0; i < kPacketsForOneFrame && ((count && ours < 2) || (decoder && !firstScan_)); ++i) {
      if (av_read_frame(format_, packet.get()) < 0) {
        ended = true;
        break;
      }
      if (packet->stream_index == st.index) {
        ++ours;
        if (decoder && !firstScan_ && avcodec_send_packet(decoder.get(), packet.get()) == 0) receive();
      }
      av_packet_unref(packet.get());
    }
    if (decoder && !firstScan_ && avcodec_send_packet(decoder.get(), nullptr) == 0) receive();
    if (count) onePicture_ = ended && ours <= 1;
  }

  void Audio(const AVStream& st) {
    const AVCodecParameters& par = *st.codecpar;
    if (const std::string channels = probe::ChannelDescription(par.ch_layout); !channels.empty())
      Put(key::kAudioChannels, channels);
    if (const auto name = probe::CompressionName(par.codec_id, par.profile); !name.empty())
      Put(key::kAudioCompression, name);
    if (const auto bits = probe::SampleSize(par.codec_id, par.bits_per_raw_sample)) Put(key::kAudioSampleSize, *bits);
    PutBitrate(key::kAudioBitrate, st);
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
  const ProbeOverlay* overlay_;
  std::unique_ptr<probe::MediaInput> input_;
  AVFormatContext* format_ = nullptr;
  std::map<std::string, Json> found_;
  std::vector<std::string> notes_;
  std::string startTag_;
  std::optional<probe::StartTimecode> start_;
  std::optional<Scan> firstScan_;  // the first frame's scan type, where the container gives no field order
  bool onePicture_ = false;        // the video is a single frame
  std::int32_t formatCode_ = kFallbackFormat;
  double rate_ = kFallbackRate;
  bool videoFormatKnown_ = false;
};

}  // namespace

ProbeResult ReadMediaFile(const std::string& path, const ProbeOverlay* overlay) {
  // libav's own messages would reach the user raw; its failures come back as codes.
  av_log_set_level(AV_LOG_QUIET);
  return Probe(path, overlay).Run();
}

}  // namespace kxmpmeta::cli
