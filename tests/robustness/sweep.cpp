/*
 * Measures an encode against itself, comparing its packets as sets of "document|path=value"
 * strings. The Sweep constructor runs the steps undisturbed and keeps the contents after each one;
 * CountPoints runs them again with the source counting; FailAt then repeats them with one point
 * armed and judges the result against the kept sets. Interface calls made while a source is armed
 * go through FaultSource::Run, which turns exceptions into an Outcome, and the source is disarmed
 * before the checks start calling the object. All runs share packets_, which the steps write into,
 * so each run overwrites the packets of the one before.
 */
#include "robustness/sweep.hpp"

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <new>
#include <thread>

#include "component/xmp_metadata.hpp"
#include "platform/xmp_toolkit.hpp"
#include "support/packets.hpp"

namespace Kelmaran::Robustness {

namespace {

using Testing::ParsedPacket;
using Testing::ToUtf8;

// The cast is unchecked, so it may be given only objects that CreateXMPMetadata made. It reaches
// the queue length and the document pointers, which the public interface does not show.
CXMPMetadata& Impl(IKXMPMetadata* object) { return *static_cast<CXMPMetadata*>(object); }

void AddLeaves(const char* document, const std::u16string& packet, Contents& contents) {
  ParsedPacket parsed(ToUtf8(packet));
  if (!parsed.ok()) {
    ADD_FAILURE() << "the " << document << " packet does not parse:\n" << ToUtf8(packet);
    contents.insert(std::string(document) + "|<does not parse>");
    return;
  }
  for (const auto& [path, value] : parsed.Leaves()) contents.insert(std::string(document) + "|" + path + "=" + value);
}

// Whether `leaf` ("doc|path=") is a node without a value yet that `contents`
// holds filled: with fields ("doc|path/..."), or, when `emptyNodes`, also
// with a value or items ("doc|path=value", "doc|path[...").
bool IsUnfilled(const Contents& contents, const std::string& leaf, bool emptyNodes) {
  if (leaf.empty() || leaf.back() != '=') return false;
  const std::string node = leaf.substr(0, leaf.size() - 1);
  // Strings sharing a prefix are neighbours in a sorted set, so the walk starts at the first one
  // and ends where the prefix does. For "video|a:b=" the node is "video|a:b": "video|a:b/a:c=1"
  // has '/' next and counts as filled, while "video|a:bc=1" has 'c' next and is passed over as
  // another node.
  for (auto it = contents.lower_bound(node); it != contents.end() && it->compare(0, node.size(), node) == 0; ++it) {
    const char next = it->size() > node.size() ? (*it)[node.size()] : '\0';
    if (next == '/' || (emptyNodes && (next == '=' || next == '['))) return true;
  }
  return false;
}

// How far a leaf without a value is tolerated: not at all, where the other side has fields below
// it, or also where the other side has a value or array items.
enum class Partial { No, Items, Nodes };

// `inner` lies within `outer`; otherwise the first few leaves that do not.
// Partially, `inner` may hold items, or any nodes, that `outer` has filled.
testing::AssertionResult Includes(const Contents& outer, const Contents& inner, Partial partial = Partial::No) {
  std::string missing;
  int shown = 0;
  for (const std::string& leaf : inner) {
    if (outer.count(leaf) != 0) continue;
    if (partial != Partial::No && IsUnfilled(outer, leaf, partial == Partial::Nodes)) continue;
    // The counter rises for every missing leaf, but only the first five are spelled out, so the
    // message gives the full number with a short list.
    if (shown++ < 5) missing += "\n  " + leaf;
  }
  if (shown == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << shown << " leaves missing:" << missing;
}

// The counts belong to the toolkit adapter and not to one object, so the callers release their
// object before asking.
testing::AssertionResult HoldsNothing() {
  const ToolkitHolds holds = CurrentToolkitHolds();
  if (holds.starts == 0 && holds.documents == 0 && !holds.running) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the adapter holds " << holds.starts << " starts and " << holds.documents
                                     << " documents; the toolkit is " << (holds.running ? "running" : "ended");
}

// Counts the points of the calls made inside one scope.
class Counted {
 public:
  explicit Counted(FaultSource& source) : source_(source) { source_.Enter(); }
  // When the call throws, this runs during unwinding, before the handler in Run is entered.
  // Copying the exception's text there is therefore outside the counted scope.
  ~Counted() { source_.Leave(); }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 private:
  FaultSource& source_;
};

}  // namespace

// After an exception `result` still has its default kMetaOK, so readers of the outcome must look
// at `thrown` before they trust the answer. The bad_alloc handler has to precede the one for
// std::exception, its base, or a failed allocation would be recorded as Other.
void FaultSource::Run(const std::function<MetaResult()>& call, Outcome& outcome) {
  outcome = Outcome{};
  try {
    Counted counted(*this);
    outcome.result = call();
  } catch (const XMP_Error& e) {
    outcome.thrown = Outcome::Thrown::XmpError;
    outcome.xmpErrorId = e.GetID();
    outcome.what = e.what();
  } catch (const std::bad_alloc& e) {
    outcome.thrown = Outcome::Thrown::BadAlloc;
    outcome.what = e.what();
  } catch (const std::exception& e) {
    outcome.thrown = Outcome::Thrown::Other;
    outcome.what = e.what();
  } catch (...) {
    outcome.thrown = Outcome::Thrown::Other;
    outcome.what = "an exception of unknown type";
  }
}

Contents ReadContents(IKXMPMetadata& object) {
  Contents contents;
  const struct {
    const char* name;
    MetaResult (IKXMPMetadata::*getter)(char16_t*, std::uint32_t*);
  } documents[] = {{"file", &IKXMPMetadata::GetFileXMP},
                   {"video", &IKXMPMetadata::GetVideoXMP},
                   {"audio", &IKXMPMetadata::GetAudioXMP}};
  for (const auto& document : documents) {
    std::u16string packet;
    const MetaResult result = FetchPacket(object, document.getter, packet);
    if (result == kMetaErrWrongState) continue;  // the document does not exist
    EXPECT_EQ(result, kMetaOK) << document.name;
    if (result == kMetaOK) AddLeaves(document.name, packet, contents);
  }
  return contents;
}

Contents ContentsOf(const Packets& packets) {
  Contents contents;
  AddLeaves("file", packets.file, contents);
  AddLeaves("video", packets.video, contents);
  AddLeaves("audio", packets.audio, contents);
  return contents;
}

bool LockIsFree(IKXMPMetadata* object) {
  // Shared with the thread because this function may return first: after a timeout the blocked
  // thread still needs a live promise. The caller must hold a reference, so that the extra AddRef
  // and Release cannot end the object.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> taken = done->get_future();
  // AddRef and Release take the lock. A thread that blocks on a lock never
  // given back is left behind: the test has failed by then.
  std::thread([object, done] {
    object->AddRef();
    object->Release();
    done->set_value();
  }).detach();
  return taken.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// With 10 points and 4 shards, shard 1 gets 1, 5 and 9; one shard numbered 0 gets every point.
// `shards` must not be 0. A variable that is unset or does not start with a number leaves `only`
// at 0, which selects all, and a number above `points` selects none.
std::vector<std::uint64_t> ShardPoints(std::uint64_t points, unsigned shard, unsigned shards) {
  std::uint64_t only = 0;
  if (const char* chosen = std::getenv("KXMPMETA_SWEEP_POINT")) only = std::strtoull(chosen, nullptr, 10);
  std::vector<std::uint64_t> mine;
  for (std::uint64_t k = 1; k <= points; ++k)
    if (k % shards == shard && (only == 0 || k == only)) mine.push_back(k);
  return mine;
}

// The steps refer to data_ and packets_, so both must stay declared before steps_ in the class.
Sweep::Sweep(FaultSource& source) : source_(source), data_("sweep", 7), steps_(FullEncode(data_, packets_)) {
  // The contents after every step of an encode where nothing fails: what a
  // failing run must keep and must not go beyond.
  IKXMPMetadata* object = nullptr;
  EXPECT_EQ(CreateXMPMetadata(&object), kMetaOK);
  if (object == nullptr) return;
  // The empty set in front shifts the indexes: step i starts from after_[i] and leaves after_[i +
  // 1].
  after_.push_back(Contents{});
  for (const Step& step : steps_) {
    EXPECT_EQ(step.run(*object), step.expected) << step.label;
    after_.push_back(ReadContents(*object));
  }
  finalContents_ = ContentsOf(packets_);
  object->Release();
  EXPECT_TRUE(HoldsNothing());
}

std::uint64_t Sweep::CountPoints() {
  pointsPerStep_.clear();
  IKXMPMetadata* object = nullptr;
  Outcome outcome;
  source_.Arm(0);
  source_.Run([&] { return CreateXMPMetadata(&object); }, outcome);
  pointsPerStep_.push_back(source_.Seen());
  if (object == nullptr) {
    source_.Disarm();
    ADD_FAILURE() << "the factory failed";
    return 0;
  }
  for (const Step& step : steps_) {
    // Differences of the running total give each step its share. Totals of 0, 12 and 30 after the
    // factory and two steps are stored as 0, 12 and 18.
    const std::uint64_t before = source_.Seen();
    source_.Run([&] { return step.run(*object); }, outcome);
    pointsPerStep_.push_back(source_.Seen() - before);
    EXPECT_EQ(outcome.thrown, Outcome::Thrown::Nothing) << step.label << ": " << outcome.what;
    EXPECT_EQ(outcome.result, step.expected) << step.label;
  }
  const std::uint64_t points = source_.Seen();
  source_.Disarm();
  object->Release();
  EXPECT_TRUE(HoldsNothing());
  return points;
}

// `k` counts from 1 across the factory and all steps. With shares of 0, 12 and 18, point 15 lies
// beyond the first step's 12 and fires in steps_[1].
void Sweep::FailAt(std::uint64_t k) {
  SCOPED_TRACE("failure point " + std::to_string(k) + " (KXMPMETA_SWEEP_POINT=" + std::to_string(k) +
               " reruns it alone)");
  IKXMPMetadata* object = nullptr;
  Outcome outcome;
  source_.Arm(k);
  source_.Run([&] { return CreateXMPMetadata(&object); }, outcome);
  if (source_.Fired()) {
    source_.Disarm();
    // The factory catches everything; the caller's variable, null before,
    // stays null and the answer says so.
    EXPECT_EQ(outcome.thrown, Outcome::Thrown::Nothing) << outcome.what;
    EXPECT_EQ(outcome.result, kMetaErrWrongState);
    EXPECT_EQ(object, nullptr);
    if (object != nullptr) object->Release();
    object = nullptr;
    ASSERT_EQ(CreateXMPMetadata(&object), kMetaOK);
  } else {
    ASSERT_EQ(outcome.result, kMetaOK);
    ASSERT_NE(object, nullptr);
    // The size of steps_ means that no step has failed yet; the loop runs only while that holds.
    std::size_t failing = steps_.size();
    std::size_t queuedBefore = 0;
    for (std::size_t i = 0; i < steps_.size() && failing == steps_.size(); ++i) {
      // Read before every step, so that when the loop stops it is the queue length from just
      // before the failing call.
      queuedBefore = Impl(object).queuedPairs();
      source_.Run([&] { return steps_[i].run(*object); }, outcome);
      if (source_.Fired()) {
        failing = i;
      } else if (outcome.thrown != Outcome::Thrown::Nothing || outcome.result != steps_[i].expected) {
        source_.Disarm();
        ADD_FAILURE() << steps_[i].label << " failed before the point: " << outcome.what << " " << outcome.result;
        break;
      }
    }
    source_.Disarm();
    if (failing == steps_.size())
      ADD_FAILURE() << "the encode ended before this point failed";
    else
      CheckAfterFailure(object, failing, outcome, queuedBefore);
    // Ends the interrupted encode so that the same object can start the following one from
    // Initialize. An object whose Initialize was the failing step must accept this too.
    EXPECT_EQ(object->Terminate(), kMetaOK);
  }
  CheckFollowingEncode(object);
  object->Release();
  EXPECT_TRUE(HoldsNothing()) << "a toolkit start or document is still held";
}

void Sweep::CheckAfterFailure(IKXMPMetadata* object, std::size_t failing, const Outcome& outcome,
                              std::size_t queuedBefore) {
  const Step& step = steps_[failing];
  SCOPED_TRACE("it fails in " + step.label);
  EXPECT_TRUE(source_.Documented(step.operation, outcome));
  if (step.operation == Operation::AddCustomMetadata || step.operation == Operation::CommitCustomMetadata) {
    EXPECT_EQ(Impl(object).queuedPairs(), queuedBefore) << "the queue keeps exactly the pairs it had";
  }
  if (step.operation == Operation::BeginMetadata && outcome.result == kMetaErrTempPath) {
    EXPECT_EQ(Impl(object).fileDocument(), nullptr);
    EXPECT_EQ(Impl(object).videoDocument(), nullptr);
    EXPECT_EQ(Impl(object).audioDocument(), nullptr);
  }
  EXPECT_TRUE(LockIsFree(object)) << "the lock was not left";
  const Contents now = ReadContents(*object);
  // The lower bound is exact: every earlier leaf must still be there with its old value, so a
  // failing call may add leaves but not replace one.
  EXPECT_TRUE(Includes(now, after_[failing])) << "what the calls before the failure wrote stays";
  // Each leaf is as it was before the failing call or as that call would
  // have made it: a count it would have replaced keeps its earlier value.
  Contents either = after_[failing];
  // The upper bound is the union of both states. If a count goes from 1 to 2, either leaf is
  // allowed here, and the check above insists on the old one.
  either.insert(after_[failing + 1].begin(), after_[failing + 1].end());
  // A call stopped after appending an array item but before writing its fields leaves a leaf such
  // as "x[3]=", where the full run has "x[3]/f=1". Items accepts this for every source; Nodes also
  // accepts nodes still lacking a plain value or their items.
  const Partial partial = source_.LeavesEmptyNodes() ? Partial::Nodes : Partial::Items;
  EXPECT_TRUE(Includes(either, now, partial)) << "nothing goes beyond what the failing call would write";
}

void Sweep::CheckFollowingEncode(IKXMPMetadata* object) {
  // Cleared in place, since the steps keep referring to this member. Packets left from an earlier
  // run could otherwise pass for those of this encode.
  packets_ = Packets{};
  std::string failure;
  EXPECT_TRUE(RunEncode(*object, steps_, &failure)) << "the following encode: " << failure;
  const Contents contents = ContentsOf(packets_);
  // Inclusion both ways amounts to equality, with extra and missing leaves reported apart.
  EXPECT_TRUE(Includes(finalContents_, contents)) << "the following encode's packets hold more";
  EXPECT_TRUE(Includes(contents, finalContents_)) << "the following encode's packets hold less";
}

}  // namespace Kelmaran::Robustness
