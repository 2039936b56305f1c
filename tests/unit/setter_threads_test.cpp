// Several host threads on one object: the object's lock serialises their
// calls, so every value arrives and no list item mixes two threads' fields.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "unit/encode_fixture.hpp"

using namespace Kelmaran;
using namespace Kelmaran::Testing;

namespace {

// Copies each char into one UTF-16 unit, which is right for ASCII only; a multi-byte UTF-8
// character would become several wrong units.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

/// Starts `threads` threads running `body(thread)` together and waits for them.
template <class Body>
void RunTogether(int threads, Body body) {
  // Each thread counts itself in and then yields until the count reaches zero, so no body starts
  // before the last thread exists and the calls really overlap.
  std::atomic<int> waiting{threads};
  std::vector<std::thread> running;
  // t is captured by value because the loop changes it; waiting and body are captured by
  // reference.
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      body(t);
    });
  // The threads use this frame's counter and body, so they must all end before it returns.
  for (std::thread& thread : running) thread.join();
}

}  // namespace

TEST(SetMetadataThreads, everyThreadsValuesArrive) {
  Encode encode;
  // Each thread owns some rows of each document; the last round's values must stand.
  struct Row {
    MetadataId id;
    Packet document;
    Ns ns;
    const char* name;
  };
  // No document, namespace and name occur together in two threads' rows ("Compression" appears
  // once for video and once for audio), so each property has a single writer and its last value is
  // known.
  const std::vector<std::vector<Row>> rowsOf = {
      {{1001, Packet::File, Ns::DublinCore, "title"}, {1044, Packet::Video, Ns::DynVideo, "VideoType"}},
      {{1026, Packet::File, Ns::Kelmaran, "City"}, {1050, Packet::Audio, Ns::DynAudio, "Compression"}},
      {{1014, Packet::File, Ns::MediaManagement, "DocumentID"}, {1046, Packet::Video, Ns::DynVideo, "Compression"}},
      {{1054, Packet::File, Ns::Dyn, "Summary"}, {1053, Packet::Audio, Ns::DynAudio, "Format"}},
  };
  constexpr int kRounds = 200;
  // The threads only count their failures; the total is checked once they are joined.
  std::atomic<int> failures{0};
  RunTogether(static_cast<int>(rowsOf.size()), [&](int t) {
    for (int round = 0; round < kRounds; ++round)
      for (const Row& row : rowsOf[t]) {
        // Round 0 writes "title 0" and round 199 writes "title 199"; a value lost or applied out
        // of order shows as a lower number.
        const std::u16string text = Widen(std::string(row.name) + " " + std::to_string(round));
        if (encode.Set(row.id, kMetaValueText, text.c_str(), 1) != kMetaOK) ++failures;
      }
    // 1000 to 1003, so the stored bitrate tells which thread wrote it.
    const std::int32_t integer = 1000 + t;
    if (encode.Set(t % 2 == 0 ? kMetaIdVideoBitrate : kMetaIdAudioBitrate, kMetaValueInteger, &integer, 1) != kMetaOK)
      ++failures;
  });
  EXPECT_EQ(failures.load(), 0);
  // Every property must hold the text of round 199, the last one its own thread wrote.
  for (const auto& rows : rowsOf)
    for (const Row& row : rows)
      EXPECT_EQ(encode.Get(row.document, row.ns, row.name), std::string(row.name) + " " + std::to_string(kRounds - 1));
  // Threads 0 and 2 raced for the video bitrate, 1 and 3 for the audio one: one of each pair won.
  const auto video = encode.Get(Packet::Video, Ns::DynVideo, "Bitrate");
  const auto audio = encode.Get(Packet::Audio, Ns::DynAudio, "Bitrate");
  // Get's result may be empty, so a missing property is printed as "absent" when the check fails.
  EXPECT_TRUE(video == "1000" || video == "1002") << video.value_or("absent");
  EXPECT_TRUE(audio == "1001" || audio == "1003") << audio.value_or("absent");
}

TEST(SetMetadataThreads, listItemsFromSeveralThreadsStayWhole) {
  Encode encode;
  constexpr int kThreads = 4, kSingles = 40, kTriples = 10;
  const KMetaTimecode time{kMetaTimecode25, 0, 0, 0, 1, 0};
  std::atomic<int> failures{0};
  RunTogether(kThreads, [&](int t) {
    // The items point into this string, so it has to outlive the Set calls below.
    const std::u16string comment = Widen("thread " + std::to_string(t));
    // The null texts produce no fields, which is why each item is expected to have just index,
    // time and comment.
    const KMetaMarker marker{nullptr, comment.c_str(), nullptr, 0, time};
    const KMetaMarker three[3] = {marker, marker, marker};
    const KMetaCaptureTimecode capture{0, comment.c_str(), time, time};
    for (int i = 0; i < kSingles; ++i) {
      if (encode.Set(kMetaIdMarkers, kMetaValueMarkers, &marker, 1) != kMetaOK) ++failures;
      if (encode.Set(kMetaIdCaptureTimecodes, kMetaValueCaptureTimecodes, &capture, 1) != kMetaOK) ++failures;
    }
    // A list of three goes in by one call, so another thread's items must not land between them.
    for (int i = 0; i < kTriples; ++i)
      if (encode.Set(kMetaIdMarkers, kMetaValueMarkers, three, 3) != kMetaOK) ++failures;
  });
  EXPECT_EQ(failures.load(), 0);

  // 4 * (40 + 3 * 10) = 280 markers; the capture timecodes come to 4 * 40 = 160.
  constexpr int kMarkers = kThreads * (kSingles + 3 * kTriples);
  EXPECT_EQ(encode.Get(Packet::Video, Ns::Marker, "NMarkers"), std::to_string(kMarkers));
  EXPECT_EQ(encode.Get(Packet::Video, Ns::Capture, "NCapture"), std::to_string(kThreads * kSingles));
  const auto leaves = encode.Leaves(Packet::Video);
  std::map<std::string, int> perThread;
  // XMP array items are numbered from 1.
  for (int item = 1; item <= kMarkers; ++item) {
    const auto fields = FieldsOf(leaves, Ns::Marker, "MarkerInfo", item);
    // Fatal, because the lines below index the three fields.
    ASSERT_EQ(fields.size(), 3u) << "item " << item;
    EXPECT_EQ(fields[0].first, "index");
    EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"time", "0:0:1:0"}));
    EXPECT_EQ(fields[2].first, "comment");
    ++perThread[fields[2].second];
  }
  // Each thread must be found in 40 + 30 = 70 items, so none was lost or given another thread's
  // comment.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(perThread["thread " + std::to_string(t)], kSingles + 3 * kTriples);
  // A triple's items are contiguous and numbered 0, 1, 2.
  for (int item = 1; item <= kMarkers; ++item) {
    const auto fields = FieldsOf(leaves, Ns::Marker, "MarkerInfo", item);
    // Index 1 marks the middle of a triple; the items of single calls are passed over here.
    if (fields[0].second != "1") continue;
    const auto before = FieldsOf(leaves, Ns::Marker, "MarkerInfo", item - 1);
    const auto after = FieldsOf(leaves, Ns::Marker, "MarkerInfo", item + 1);
    EXPECT_EQ(before[0].second, "0");
    EXPECT_EQ(after[0].second, "2");
    // The same comment on both neighbours shows that all three items came from one thread.
    EXPECT_EQ(before[2].second, fields[2].second);
    EXPECT_EQ(after[2].second, fields[2].second);
  }
}

TEST(SetMetadataThreads, pairsAddedWhileOthersCommitAreAllWrittenOnce) {
  Encode encode;
  constexpr int kAdders = 3, kPairs = 100;
  std::atomic<int> failures{0};
  RunTogether(kAdders + 1, [&](int t) {
    // The last thread, number 3, only commits, while threads 0 to 2 add pairs.
    if (t == kAdders) {
      for (int i = 0; i < 50; ++i)
        if (encode->CommitCustomMetadata() != kMetaOK) ++failures;
      return;
    }
    for (int i = 0; i < kPairs; ++i) {
      // Names run from "0.0" to "2.99", so no two of the 300 pairs share one.
      const std::u16string name = Widen(std::to_string(t) + "." + std::to_string(i));
      if (encode->AddCustomMetadata(name.c_str(), u"v") != kMetaOK) ++failures;
    }
  });
  // Pairs added after the committing thread's last round are still waiting; this commit, made
  // after the join, writes them.
  ASSERT_EQ(encode->CommitCustomMetadata(), kMetaOK);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(encode.Get(Packet::File, Ns::Xtra, "NXtras"), std::to_string(kAdders * kPairs));
  const auto leaves = encode.Leaves(Packet::File);
  std::map<std::string, int> seen;
  for (int item = 1; item <= kAdders * kPairs; ++item) {
    const auto fields = FieldsOf(leaves, Ns::Xtra, "Xtras", item);
    ASSERT_EQ(fields.size(), 3u) << "item " << item;
    ++seen[fields[1].second];
  }
  // 300 items with 300 different names leave no room for a pair written twice or lost.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kAdders * kPairs)) << "each pair exactly once";
}
