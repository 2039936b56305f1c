// What the component relies on of the toolkit adapter.
#include <gtest/gtest.h>

#include <memory>
#include <string>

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
  void SetUp() override {
    ASSERT_TRUE(InitializeToolkit(0, 0));
    RegisterNamespace(kTestNs, "kxTest", nullptr);
  }
  void TearDown() override { TerminateToolkit(); }

  static void Append(TXMPMeta& document, int items) {
    for (int i = 0; i < items; ++i)
      document.AppendArrayItem(kTestNs, "List", kXMPPropArrayIsOrdered, nullptr, kXMPPropValueIsStruct);
  }
};

}  // namespace

TEST_F(Toolkit, countsArrayItemsExactlyAsTheArrayGrows) {
  TXMPMeta document;
  EXPECT_EQ(document.CountArrayItems(kTestNs, "List"), 0) << "no array yet";
  int total = 0;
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
  ComposeArrayItemPath(kTestNs, "List", kXMPArrayLastItem, &item);
  ComposeStructFieldPath(kTestNs, item.c_str(), kTestNs, "index", &field);
  document.SetPropertyInteger(kTestNs, field.c_str(), 2, 0);
  SetStructField(document, kTestNs, item.c_str(), kTestNs, "name", "third", 0);
  std::string value;
  ASSERT_TRUE(GetProperty(document, kTestNs, "kxTest:List[3]/kxTest:index", &value));
  EXPECT_EQ(value, "2");
  ASSERT_TRUE(GetProperty(document, kTestNs, "kxTest:List[3]/kxTest:name", &value));
  EXPECT_EQ(value, "third");
  EXPECT_FALSE(GetProperty(document, kTestNs, "kxTest:List[2]/kxTest:name", &value));
}

TEST_F(Toolkit, composesTheSamePathsFromANamespaceLookedUpBeforehand) {
  const XMPNamespace ns = ResolveNamespace(kTestNs);
  EXPECT_EQ(ns.prefix, "kxTest");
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
  std::string path = "List";
  TXMPMeta::ComposeArrayItemPath(ns, path, 2, &path);
  EXPECT_EQ(path, "kxTest:List[2]");

  TXMPMeta document;
  Append(document, 2);
  std::string item;
  TXMPMeta::ComposeArrayItemPath(ns, "List", kXMPArrayLastItem, &item);
  document.SetStructField(ns, item, ns, "name", "second", 0);
  document.SetStructField(ns, item, ns, "id", "2", 0);
  std::string value;
  ASSERT_TRUE(GetProperty(document, kTestNs, "kxTest:List[2]/kxTest:name", &value));
  EXPECT_EQ(value, "second");
  ASSERT_TRUE(GetProperty(document, kTestNs, "kxTest:List[2]/kxTest:id", &value));
  EXPECT_EQ(value, "2");
  EXPECT_THROW(ResolveNamespace("http://ns.kxmpmeta.org/never/registered/"), XMP_Error);
}

TEST_F(Toolkit, makesTheToolkitsOwnDateText) {
  struct Case {
    XMPDateTime date;
    const char* text;
  };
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
  EXPECT_THROW(document.SetProperty(kTestNs, "Bad", "\xFF\xFE", 0), XMP_Error);
}

TEST_F(Toolkit, treatsAUriThatKeepsItsOwnPrefixAsRegistered) {
  std::string prefix;
  EXPECT_NO_THROW(RegisterNamespace(NamespaceUri(Ns::Basic), "xap", &prefix));
  EXPECT_EQ(prefix, "xmp:");
  EXPECT_EQ(NamespacePrefix(NamespaceUri(Ns::Basic)), "xmp");
  EXPECT_THROW(NamespacePrefix("http://ns.kxmpmeta.org/never/registered/"), XMP_Error);
}

TEST(ToolkitHolds, aLiveDocumentKeepsTheToolkitUpPastTheLastTerminate) {
  ASSERT_FALSE(CurrentToolkitHolds().running) << "needs a process where nothing else holds the toolkit";
  ASSERT_TRUE(InitializeToolkit(0, 0));
  auto document = std::make_unique<TXMPMeta>();
  TerminateToolkit();
  EXPECT_TRUE(CurrentToolkitHolds().running);
  EXPECT_NO_THROW(document->SetProperty(kVersionNamespace, kVersionProperty, kVersionValue, 0));
  document.reset();
  EXPECT_FALSE(CurrentToolkitHolds().running);
}

TEST(ToolkitHolds, neverTerminatesMoreOftenThanItStarted) {
  ASSERT_FALSE(CurrentToolkitHolds().running) << "needs a process where nothing else holds the toolkit";
  TerminateToolkit();
  TerminateToolkit();
  EXPECT_EQ(CurrentToolkitHolds().starts, 0u);
  // A start after surplus ends still works.
  ASSERT_TRUE(InitializeToolkit(0, 0));
  EXPECT_NO_THROW(TXMPMeta());
  TerminateToolkit();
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
  KMetaMarker markers[2] = {{u"c", u"m", u"t", 0, {6, 0, 0, 0, 1, 0}}, {nullptr, nullptr, nullptr, 0, {}}};
  for (int call = 0; call < 3; ++call) object->SetMetadata(kMetaIdMarkers, kMetaValueMarkers, markers, 2);
  object->AddCustomMetadata(u"a", u"b");
  object->CommitCustomMetadata();
  std::uint32_t size = 0;
  object->GetVideoXMP(nullptr, &size);
  object->Terminate();
  object->Release();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
