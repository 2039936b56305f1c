// What the component relies on of the toolkit adapter.
#include <exempi/xmp.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "component/xmp_metadata.hpp"
#include "mapping/namespaces.hpp"
#include "platform/xmp_toolkit.hpp"
#include "support/toolkit_reads.hpp"

using namespace Kelmaran;

namespace {

constexpr char kTestNs[] = "http://ns.kxmpmeta.org/test/adapter/";

/// Holds one toolkit start with a test namespace registered.
class Toolkit : public ::testing::Test {
 protected:
  // A failed start is fatal here, so gtest skips the test body. The registered prefix is what lets
  // the tests spell paths such as kxTest:List[3].
  void SetUp() override {
    ASSERT_TRUE(InitializeToolkit(0, 0));
    RegisterNamespace(kTestNs, "kxTest", nullptr);
  }
  // gtest calls this even after a failed SetUp, when there may be no start to end.
  void TearDown() override { TerminateToolkit(); }

  // Adds empty structures; the array form passed along lets the first call create the ordered
  // array when it does not exist yet.
  static void Append(TXMPMeta& document, int items) {
    for (int i = 0; i < items; ++i)
      document.AppendArrayItem(kTestNs, "List", kXMPPropArrayIsOrdered, nullptr, kXMPPropValueIsStruct);
  }
};

}  // namespace

TEST_F(Toolkit, countsArrayItemsExactlyAsTheArrayGrows) {
  TXMPMeta document;
  // A missing array counts as empty and is not an error.
  EXPECT_EQ(document.CountArrayItems(kTestNs, "List"), 0) << "no array yet";
  int total = 0;
  // Counting after every step, small or large, would expose a count remembered from before the
  // array grew. The steps add up to 1122.
  for (int step : {1, 1, 1, 2, 5, 8, 100, 1, 1000, 3}) {
    Append(document, step);
    total += step;
    ASSERT_EQ(document.CountArrayItems(kTestNs, "List"), total);
  }
}

TEST_F(Toolkit, countsEachDocumentsArrayOnItsOwn) {
  TXMPMeta big;
  TXMPMeta small;
  Append(big, 300);
  // Counting the big array first would expose a count carried over to another document: small
  // would then answer 300 instead of 7. Asking big again checks the other direction.
  ASSERT_EQ(big.CountArrayItems(kTestNs, "List"), 300);
  Append(small, 7);
  EXPECT_EQ(small.CountArrayItems(kTestNs, "List"), 7);
  EXPECT_EQ(big.CountArrayItems(kTestNs, "List"), 300);
  EXPECT_EQ(big.CountArrayItems(kTestNs, "Other"), 0);
}

TEST_F(Toolkit, composesPathsThatReachTheLastItemsFields) {
  TXMPMeta document;
  Append(document, 3);
  std::string item;
  std::string field;
  // The item path becomes the structure name of the field path, so the array step has to come
  // first.
  ComposeArrayItemPath(kTestNs, "List", kXMPArrayLastItem, &item);
  ComposeStructFieldPath(kTestNs, item.c_str(), kTestNs, "index", &field);
  document.SetPropertyInteger(kTestNs, field.c_str(), 2, 0);
  SetStructField(document, kTestNs, item.c_str(), kTestNs, "name", "third", 0);
  std::string value;
  // Read back by explicit number, which proves that the last-item path reached item 3; item 2 must
  // still have no name.
  ASSERT_TRUE(GetProperty(document, kTestNs, "kxTest:List[3]/kxTest:index", &value));
  EXPECT_EQ(value, "2");
  ASSERT_TRUE(GetProperty(document, kTestNs, "kxTest:List[3]/kxTest:name", &value));
  EXPECT_EQ(value, "third");
  EXPECT_FALSE(GetProperty(document, kTestNs, "kxTest:List[2]/kxTest:name", &value));
}

TEST_F(Toolkit, composesTheSamePathsFromANamespaceLookedUpBeforehand) {
  // The looked-up prefix comes without the colon that RegisterNamespace returns.
  const XMPNamespace ns = ResolveNamespace(kTestNs);
  EXPECT_EQ(ns.prefix, "kxTest");
  // The last-item constant, one digit, two digits and the largest 32-bit value: each form of index
  // must give the same text as composing by URI.
  for (std::int32_t index : {kXMPArrayLastItem, 1, 12, 2147483647}) {
    std::string byUri;
    std::string resolved;
    ComposeArrayItemPath(kTestNs, "List", index, &byUri);
    TXMPMeta::ComposeArrayItemPath(ns, "List", index, &resolved);
    EXPECT_EQ(resolved, byUri);
    std::string fieldByUri;
    ComposeStructFieldPath(kTestNs, byUri.c_str(), kTestNs, "name", &fieldByUri);
    // Composed into the very string that holds the structure's path.
    TXMPMeta::ComposeStructFieldPath(ns, resolved, ns, "name", &resolved);
    EXPECT_EQ(resolved, fieldByUri);
  }
  // The array name and the result are the same string here, so the name must be used before the
  // result overwrites it.
  std::string path = "List";
  TXMPMeta::ComposeArrayItemPath(ns, path, 2, &path);
  EXPECT_EQ(path, "kxTest:List[2]");

  TXMPMeta document;
  Append(document, 2);
  std::string item;
  TXMPMeta::ComposeArrayItemPath(ns, "List", kXMPArrayLastItem, &item);
  // Two fields set through the same last-item path must both land in item 2, since setting a field
  // adds no item.
  document.SetStructField(ns, item, ns, "name", "second", 0);
  document.SetStructField(ns, item, ns, "id", "2", 0);
  std::string value;
  ASSERT_TRUE(GetProperty(document, kTestNs, "kxTest:List[2]/kxTest:name", &value));
  EXPECT_EQ(value, "second");
  ASSERT_TRUE(GetProperty(document, kTestNs, "kxTest:List[2]/kxTest:id", &value));
  EXPECT_EQ(value, "2");
  // An unknown URI raises an error instead of yielding an empty prefix.
  EXPECT_THROW(ResolveNamespace("http://ns.kxmpmeta.org/never/registered/"), XMP_Error);
}

TEST_F(Toolkit, makesTheToolkitsOwnDateText) {
  struct Case {
    XMPDateTime date;
    const char* text;
  };
  // A midnight time is left out, and so are zero seconds. 50000 nanoseconds print as .00005. In
  // the last case month 13 is held to 12, day 0 to 1, and hour 24 carries into the next day, which
  // gives 2007-12-02T00:00:00.
  const Case cases[] = {
      {{2007, 12, 31, 23, 30, 59, 0, 0, 0, 50000}, "2007-12-31T23:30:59.00005"},
      {{}, "0000"},
      {{2026, 12, 22, 0, 0, 0, 0, 0, 0, 0}, "2026-12-22"},
      {{2026, 12, 22, 10, 5, 0, 0, 0, 0, 0}, "2026-12-22T10:05"},
      {{2007, 13, 0, 24, 0, 0, 0, 0, 0, 655350000}, "2007-12-02T00:00:00.65535"},
  };
  for (const Case& c : cases) {
    std::string text;
    TXMPMeta::ConvertFromDate(c.date, &text);
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(Toolkit, reportsAnInvalidValueAsAnXmpError) {
  TXMPMeta document;
  // The bytes FF and FE never occur in UTF-8, so the toolkit must refuse the value, and the
  // refusal must arrive as a C++ exception.
  EXPECT_THROW(document.SetProperty(kTestNs, "Bad", "\xFF\xFE", 0), XMP_Error);
}

TEST_F(Toolkit, treatsAUriThatKeepsItsOwnPrefixAsRegistered) {
  std::string prefix;
  // The URI already has the prefix xmp, so the suggested "xap" is not taken; the call still
  // succeeds and returns the prefix in force, colon included.
  EXPECT_NO_THROW(RegisterNamespace(NamespaceUri(Ns::Basic), "xap", &prefix));
  EXPECT_EQ(prefix, "xmp:");
  EXPECT_EQ(NamespacePrefix(NamespaceUri(Ns::Basic)), "xmp");
  EXPECT_THROW(NamespacePrefix("http://ns.kxmpmeta.org/never/registered/"), XMP_Error);
}

TEST_F(Toolkit, answersARepeatedRegistrationAsTheToolkitsRegistryDoes) {
  for (const NamespaceEntry& entry : kNamespaces) {
    std::string first;
    std::string again;
    // A repeat must return the same prefix and flag as the first call, and both must match what
    // Exempi answers when asked directly.
    const bool firstFlag = RegisterNamespace(entry.uri, entry.prefix, &first);
    const bool againFlag = RegisterNamespace(entry.uri, entry.prefix, &again);
    // The registry itself, asked the same.
    XmpStringPtr direct = xmp_string_new();
    const bool directFlag = xmp_register_namespace(entry.uri, entry.prefix, direct);
    // Copied before the free, because the C string belongs to the toolkit's string object.
    const std::string directPrefix = xmp_string_cstr(direct);
    xmp_string_free(direct);
    EXPECT_EQ(again, first) << entry.prefix;
    EXPECT_EQ(again, directPrefix) << entry.prefix;
    EXPECT_EQ(againFlag, firstFlag) << entry.prefix;
    EXPECT_EQ(againFlag, directFlag) << entry.prefix;
  }
}

TEST_F(Toolkit, makesDateTextOnManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  // One slot for each thread, so the counts need no lock.
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &wrong] {
      for (int day = 1; day <= 28; ++day) {
        // The hour is the thread number, so text from another thread's conversion cannot match:
        // thread 3 on day 7 expects 2026-02-07T03:30.
        const std::string expected = "2026-02-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "T" +
                                     std::string(t < 10 ? "0" : "") + std::to_string(t) + ":30";
        std::string text;
        TXMPMeta::ConvertFromDate({2026, 2, day, t, 30, 0, 0, 0, 0, 0}, &text);
        if (text != expected) ++wrong[t];
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

TEST(ToolkitHolds, aLiveDocumentKeepsTheToolkitUpPastTheLastTerminate) {
  ASSERT_FALSE(CurrentToolkitHolds().running) << "needs a process where nothing else holds the toolkit";
  ASSERT_TRUE(InitializeToolkit(0, 0));
  // Held by pointer so that the test can choose when the document is destroyed.
  auto document = std::make_unique<TXMPMeta>();
  TerminateToolkit();
  EXPECT_TRUE(CurrentToolkitHolds().running);
  // The document's own hold must keep it usable after the only start has been ended.
  EXPECT_NO_THROW(document->SetProperty(kVersionNamespace, kVersionProperty, kVersionValue, 0));
  // Destroying the last document releases the last hold, and that stops the toolkit.
  document.reset();
  EXPECT_FALSE(CurrentToolkitHolds().running);
}

TEST(ToolkitHolds, neverTerminatesMoreOftenThanItStarted) {
  ASSERT_FALSE(CurrentToolkitHolds().running) << "needs a process where nothing else holds the toolkit";
  TerminateToolkit();
  TerminateToolkit();
  // Surplus ends must leave the count at 0; if they were remembered, the next start would be
  // cancelled out.
  EXPECT_EQ(CurrentToolkitHolds().starts, 0u);
  // A start after surplus ends still works.
  ASSERT_TRUE(InitializeToolkit(0, 0));
  EXPECT_NO_THROW(TXMPMeta());
  TerminateToolkit();
  // One end is enough to stop the toolkit after one start, so the surplus ends left no trace.
  EXPECT_FALSE(CurrentToolkitHolds().running);
}

TEST(ToolkitHolds, aNormalEncodeMakesTheToolkitReportNothing) {
  // The toolkit prints every error it catches; a normal encode provokes none.
  testing::internal::CaptureStderr();
  IKXMPMetadata* object = nullptr;
  ASSERT_EQ(CreateXMPMetadata(&object), kMetaOK);
  object->Initialize();
  object->BeginMetadata();
  object->SetMetadata(kMetaIdTitle, kMetaValueText, u"t", 1);
  KMetaDate date{0, KMetaPackDate(2026, 12, 22), KMetaPackTime(10, 0, 0), 0};
  object->SetMetadata(kMetaIdCreateDate, kMetaValueDate, &date, 1);
  // The second marker has no texts at all, so absent fields are covered too.
  KMetaMarker markers[2] = {{u"c", u"m", u"t", 0, {6, 0, 0, 0, 1, 0}}, {nullptr, nullptr, nullptr, 0, {}}};
  // The first call meets no array and the later two extend one, so both paths must stay silent.
  for (int call = 0; call < 3; ++call) object->SetMetadata(kMetaIdMarkers, kMetaValueMarkers, markers, 2);
  object->AddCustomMetadata(u"a", u"b");
  object->CommitCustomMetadata();
  std::uint32_t size = 0;
  // Called with no buffer and a size of 0.
  object->GetVideoXMP(nullptr, &size);
  object->Terminate();
  object->Release();
  // Read after Terminate and Release, so that messages printed during shutdown count as well.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ToolkitHolds, aThreadsDateScratchEndsWithTheToolkitAndIsMadeAgainAfter) {
  ASSERT_FALSE(CurrentToolkitHolds().running) << "needs a process where nothing else holds the toolkit";
  const XMPDateTime date{2026, 12, 24, 5, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(InitializeToolkit(0, 0));
  // Two signals fix the order: converted tells the main thread that keeper has made its first
  // text, and ended tells keeper that the toolkit has stopped.
  std::promise<void> ended;
  std::string before;
  std::string after;
  ToolkitHolds afterHolds{};
  std::promise<void> converted;
  std::thread keeper([&] {
    TXMPMeta::ConvertFromDate(date, &before);
    converted.set_value();
    ended.get_future().wait();
    // The toolkit ended meanwhile and took this thread's scratch with it.
    TXMPMeta::ConvertFromDate(date, &after);
    // Read on this thread straight after the conversion, to show that the conversion itself leaves
    // nothing held.
    afterHolds = CurrentToolkitHolds();
  });
  // A thread that ends while the toolkit runs gives its own scratch back.
  std::thread passing([&] {
    std::string text;
    TXMPMeta::ConvertFromDate(date, &text);
  });
  // Joined before TerminateToolkit, so this thread really ends while the toolkit is still running.
  passing.join();
  converted.get_future().wait();
  TerminateToolkit();
  // The keeper thread is still alive here, so its scratch must not hold the toolkit up.
  EXPECT_FALSE(CurrentToolkitHolds().running);
  ended.set_value();
  keeper.join();
  EXPECT_EQ(before, "2026-12-24T05:00");
  EXPECT_EQ(after, before);
  EXPECT_FALSE(afterHolds.running) << "a conversion on a stopped toolkit ends it again";
}

TEST(ToolkitHolds, documentsAndStartsOnManyThreadsLeaveNothingHeld) {
  ASSERT_FALSE(CurrentToolkitHolds().running) << "needs a process where nothing else holds the toolkit";
  // Every document may find the toolkit stopped and start it, and every last
  // release ends it, while other threads start, write and end around it.
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < kRounds; ++round) {
        // Each thread makes a start of its own in every third round, shifted by its number: in
        // round 0 these are threads 0, 3 and 6. In the other rounds the document alone has to
        // bring the toolkit up if it is down.
        const bool start = (round + t) % 3 == 0;
        if (start && !InitializeToolkit(0, 0)) ++failures[t];
        // An exception leaving a thread would end the whole process, so it is counted instead. The
        // document is destroyed at the end of this block, before the matching TerminateToolkit.
        try {
          TXMPMeta document;
          document.SetProperty(kVersionNamespace, kVersionProperty, kVersionValue, 0);
        } catch (const XMP_Error&) {
          ++failures[t];
        }
        if (start) TerminateToolkit();
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  // Read after all joins, when each start has been ended and each document destroyed, so both
  // counts must be back at 0.
  const ToolkitHolds holds = CurrentToolkitHolds();
  EXPECT_EQ(holds.starts, 0u);
  EXPECT_EQ(holds.documents, 0u);
  EXPECT_FALSE(holds.running);
}
