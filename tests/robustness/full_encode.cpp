/*
 * Builds the values for a complete encode from a tag and a seed, and turns them into a list of
 * steps that can be run one by one, so a caller can tell which call went wrong. EncodeData owns
 * the values, and its items point into it. FullEncode wraps those items in closures that also
 * write the fetched packets, so both the data and the packets must outlive the steps. RunEncode
 * takes the steps in order and stops at the first unexpected answer.
 */
#include "robustness/full_encode.hpp"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "support/listed_items.hpp"

namespace Kelmaran::Robustness {

namespace {

// What each identifier takes, as the public item list gives it.
enum class Shape { Text, Date, Timecode, Ignored, Markers, Captures, Integer, FrameSize, Decimal, Format, Unhandled };

// The order of the tests matters: an identifier that is not listed has no entry to read, and a
// reserved one is ignored whatever kind it is listed with.
Shape ShapeOf(MetadataId id) {
  const Testing::ListedItem* item = Testing::FindListed(id);
  if (item == nullptr) return Shape::Unhandled;
  if (item->reserved) return Shape::Ignored;
  switch (item->kind) {
    case kMetaValueDate:
      return Shape::Date;
    case kMetaValueTimecode:
      return Shape::Timecode;
    case kMetaValueMarkers:
      return Shape::Markers;
    case kMetaValueCaptureTimecodes:
      return Shape::Captures;
    case kMetaValueDecimal:
      return Shape::Decimal;
    case kMetaValueInteger:
      // The format code takes a code with a name, the frame size two integers.
      return id == kMetaIdTimecodeFormat ? Shape::Format : item->count == 2 ? Shape::FrameSize : Shape::Integer;
    default:
      return Shape::Text;
  }
}

// Copies each byte to one UTF-16 unit, which is right for ASCII only; a multi-byte UTF-8 character
// would become several wrong units.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string Hex(MetaResult result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
  return text;
}

// Keeps each field in range for any seed: codes 5 to 14, hours and frames below 24, minutes and
// seconds below 60. Seed 100 with offset 1 gives code 6 and 5:15:34:6.
KMetaTimecode Timecode(std::uint32_t seed, std::int32_t offset) {
  return {static_cast<std::int32_t>(5 + (seed + offset) % 10), 0,
          static_cast<std::int32_t>((seed + offset) % 24),     static_cast<std::int32_t>((seed / 7 + offset) % 60),
          static_cast<std::int32_t>((seed / 3 + offset) % 60), static_cast<std::int32_t>((seed + 2 * offset) % 24)};
}

}  // namespace

// Each string has its own allocation, so the pointer returned here stays good while texts_ grows,
// for as long as this object lives.
const char16_t* EncodeData::Text(std::u16string text) {
  texts_.push_back(std::make_unique<std::u16string>(std::move(text)));
  return texts_.back()->c_str();
}

EncodeData::EncodeData(const std::string& tag, std::uint32_t seed) {
  const std::u16string t = Widen(tag);
  // Non-ASCII, a character outside the basic plane and characters that XML
  // escapes, so that every text crosses each conversion.
  const std::u16string tail = u" caf\u00e9 \u65e5\u672c \U0001F3AC <&>";

  // Sized once, before pointers to its elements are handed out below. Each date identifier takes
  // the next element, so the item list may hold at most four of them.
  dates_.resize(4);
  // Days stop at 28, so the date exists in any month, and the fraction stays within 16 bits. With
  // seed 0 the first two dates are 1 January 1990 and 2 February 1991.
  for (std::uint32_t i = 0; i < dates_.size(); ++i)
    dates_[i] = {0, KMetaPackDate(1990 + (seed + i) % 100, 1 + (seed + i) % 12, 1 + (seed + i) % 28),
                 KMetaPackTime((seed + i) % 24, (seed + 3 * i) % 60, (seed + 5 * i) % 60), (seed * 7 + i) % 65536};
  duration_ = Timecode(seed, 1);
  integers_[0] = static_cast<std::int32_t>(1000000 + seed);       // video bitrate
  integers_[1] = static_cast<std::int32_t>(8 + seed % 25);        // sample size
  integers_[2] = static_cast<std::int32_t>(96000 + seed);         // audio bitrate
  integers_[3] = static_cast<std::int32_t>(8000 + seed % 90000);  // sample rate
  frameSize_[0] = static_cast<std::int32_t>(320 + seed % 3000);
  frameSize_[1] = static_cast<std::int32_t>(240 + seed % 2000);
  // Runs from 1.00 to 120.99 in hundredths, so a text with three decimals loses nothing.
  frameRate_ = 1.0 + (seed % 12000) / 100.0;
  timecodeFormat_ = static_cast<std::int32_t>(5 + seed % 10);

  // Markers and capture timecodes in two calls each; some texts are null.
  const std::uint32_t markerCount = 2 + seed % 3;
  // One marker more than markerCount is made, for the second call. Seed 4 gives three for the
  // first call and one for the second. Marker 1 lacks both its first and its third text, marker 2
  // has all of them.
  for (std::uint32_t i = 0; i < markerCount + 1; ++i) {
    const std::u16string n = Widen(std::to_string(i));
    markers_.push_back({i % 3 == 1 ? nullptr : Text(u"chapter " + n + u" " + t + tail),
                        Text(u"comment " + n + u" " + t), i % 2 == 1 ? nullptr : Text(u"Chapter " + t), 0,
                        Timecode(seed, static_cast<std::int32_t>(i))});
  }
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::u16string n = Widen(std::to_string(i));
    captures_.push_back({0, i == 1 ? nullptr : Text(u"capture " + n + u" " + t),
                         Timecode(seed, static_cast<std::int32_t>(10 + i)),
                         Timecode(seed, static_cast<std::int32_t>(20 + i))});
  }

  std::size_t date = 0;
  // The vectors must be complete by now, since the items keep pointers to their elements. Other
  // items point at plain members, so this object must also stay where it was built.
  for (MetadataId id = kMetaIdFirst; id <= kMetaIdLast; ++id) {
    switch (ShapeOf(id)) {
      case Shape::Text:
        // The channel layout is counted by words, so it stays a layout.
        if (id == kMetaIdAudioChannels)
          items_.push_back({id, kMetaValueText, Text(seed % 2 ? u"L R C LFE Ls Rs" : u"stereo"), 1, kMetaOK});
        else
          items_.push_back({id, kMetaValueText, Text(Widen(std::to_string(id)) + u" " + t + tail), 1, kMetaOK});
        break;
      case Shape::Date:
        items_.push_back({id, kMetaValueDate, &dates_[date++], 1, kMetaOK});
        break;
      case Shape::Timecode:
        items_.push_back({id, kMetaValueTimecode, &duration_, 1, kMetaOK});
        break;
      case Shape::Ignored:
        items_.push_back({id, kMetaValueText, Text(t), 1, kMetaOK});
        break;
      case Shape::Markers:
        // The second call carries on where the first stopped, so the markers of both calls have to
        // end up in one list.
        items_.push_back({id, kMetaValueMarkers, markers_.data(), markerCount, kMetaOK});
        items_.push_back({id, kMetaValueMarkers, markers_.data() + markerCount, 1, kMetaOK});
        break;
      case Shape::Captures:
        items_.push_back({id, kMetaValueCaptureTimecodes, captures_.data(), 2, kMetaOK});
        items_.push_back({id, kMetaValueCaptureTimecodes, captures_.data() + 2, 1, kMetaOK});
        break;
      case Shape::Integer: {
        // The last choice takes any other single integer, so a newly listed one would be given the
        // sample rate's value.
        const std::int32_t* value = id == kMetaIdVideoBitrate      ? &integers_[0]
                                    : id == kMetaIdAudioSampleSize ? &integers_[1]
                                    : id == kMetaIdAudioBitrate    ? &integers_[2]
                                                                   : &integers_[3];
        items_.push_back({id, kMetaValueInteger, value, 1, kMetaOK});
        break;
      }
      case Shape::FrameSize:
        items_.push_back({id, kMetaValueInteger, frameSize_, 2, kMetaOK});
        break;
      case Shape::Decimal:
        items_.push_back({id, kMetaValueDecimal, &frameRate_, 1, kMetaOK});
        break;
      case Shape::Format:
        items_.push_back({id, kMetaValueInteger, &timecodeFormat_, 1, kMetaOK});
        break;
      case Shape::Unhandled:
        // A refusal is the right answer here, so this step counts as passed only when the call
        // answers kMetaErrInvalidArgument.
        items_.push_back({id, kMetaValueText, Text(t), 1, kMetaErrInvalidArgument});
        break;
    }
  }

  // An empty value and an empty name are both included, and FullEncode expects kMetaOK for them as
  // for the full pair.
  pairs_ = {{u"name 0 " + t + tail, u"value 0 " + t}, {u"name 1 " + t, u""}, {u"", u"value 2 " + t + tail}};
}

MetaResult FetchPacket(IKXMPMetadata& object, MetaResult (IKXMPMetadata::*getter)(char16_t*, std::uint32_t*),
                       std::u16string& packet) {
  std::uint32_t size = 0;
  if (const MetaResult result = (object.*getter)(nullptr, &size); result != kMetaOK) return result;
  if (size == 0) throw std::logic_error("the size call announced 0 units");
  // The filler is not zero, so the terminator found below must have been written by the getter.
  // The buffer has exactly the announced size, which therefore has to include that terminator.
  std::u16string buffer(size, u'\xAAAA');
  std::uint32_t again = 0;
  if (const MetaResult result = (object.*getter)(buffer.data(), &again); result != kMetaOK) return result;
  if (again != size) throw std::logic_error("the copy call announced another size");
  const auto end = buffer.find(u'\0');
  if (end == std::u16string::npos) throw std::logic_error("the copied packet has no terminator");
  buffer.resize(end);
  // Reached only when both calls agreed, so after a failure the caller's string still holds what
  // it held before.
  packet = std::move(buffer);
  return kMetaOK;
}

std::vector<Step> FullEncode(const EncodeData& data, Packets& packets) {
  std::vector<Step> steps;
  steps.push_back({Operation::Initialize, "Initialize", kMetaOK, [](IKXMPMetadata& o) { return o.Initialize(); }});
  steps.push_back(
      {Operation::BeginMetadata, "BeginMetadata", kMetaOK, [](IKXMPMetadata& o) { return o.BeginMetadata(); }});
  // The closures refer to the items and pairs instead of copying them. The values go in before the
  // commit and the getters, and Terminate comes last because the packets are read from the live
  // object.
  for (const EncodeData::Item& item : data.items())
    steps.push_back({Operation::SetMetadata, "SetMetadata " + std::to_string(item.id), item.expected,
                     [&item](IKXMPMetadata& o) { return o.SetMetadata(item.id, item.kind, item.value, item.count); }});
  for (const EncodeData::Pair& pair : data.pairs())
    steps.push_back({Operation::AddCustomMetadata, "AddCustomMetadata", kMetaOK,
                     [&pair](IKXMPMetadata& o) { return o.AddCustomMetadata(pair.name.c_str(), pair.value.c_str()); }});
  steps.push_back({Operation::CommitCustomMetadata, "CommitCustomMetadata", kMetaOK,
                   [](IKXMPMetadata& o) { return o.CommitCustomMetadata(); }});
  steps.push_back({Operation::GetPacket, "GetFileXMP", kMetaOK,
                   [&packets](IKXMPMetadata& o) { return FetchPacket(o, &IKXMPMetadata::GetFileXMP, packets.file); }});
  steps.push_back({Operation::GetPacket, "GetVideoXMP", kMetaOK, [&packets](IKXMPMetadata& o) {
                     return FetchPacket(o, &IKXMPMetadata::GetVideoXMP, packets.video);
                   }});
  steps.push_back({Operation::GetPacket, "GetAudioXMP", kMetaOK, [&packets](IKXMPMetadata& o) {
                     return FetchPacket(o, &IKXMPMetadata::GetAudioXMP, packets.audio);
                   }});
  steps.push_back({Operation::Terminate, "Terminate", kMetaOK, [](IKXMPMetadata& o) { return o.Terminate(); }});
  return steps;
}

// After a failure the remaining steps are not run, Terminate included, so ending the encode is
// then up to the caller. The failure text is optional and is left alone on success.
bool RunEncode(IKXMPMetadata& object, const std::vector<Step>& steps, std::string* failure) {
  for (const Step& step : steps) {
    MetaResult result;
    try {
      result = step.run(object);
    } catch (const std::exception& e) {
      if (failure != nullptr) *failure = step.label + " threw: " + e.what();
      return false;
    }
    // The answer is compared with what the step expects, not with kMetaOK, so an unlisted
    // identifier that is accepted fails the run too.
    if (result != step.expected) {
      if (failure != nullptr) *failure = step.label + " answered " + Hex(result) + " instead of " + Hex(step.expected);
      return false;
    }
  }
  return true;
}

}  // namespace Kelmaran::Robustness
