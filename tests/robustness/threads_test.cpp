// Many threads at once: on objects of their own, and on one shared object.
// Run under the tsan preset as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mapping/namespaces.hpp"
#include "platform/xmp_toolkit.hpp"
#include "robustness/full_encode.hpp"
#include "robustness/sweep.hpp"
#include "support/encode.hpp"
#include "support/packets.hpp"

using namespace Kelmaran;
using namespace Kelmaran::Robustness;
using Kelmaran::Testing::Encode;
using Kelmaran::Testing::ParsedPacket;
using Kelmaran::Testing::ToUtf8;

namespace {

// The closing dot keeps one tag from being the start of another: "T1E1." is not contained in
// "T1E17.".
std::string Tag(int thread, int encode) { return "T" + std::to_string(thread) + "E" + std::to_string(encode) + "."; }
// Distinct as long as `encode` stays below 1000: thread 3, encode 17 gives 3017.
std::uint32_t Seed(int thread, int encode) { return static_cast<std::uint32_t>(thread * 1000 + encode); }

// The packets of one full encode on a fresh object, or the reason it failed.
struct Result {
  Contents contents;
  std::string failure;
};

// Failures of the factory or a step travel back as text, so the test can report them with the
// encode's tag after the threads are joined. `contents` is filled only when every step gave its
// expected answer, and the object is released either way.
Result EncodeOnce(int thread, int encode) {
  Result result;
  EncodeData data(Tag(thread, encode), Seed(thread, encode));
  Packets packets;
  const std::vector<Step> steps = FullEncode(data, packets);
  IKXMPMetadata* object = nullptr;
  if (CreateXMPMetadata(&object) != kMetaOK) {
    result.failure = "the factory failed";
    return result;
  }
  if (RunEncode(*object, steps, &result.failure)) result.contents = ContentsOf(packets);
  object->Release();
  return result;
}

// Every tag that a leaf's value carries ("T3E17." and the like).
std::set<std::string> TagsIn(const Contents& contents) {
  std::set<std::string> tags;
  for (const std::string& leaf : contents) {
    // Only the text after the first '=' is searched, so letters in the document name or path
    // cannot be taken for a tag.
    const std::string value = leaf.substr(leaf.find('=') + 1);
    for (std::size_t at = value.find('T'); at != std::string::npos; at = value.find('T', at + 1)) {
      const std::size_t e = value.find('E', at);
      const std::size_t dot = value.find('.', at);
      // The next 'E' must come before the next dot, and the dot must be near. In "T3E17." they
      // stand at 2 and 5, giving the six characters up to the dot. The longest tag used here,
      // "T15E199.", has its dot at 7, well within the limit.
      if (e != std::string::npos && dot != std::string::npos && e < dot && dot - at < 12)
        tags.insert(value.substr(at, dot - at + 1));
    }
  }
  return tags;
}

TEST(ThreadsOnTheirOwnObjects, eachEncodeHoldsExactlyItsOwnValues) {
  constexpr int kThreads = 16;
  constexpr int kEncodes = 200;

  // What each encode gives when it runs alone. A start held meanwhile spares
  // each of them starting and ending the toolkit.
  std::vector<std::vector<Contents>> alone(kThreads, std::vector<Contents>(kEncodes));
  // Paired with the TerminateToolkit after the loops. That call precedes the assertion that may
  // leave the test, so the start is given back even after a failure, and the threads begin without
  // it: their encodes start and end the toolkit among themselves.
  ASSERT_TRUE(InitializeToolkit(0, 0));
  for (int t = 0; t < kThreads && !HasFailure(); ++t)
    for (int e = 0; e < kEncodes && !HasFailure(); ++e) {
      Result result = EncodeOnce(t, e);
      EXPECT_EQ(result.failure, "") << Tag(t, e);
      // Equality with a one-element set asks for two things: the encode's own tag is present, and
      // no other is.
      EXPECT_EQ(TagsIn(result.contents), std::set<std::string>{Tag(t, e)}) << "the data must tell encodes apart";
      alone[t][e] = std::move(result.contents);
    }
  TerminateToolkit();
  ASSERT_FALSE(HasFailure());

  // The same encodes, sixteen at a time.
  std::vector<std::vector<Result>> together(kThreads, std::vector<Result>(kEncodes));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &together] {
      for (int e = 0; e < kEncodes; ++e) together[t][e] = EncodeOnce(t, e);
    });
  for (std::thread& thread : threads) thread.join();

  int differing = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int e = 0; e < kEncodes; ++e) {
      const Result& result = together[t][e];
      EXPECT_EQ(result.failure, "") << Tag(t, e);
      // Every differing encode is counted, but only the first three are described.
      if (result.contents != alone[t][e] && differing++ < 3) {
        ADD_FAILURE() << Tag(t, e) << " differs from the same encode run alone; tags found: "
                      << testing::PrintToString(TagsIn(result.contents));
      }
    }
  EXPECT_EQ(differing, 0);
  const ToolkitHolds holds = CurrentToolkitHolds();
  // Each EncodeOnce has released its object by now, so any remaining start or document was lost by
  // the concurrent starting and ending.
  EXPECT_EQ(holds.starts, 0u);
  EXPECT_EQ(holds.documents, 0u);
}

// One object that eight threads write into at once.
class SharedObject : public testing::Test {
 protected:
  static constexpr int kThreads = 8;
  static constexpr int kRounds = 50;

  // Each round of a thread: two markers in one call, one capture timecode,
  // a title, a custom pair, and every fifth round a commit.
  void Writer(int thread) {
    for (int round = 0; round < kRounds; ++round) {
      const std::u16string id = Widen(std::to_string(thread) + " " + std::to_string(round));
      // The marker and capture structures hold bare pointers into these strings, which therefore
      // have to live until the calls below return.
      const std::u16string first = u"marker " + id + u" 0", second = u"marker " + id + u" 1";
      const std::u16string capture = u"capture " + id, name = u"name " + id, value = u"value " + id;
      const std::u16string title = u"title of thread " + Widen(std::to_string(thread)) + u" in full";
      const KMetaTimecode time{kMetaTimecode25, 0, thread, round, 0, 0};
      const KMetaMarker markers[2] = {{nullptr, first.c_str(), nullptr, 0, time},
                                      {nullptr, second.c_str(), nullptr, 0, time}};
      const KMetaCaptureTimecode captures[1] = {{0, capture.c_str(), time, time}};
      Check(object_->SetMetadata(kMetaIdMarkers, kMetaValueMarkers, markers, 2));
      Check(object_->SetMetadata(kMetaIdCaptureTimecodes, kMetaValueCaptureTimecodes, captures, 1));
      Check(object_->SetMetadata(kMetaIdTitle, kMetaValueText, title.c_str(), 1));
      Check(object_->AddCustomMetadata(name.c_str(), value.c_str()));
      // Rounds 4, 9 and so on to 49 commit, ten times per thread. The queue belongs to the shared
      // object, so a commit may also write pairs that other threads have queued.
      if (round % 5 == 4) Check(object_->CommitCustomMetadata());
    }
  }

  // Called from the writer threads, so it only raises an atomic counter; the test compares that
  // with 0 after joining them.
  void Check(MetaResult result) {
    if (result != kMetaOK) failures_.fetch_add(1);
  }

  // Widens byte by byte, which is right for ASCII only.
  static std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

  // The value at "prefix:array[item]/prefix:field".
  static std::optional<std::string> Field(const ParsedPacket& packet, Ns ns, const char* array, int item,
                                          const char* field) {
    const std::string prefix = NamespacePrefix(NamespaceUri(ns));
    return packet.Get(NamespaceUri(ns),
                      prefix + ":" + array + "[" + std::to_string(item) + "]/" + prefix + ":" + field);
  }

  Encode encode_;
  // Initialised from encode_, which must stay declared above it. The pointer is borrowed, and the
  // fixture never releases it itself.
  IKXMPMetadata* object_ = encode_.get();
  std::atomic<int> failures_{0};
};

TEST_F(SharedObject, keepsEveryCallWholeAndLosesNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([this, t] { Writer(t); });
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(object_->CommitCustomMetadata(), kMetaOK);
  EXPECT_EQ(failures_.load(), 0);

  std::u16string text;
  ASSERT_EQ(FetchPacket(*object_, &IKXMPMetadata::GetVideoXMP, text), kMetaOK);
  const ParsedPacket video(ToUtf8(text));
  ASSERT_TRUE(video.ok());
  constexpr int kCalls = kThreads * kRounds;

  // Markers: the two of one call stand together, in their order; each
  // thread's calls come in its order; none is missing or doubled.
  EXPECT_EQ(video.Get(NamespaceUri(Ns::Marker), NamespacePrefix(NamespaceUri(Ns::Marker)) + ":NMarkers"),
            std::to_string(2 * kCalls));
  // A thread's entry starts at 0 when first looked up, so its first marker pair must be from round
  // 0 and each later one from the next round. Pairs of different threads may interleave freely.
  std::map<int, int> nextRound;
  // Steps by two because the items of one call must be neighbours: 1 and 2, then 3 and 4. Another
  // thread's marker in between would break the comparison of the second comment. The index counts
  // within the call, so it is 0 and 1 for every pair.
  for (int item = 1; item <= 2 * kCalls; item += 2) {
    const auto first = Field(video, Ns::Marker, "MarkerInfo", item, "comment");
    const auto second = Field(video, Ns::Marker, "MarkerInfo", item + 1, "comment");
    ASSERT_TRUE(first && second) << "item " << item;
    int thread = -1, round = -1;
    ASSERT_EQ(std::sscanf(first->c_str(), "marker %d %d 0", &thread, &round), 2) << *first;
    EXPECT_EQ(*second, "marker " + std::to_string(thread) + " " + std::to_string(round) + " 1");
    EXPECT_EQ(Field(video, Ns::Marker, "MarkerInfo", item, "index"), "0");
    EXPECT_EQ(Field(video, Ns::Marker, "MarkerInfo", item + 1, "index"), "1");
    EXPECT_EQ(round, nextRound[thread]++) << "thread " << thread;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(nextRound[t], kRounds) << "thread " << t;

  std::set<std::string> captures;
  for (int item = 1; item <= kCalls; ++item)
    if (const auto comment = Field(video, Ns::Capture, "CaptureTimecode", item, "comment")) captures.insert(*comment);
  // The set drops doubles, so 400 distinct comments in items 1 to 400 mean that each call is there
  // once. The absent item 401 shows that nothing follows them.
  EXPECT_EQ(captures.size(), static_cast<std::size_t>(kCalls));
  EXPECT_EQ(Field(video, Ns::Capture, "CaptureTimecode", kCalls + 1, "comment"), std::nullopt);

  ASSERT_EQ(FetchPacket(*object_, &IKXMPMetadata::GetFileXMP, text), kMetaOK);
  const ParsedPacket file(ToUtf8(text));
  ASSERT_TRUE(file.ok());
  // Custom pairs: each exactly once with its own value, indexed within its commit.
  std::set<std::string> names;
  int expectedIndex = 0;
  for (int item = 1; item <= kCalls; ++item) {
    const auto name = Field(file, Ns::Xtra, "Xtras", item, "name");
    const auto value = Field(file, Ns::Xtra, "Xtras", item, "value");
    const auto index = Field(file, Ns::Xtra, "Xtras", item, "index");
    ASSERT_TRUE(name && value && index) << "item " << item;
    // Cutting "value " and "name " leaves the same thread and round on both sides, such as "3 17".
    EXPECT_EQ(value->substr(6), name->substr(5)) << "a pair keeps its own value";
    // An index either continues the current commit or is 0 and opens a new one: 0, 1, 2, 0, 1
    // passes, while 0, 2 does not. The first item has to be 0.
    EXPECT_TRUE(*index == "0" || *index == std::to_string(expectedIndex)) << "item " << item << " index " << *index;
    expectedIndex = std::stoi(*index) + 1;
    names.insert(*name);
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kCalls));
  EXPECT_EQ(file.Get(NamespaceUri(Ns::Xtra), NamespacePrefix(NamespaceUri(Ns::Xtra)) + ":NXtras"),
            std::to_string(kCalls));
  // The title is one thread's text, whole.
  const auto title = file.Get(NamespaceUri(Ns::DublinCore), "dc:title[1]");
  ASSERT_TRUE(title);
  int thread = -1;
  ASSERT_EQ(std::sscanf(title->c_str(), "title of thread %d in full", &thread), 1) << *title;
  // Any thread may have written last, so the number is read from the title itself. sscanf reports
  // 1 as soon as the number is read, whatever follows, so only this comparison proves the rest of
  // the text.
  EXPECT_EQ(*title, "title of thread " + std::to_string(thread) + " in full");
}

TEST_F(SharedObject, servesTheSamePacketsToManyReadersAtOnce) {
  // Runs on the test's own thread and finishes before the readers start, so nothing changes
  // between a getter's size call and its copy call.
  Writer(0);
  ASSERT_EQ(object_->CommitCustomMetadata(), kMetaOK);
  const Contents expected = ReadContents(*object_);
  ASSERT_FALSE(expected.empty());

  // One slot per reader, sized in advance. Each of the ten reads overwrites the slot, and the last
  // one is compared.
  std::vector<Contents> seen(kThreads);
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t)
    readers.emplace_back([this, t, &seen] {
      for (int i = 0; i < 10; ++i) seen[t] = ReadContents(*object_);
    });
  for (std::thread& reader : readers) reader.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], expected) << "reader " << t;
}

}  // namespace
