// Initialize, BeginMetadata and Terminate: the toolkit, the namespaces and
// the three documents, including how each fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "component/xmp_metadata.hpp"
#include "mapping/namespaces.hpp"
#include "support/packets.hpp"
#include "support/toolkit_faults.hpp"
#include "support/toolkit_reads.hpp"

using namespace Kelmaran;
using namespace Kelmaran::Testing;

namespace {

/// An object released at the end of the test.
class Object {
 public:
  // The factory hands out one reference, which the destructor gives back. EXPECT is used because
  // ASSERT cannot stand in a constructor.
  Object() { EXPECT_EQ(CreateXMPMetadata(&object_), kMetaOK); }
  ~Object() {
    if (object_ != nullptr) object_->Release();
  }
  // A copy would release the same single reference a second time.
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  IKXMPMetadata* operator->() const { return object_; }
  IKXMPMetadata* get() const { return object_; }
  // Reaches the documents and the queue, which the interface does not show. The cast holds because
  // the objects of the factory are CXMPMetadata.
  CXMPMetadata& impl() const { return *static_cast<CXMPMetadata*>(object_); }

 private:
  IKXMPMetadata* object_ = nullptr;
};

/// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, since setenv may invalidate the text getenv points to.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; a literal does.
  const char* name_;
  // Empty when the variable was unset before, so the destructor removes it again instead of
  // setting it to an empty text.
  std::optional<std::string> old_;
};

// False for a null document, a missing property and a different value alike. Tests that must tell
// these apart check the pointer first.
bool HasVersionStamp(const TXMPMeta* document) {
  std::string value;
  return document != nullptr && GetProperty(*document, kVersionNamespace, kVersionProperty, &value) && value == "2.0";
}

// Serves as a probe of the object's state: it gives kMetaOK once all documents are open and
// stamped, and kMetaErrWrongState while they are not.
MetaResult SetTitle(IKXMPMetadata* object, const char16_t* title) {
  return object->SetMetadata(kMetaIdTitle, kMetaValueText, title, 1);
}

}  // namespace

TEST(BeginMetadata, opensThreeDocumentsHoldingOnlyTheVersionStamp) {
  Object object;
  ASSERT_EQ(object->Initialize(), kMetaOK);
  ASSERT_EQ(object->BeginMetadata(), kMetaOK);
  for (Packet which : {Packet::File, Packet::Video, Packet::Audio}) {
    const std::string text = FetchPacket(object.get(), which);
    ParsedPacket packet(text);
    ASSERT_TRUE(packet.ok()) << text;
    const auto leaves = packet.Leaves();
    // One leaf is the whole content, so a property left from elsewhere would show here.
    ASSERT_EQ(leaves.size(), 1u) << text;
    EXPECT_EQ(leaves[0].first, "stVer:ZelVersion");
    EXPECT_EQ(leaves[0].second, "2.0");
  }
  object->Terminate();
}

TEST(BeginMetadata, reportsATemporaryFolderItCannotUseAndTouchesNoDocument) {
  // One folder is missing and the other path is a plain file; both give the same error.
  for (const char* folder : {"/nonexistent/kxmpmeta", "/etc/hostname"}) {
    ScopedEnv tmp("TMPDIR", folder);
    Object object;
    ASSERT_EQ(object->Initialize(), kMetaOK);
    EXPECT_EQ(object->BeginMetadata(), kMetaErrTempPath) << folder;
    EXPECT_EQ(object.impl().fileDocument(), nullptr);
    EXPECT_EQ(object.impl().videoDocument(), nullptr);
    EXPECT_EQ(object.impl().audioDocument(), nullptr);
    EXPECT_EQ(SetTitle(object.get(), u"t"), kMetaErrWrongState);
    // The failed BeginMetadata does not undo Initialize, so its start of the toolkit is still
    // given back here.
    object->Terminate();
  }
}

TEST(BeginMetadata, leavesNoFileBehindInTheTemporaryFolder) {
  char pattern[] = "/tmp/kxmpmeta-begin-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  {
    // Declared before the object, so the object is destroyed first and the variable restored after
    // it, both before the folder is removed below.
    ScopedEnv tmp("TMPDIR", pattern);
    Object object;
    ASSERT_EQ(object->Initialize(), kMetaOK);
    ASSERT_EQ(object->BeginMetadata(), kMetaOK);
    object->Terminate();
  }
  EXPECT_EQ(rmdir(pattern), 0) << "the folder is empty";
}

TEST(BeginMetadata, keepsTheDocumentsCreatedBeforeACreationFailure) {
  Object object;
  ASSERT_EQ(object->Initialize(), kMetaOK);
  {
    // The second creation fails. The documents are made in the order file, video, audio, so the
    // file document exists and the other two do not. The fault ends with the scope, which lets the
    // later BeginMetadata succeed.
    ScopedToolkitFault fault("CreateDocument", 2);
    EXPECT_EQ(object->BeginMetadata(), kMetaErrDocumentCreate);
  }
  ASSERT_NE(object.impl().fileDocument(), nullptr);
  EXPECT_FALSE(HasVersionStamp(object.impl().fileDocument())) << "stamping comes after all three exist";
  EXPECT_EQ(object.impl().videoDocument(), nullptr);
  EXPECT_EQ(object.impl().audioDocument(), nullptr);
  // One document out of three is not enough: the object still counts as not begun.
  EXPECT_EQ(SetTitle(object.get(), u"t"), kMetaErrWrongState);
  // The object starts again cleanly.
  ASSERT_EQ(object->BeginMetadata(), kMetaOK);
  EXPECT_EQ(SetTitle(object.get(), u"t"), kMetaOK);
  object->Terminate();
}

TEST(BeginMetadata, keepsTheStampsWrittenBeforeAStampFailure) {
  Object object;
  ASSERT_EQ(object->Initialize(), kMetaOK);
  {
    // Each document takes one stamp, so the third SetProperty is that of the audio document, after
    // all three have been created.
    ScopedToolkitFault fault("SetProperty", 3);
    EXPECT_EQ(object->BeginMetadata(), kMetaErrDocumentCreate);
  }
  EXPECT_TRUE(HasVersionStamp(object.impl().fileDocument()));
  EXPECT_TRUE(HasVersionStamp(object.impl().videoDocument()));
  ASSERT_NE(object.impl().audioDocument(), nullptr);
  EXPECT_FALSE(HasVersionStamp(object.impl().audioDocument()));
  object->Terminate();
}

TEST(BeginMetadata, replacesTheDocumentsOfAnEarlierEncodeAndReleasesThem) {
  Object object;
  ASSERT_EQ(object->Initialize(), kMetaOK);
  ASSERT_EQ(object->BeginMetadata(), kMetaOK);
  ASSERT_EQ(SetTitle(object.get(), u"first encode"), kMetaOK);
  // Counted while the first encode's three documents are open. An equal count after the second
  // BeginMetadata means three were opened and three given back.
  const unsigned documents = CurrentToolkitHolds().documents;
  ASSERT_EQ(object->BeginMetadata(), kMetaOK);
  EXPECT_EQ(CurrentToolkitHolds().documents, documents) << "the replaced documents were released";
  ParsedPacket packet(FetchPacket(object.get(), Packet::File));
  // The title of the first encode is gone, so the new document does not take over content from the
  // old one.
  EXPECT_EQ(packet.LeafCount(), 1u) << "only the stamp";
  object->Terminate();
}

TEST(Terminate, dropsTheDocumentsAndUncommittedPairs) {
  Object object;
  ASSERT_EQ(object->Initialize(), kMetaOK);
  ASSERT_EQ(object->BeginMetadata(), kMetaOK);
  ASSERT_EQ(object->AddCustomMetadata(u"n", u"v"), kMetaOK);
  EXPECT_EQ(object->Terminate(), kMetaOK);
  EXPECT_EQ(object.impl().fileDocument(), nullptr);
  EXPECT_EQ(object.impl().queuedPairs(), 0u);
  EXPECT_EQ(SetTitle(object.get(), u"t"), kMetaErrWrongState);

  // After a restart the dropped pairs never reach a document.
  ASSERT_EQ(object->Initialize(), kMetaOK);
  ASSERT_EQ(object->BeginMetadata(), kMetaOK);
  // The queue is empty here, and committing an empty queue succeeds without writing anything.
  ASSERT_EQ(object->CommitCustomMetadata(), kMetaOK);
  ParsedPacket packet(FetchPacket(object.get(), Packet::File));
  EXPECT_EQ(packet.LeafCount(), 1u);
  EXPECT_EQ(object->Terminate(), kMetaOK);
  EXPECT_EQ(object->Terminate(), kMetaOK) << "a second Terminate is harmless";
}

TEST(Terminate, ofAnObjectThatNeverInitialisedLeavesOtherObjectsWorking) {
  Object working;
  ASSERT_EQ(working->Initialize(), kMetaOK);
  ASSERT_EQ(working->BeginMetadata(), kMetaOK);
  const ToolkitHolds before = CurrentToolkitHolds();
  {
    // This object never made a start, so its Terminate must not give back one that belongs to
    // another object. Otherwise the toolkit would stop under the working one.
    Object fresh;
    EXPECT_EQ(fresh->Terminate(), kMetaOK);
    EXPECT_EQ(fresh->Terminate(), kMetaOK);
  }
  EXPECT_EQ(CurrentToolkitHolds().starts, before.starts);
  EXPECT_EQ(SetTitle(working.get(), u"still here"), kMetaOK);
  working->Terminate();
}

TEST(Terminate, ofOneObjectLeavesTheOthersWorkingAndTheLastEndsTheToolkit) {
  const ToolkitHolds baseline = CurrentToolkitHolds();
  // The last check expects a stopped toolkit, which can only come true if no other test left a
  // start or a document behind.
  ASSERT_EQ(baseline.starts + baseline.documents, 0u) << "needs a process where nothing else holds the toolkit";
  Object a;
  Object b;
  ASSERT_EQ(a->Initialize(), kMetaOK);
  ASSERT_EQ(b->Initialize(), kMetaOK);
  ASSERT_EQ(a->BeginMetadata(), kMetaOK);
  ASSERT_EQ(b->BeginMetadata(), kMetaOK);
  // Gives back the start and documents of a alone; the start made by b keeps the toolkit running.
  EXPECT_EQ(a->Terminate(), kMetaOK);
  {
    Object fresh;
    EXPECT_EQ(fresh->Terminate(), kMetaOK);
  }
  EXPECT_EQ(SetTitle(b.get(), u"b lives on"), kMetaOK);
  EXPECT_EQ(b->Terminate(), kMetaOK);
  const ToolkitHolds after = CurrentToolkitHolds();
  EXPECT_EQ(after.starts, baseline.starts);
  EXPECT_EQ(after.documents, baseline.documents);
  // With the last start and the last document gone, the toolkit itself has ended.
  EXPECT_FALSE(after.running);
}

TEST(Terminate, givesBackEveryStartOfRepeatedInitializeCalls) {
  const ToolkitHolds baseline = CurrentToolkitHolds();
  Object object;
  ASSERT_EQ(object->Initialize(), kMetaOK);
  ASSERT_EQ(object->Initialize(), kMetaOK);
  EXPECT_EQ(CurrentToolkitHolds().starts, baseline.starts + 2);
  // A single Terminate gives back both starts, so an object has to remember how many it made and
  // not merely that it made one.
  object->Terminate();
  EXPECT_EQ(CurrentToolkitHolds().starts, baseline.starts);
}

TEST(Initialize, restartsAfterTerminateWithTheNamespacesRegisteredAgain) {
  Object object;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(object->Initialize(), kMetaOK);
    ASSERT_EQ(object->BeginMetadata(), kMetaOK);
    const std::int32_t rate = 48000;
    // The write is the probe for the namespaces: it has to work in every round, also after the
    // toolkit was ended and started again.
    ASSERT_EQ(object->SetMetadata(kMetaIdAudioSampleRate, kMetaValueInteger, &rate, 1), kMetaOK) << round;
    ASSERT_EQ(object->Terminate(), kMetaOK);
    // Rules out one mixed state, a toolkit that still runs although no start and no document holds
    // it.
    EXPECT_FALSE(CurrentToolkitHolds().running && CurrentToolkitHolds().starts == 0 &&
                 CurrentToolkitHolds().documents == 0);
  }
}

TEST(Initialize, registersEveryNamespaceOfTheTable) {
  Object object;
  ASSERT_EQ(object->Initialize(), kMetaOK);
  // The lookup throws XMP_Error for a URI that is not registered, so not throwing is the proof.
  for (const NamespaceEntry& entry : kNamespaces) EXPECT_NO_THROW(NamespacePrefix(entry.uri)) << entry.prefix;
  // The toolkit keeps its own prefix for a URI it already knows.
  EXPECT_EQ(NamespacePrefix(NamespaceUri(Ns::Basic)), "xmp");
  // This URI is not one the toolkit brings along, so the prefix of the table is kept.
  EXPECT_EQ(NamespacePrefix(NamespaceUri(Ns::Marker)), "stMkr");
  object->Terminate();
}

TEST(Initialize, registersInTableOrderAndLetsAFailurePassWithTheLockLeft) {
  // Failing the k-th registration shows which ones came before it. Each case
  // ends the toolkit, which forgets the registrations of the last one.
  for (std::size_t k : {1u, 6u, 9u, 14u}) {
    // A toolkit still running would remember earlier registrations and make the check below pass
    // or fail for the wrong reason.
    ASSERT_FALSE(CurrentToolkitHolds().running) << "needs a process where nothing else holds the toolkit";
    Object object;
    {
      ScopedToolkitFault fault("RegisterNamespace", k);
      EXPECT_THROW(object->Initialize(), XMP_Error) << k;
    }
    for (std::size_t i = 0; i < kNamespaces.size(); ++i) {
      const char* uri = kNamespaces[i].uri;
      // Only URIs under this base are checked, because the toolkit can know others on its own,
      // whether or not the table has registered them.
      if (std::string_view(uri).starts_with(kNamespaceBase)) {
        bool registered = true;
        try {
          NamespacePrefix(uri);
        } catch (const XMP_Error&) {
          registered = false;
        }
        // k counts from 1 and i from 0. With k = 6 the entries 0 to 4 were registered, while entry
        // 5 failed and the later ones were never tried.
        EXPECT_EQ(registered, i + 1 < k) << "failing registration " << k << ", namespace " << kNamespaces[i].prefix;
      }
    }
    // The lock was left: another thread gets through a locked operation.
    std::thread other([&] { EXPECT_EQ(SetTitle(object.get(), u"t"), kMetaErrWrongState); });
    // If the lock were still held, the other thread would never finish and the test would hang
    // here.
    other.join();
    // The start outlives the failed registration, so Terminate has to give it back before the next
    // k.
    object->Terminate();
  }
}

TEST(Initialize, letsAToolkitStartFailurePassAndHoldsNoStart) {
  const ToolkitHolds baseline = CurrentToolkitHolds();
  Object object;
  {
    ScopedToolkitFault fault("InitializeToolkit", 1);
    EXPECT_THROW(object->Initialize(), XMP_Error);
  }
  // The start is counted only once it has succeeded; otherwise a later Terminate would give back
  // one too many.
  EXPECT_EQ(CurrentToolkitHolds().starts, baseline.starts);
  // The same object can be initialised again after the failure.
  ASSERT_EQ(object->Initialize(), kMetaOK);
  object->Terminate();
  EXPECT_EQ(CurrentToolkitHolds().starts, baseline.starts);
}
