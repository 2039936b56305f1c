// The factory, identity queries and reference counts.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "component/xmp_metadata.hpp"
#include "kxmpmeta/kxmpmeta.h"

using namespace Kelmaran;

namespace {

// Returns an object with one reference that the caller must release. It uses EXPECT because ASSERT
// can only stand in a function returning void, so callers that need the object check it
// themselves.
IKXMPMetadata* Create() {
  IKXMPMetadata* object = nullptr;
  EXPECT_EQ(CreateXMPMetadata(&object), kMetaOK);
  return object;
}

// Equal to neither of the two identifiers the object answers to.
constexpr KGUID kOtherId = {0x00000000u, 0x0000u, 0x0000u, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

}  // namespace

TEST(Factory, refusesANullAddressAndCreatesNothing) { EXPECT_EQ(CreateXMPMetadata(nullptr), kMetaErrNullPointer); }

TEST(Factory, handsOutOneReference) {
  IKXMPMetadata* object = Create();
  ASSERT_NE(object, nullptr);
  // AddRef and Release return the new count, which is how these tests read it. The count goes from
  // 1 to 2 to 1 to 0, and after the 0 the pointer must not be used again.
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(object->Release(), 0u);
}

TEST(Factory, overwritesWhateverTheCallersVariableHeld) {
  // This address is never followed. It shows that the factory treats the variable as output and
  // does not try to release what it held.
  IKXMPMetadata* object = reinterpret_cast<IKXMPMetadata*>(0x1);
  ASSERT_EQ(CreateXMPMetadata(&object), kMetaOK);
  ASSERT_NE(object, reinterpret_cast<IKXMPMetadata*>(0x1));
  EXPECT_EQ(object->Release(), 0u);
}

TEST(QueryInterface, answersBothKnownIdentifiersWithTheSamePointerAndAReference) {
  IKXMPMetadata* object = Create();
  for (const KGUID* iid : {&IID_IKXMPMetadata, &IID_IKUnknown}) {
    void* answer = nullptr;
    ASSERT_EQ(object->QueryInterface(*iid, &answer), kMetaOK);
    EXPECT_EQ(answer, static_cast<void*>(object));
    EXPECT_EQ(object->Release(), 1u) << "the query added exactly one reference";
  }
  EXPECT_EQ(object->Release(), 0u);
}

TEST(QueryInterface, storesNullForAnyOtherIdentifierWithoutAReference) {
  IKXMPMetadata* object = Create();
  // Starts as a valid pointer, so the null expected below must have been stored by the call.
  void* answer = object;
  const MetaResult result = object->QueryInterface(kOtherId, &answer);
  EXPECT_EQ(result, kMetaErrNoInterface);
  EXPECT_EQ(result & 0x80000000u, 0u) << "the code reads as a failure that is not an error";
  EXPECT_EQ(answer, nullptr);
  // A count of 2 after this AddRef means it was still 1, so the refused query added nothing.
  EXPECT_EQ(object->AddRef(), 2u);
  object->Release();
  EXPECT_EQ(object->Release(), 0u);
}

TEST(QueryInterface, refusesANullAddressWithoutAReference) {
  IKXMPMetadata* object = Create();
  EXPECT_EQ(object->QueryInterface(IID_IKXMPMetadata, nullptr), kMetaErrNullPointer);
  EXPECT_EQ(object->AddRef(), 2u);
  object->Release();
  EXPECT_EQ(object->Release(), 0u);
}

TEST(ReferenceCount, staysExactUnderConcurrentAddRefAndRelease) {
  // The reference held here keeps the count at 1 or more while the threads run, so none of their
  // releases can destroy the object.
  IKXMPMetadata* object = Create();
  constexpr int kThreads = 8;
  constexpr int kRounds = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([object] {
      for (int i = 0; i < kRounds; ++i) {
        object->AddRef();
        object->Release();
      }
    });
  // The count is read only after every thread has finished; a lost update among the 80000 pairs
  // would leave it off.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(object->AddRef(), 2u);
  object->Release();
  EXPECT_EQ(object->Release(), 0u);
}

TEST(Destruction, freesPairsStillQueuedAndDocumentsStillHeld) {
  // Run under the sanitizers, a leak here fails the suite.
  IKXMPMetadata* object = Create();
  ASSERT_EQ(object->Initialize(), kMetaOK);
  ASSERT_EQ(object->BeginMetadata(), kMetaOK);
  ASSERT_EQ(object->AddCustomMetadata(u"name", u"value"), kMetaOK);
  // A pair of empty texts is queued as well, so destruction has two pairs to free.
  ASSERT_EQ(object->AddCustomMetadata(u"", u""), kMetaOK);
  const ToolkitHolds before = CurrentToolkitHolds();
  // The host skips Terminate: destruction still gives the documents back.
  EXPECT_EQ(object->Release(), 0u);
  // The three are the file, video and audio documents that BeginMetadata opened.
  EXPECT_EQ(CurrentToolkitHolds().documents, before.documents - 3);
  // Balances the start made by Initialize, since the object went away without a Terminate.
  TerminateToolkit();
}
