// Free-form name/value pairs: queued as copies, committed into the file
// document as items of "Xtras" numbered per commit, counted by "NXtras".
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "unit/encode_fixture.hpp"

using namespace Kelmaran;
using namespace Kelmaran::Testing;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Reads through a fetched and parsed packet, so a pair must survive serialisation to be found.
// Items count from 1, unlike the "index" field inside them, which starts at 0.
Fields PairFields(const Encode& encode, int item) {
  return FieldsOf(encode.Leaves(Packet::File), Ns::Xtra, "Xtras", item);
}

}  // namespace

TEST(CustomMetadata, anEmptyCommitWritesNothingNotEvenTheCount) {
  Encode encode;
  // Taken after BeginMetadata, so it already holds what beginning an encode writes; the comparison
  // shows just the effect of the commit.
  const std::string file = encode.Snapshot(Packet::File);
  EXPECT_EQ(encode->CommitCustomMetadata(), kMetaOK);
  EXPECT_EQ(encode.Snapshot(Packet::File), file);
}

TEST(CustomMetadata, numbersPairsWithinEachCommitAndCountTheWholeArray) {
  Encode encode;
  ASSERT_EQ(encode->AddCustomMetadata(u"n1", u"v1"), kMetaOK);
  ASSERT_EQ(encode->AddCustomMetadata(u"n2", u"v2"), kMetaOK);
  ASSERT_EQ(encode->CommitCustomMetadata(), kMetaOK);
  // A commit must empty the queue, or the next one would write the first pairs again.
  EXPECT_EQ(encode.impl().queuedPairs(), 0u);
  EXPECT_EQ(encode.Get(Packet::File, Ns::Xtra, "NXtras"), "2");
  ASSERT_EQ(encode->AddCustomMetadata(u"n3", u"v3"), kMetaOK);
  ASSERT_EQ(encode->AddCustomMetadata(u"n4", u"v4"), kMetaOK);
  ASSERT_EQ(encode->CommitCustomMetadata(), kMetaOK);

  // The array goes on growing while "index" restarts with each commit: item 3 is the first pair of
  // the second commit, so it has index 0 and name "n3".
  const char* indexes[] = {"0", "1", "0", "1"};
  for (int item = 1; item <= 4; ++item) {
    const std::string n = std::to_string(item);
    EXPECT_EQ(PairFields(encode, item), (Fields{{"index", indexes[item - 1]}, {"name", "n" + n}, {"value", "v" + n}}))
        << "item " << item;
  }
  // A missing fifth item shows that the second commit added two items and no more.
  EXPECT_FALSE(encode.Get(Packet::File, Ns::Xtra, ItemPath(Ns::Xtra, "Xtras", 5)));
  EXPECT_EQ(encode.Get(Packet::File, Ns::Xtra, "NXtras"), "4");
}

TEST(CustomMetadata, writesEmptyTextsAsEmptyFieldsAndKeepsRepeatedNames) {
  Encode encode;
  ASSERT_EQ(encode->AddCustomMetadata(u"", u"no name"), kMetaOK);
  ASSERT_EQ(encode->AddCustomMetadata(u"same", u""), kMetaOK);
  ASSERT_EQ(encode->AddCustomMetadata(u"same", u"\u00E9t\u00E9"), kMetaOK);
  ASSERT_EQ(encode->CommitCustomMetadata(), kMetaOK);
  // An empty text must still appear as a field with an empty value; a field left out would make
  // the lists differ in length.
  EXPECT_EQ(PairFields(encode, 1), (Fields{{"index", "0"}, {"name", ""}, {"value", "no name"}}));
  EXPECT_EQ(PairFields(encode, 2), (Fields{{"index", "1"}, {"name", "same"}, {"value", ""}}));
  // The expected bytes are the UTF-8 form of the UTF-16 text queued above, C3 A9 for each accented
  // letter.
  EXPECT_EQ(PairFields(encode, 3), (Fields{{"index", "2"}, {"name", "same"}, {"value", "\xC3\xA9t\xC3\xA9"}}));
}

TEST(CustomMetadata, copiesTheHostsTextsWhenTheyAreQueued) {
  Encode encode;
  std::u16string name = u"original name";
  std::u16string value = u"original value";
  ASSERT_EQ(encode->AddCustomMetadata(name.c_str(), value.c_str()), kMetaOK);
  // Overwriting with the same length keeps the buffers where they are, so a queue that had kept
  // the host's pointers would read the x and y fill instead of the original texts.
  name.assign(name.size(), u'x');
  value.assign(value.size(), u'y');
  ASSERT_EQ(encode->CommitCustomMetadata(), kMetaOK);
  EXPECT_EQ(PairFields(encode, 1), (Fields{{"index", "0"}, {"name", "original name"}, {"value", "original value"}}));
}

TEST(CustomMetadata, refusesANullNameOrValueAndQueuesNothing) {
  Encode encode;
  EXPECT_EQ(encode->AddCustomMetadata(u"name", nullptr), kMetaErrNullPointer);
  EXPECT_EQ(encode->AddCustomMetadata(nullptr, u"value"), kMetaErrNullPointer);
  EXPECT_EQ(encode->AddCustomMetadata(nullptr, nullptr), kMetaErrNullPointer);
  EXPECT_EQ(encode.impl().queuedPairs(), 0u);
  // The commit after the refused calls must act like an empty one, leaving no item and no count
  // behind.
  const std::string file = encode.Snapshot(Packet::File);
  EXPECT_EQ(encode->CommitCustomMetadata(), kMetaOK);
  EXPECT_EQ(encode.Snapshot(Packet::File), file);
}

TEST(CustomMetadata, keepsPairsQueuedBeforeTheDocumentsExistUntilACommitCanWriteThem) {
  // Encode begins its object in the constructor, so this test creates one by hand to queue a pair
  // before any document exists.
  IKXMPMetadata* object = nullptr;
  ASSERT_EQ(CreateXMPMetadata(&object), kMetaOK);
  CXMPMetadata& impl = *static_cast<CXMPMetadata*>(object);
  ASSERT_EQ(object->AddCustomMetadata(u"early", u"pair"), kMetaOK);
  EXPECT_EQ(object->CommitCustomMetadata(), kMetaErrWrongState) << "no file document yet";
  // The failed commit leaves the queue as it was, which is what allows a later commit to succeed.
  EXPECT_EQ(impl.queuedPairs(), 1u) << "nothing is lost";

  ASSERT_EQ(object->Initialize(), kMetaOK);
  ASSERT_EQ(object->BeginMetadata(), kMetaOK);
  // Initialize and BeginMetadata must not clear the queue, since the pair was added before both.
  ASSERT_EQ(object->CommitCustomMetadata(), kMetaOK);
  ParsedPacket packet(FetchPacket(object, Packet::File));
  EXPECT_EQ(packet.Get(NamespaceUri(Ns::Xtra), FieldPath(Ns::Xtra, "Xtras", 1, "name")), "early");
  EXPECT_EQ(packet.Get(NamespaceUri(Ns::Xtra), "NXtras"), "1");
  object->Terminate();
  object->Release();
}

TEST(CustomMetadata, terminateDropsUncommittedPairs) {
  IKXMPMetadata* object = nullptr;
  ASSERT_EQ(CreateXMPMetadata(&object), kMetaOK);
  ASSERT_EQ(object->Initialize(), kMetaOK);
  ASSERT_EQ(object->BeginMetadata(), kMetaOK);
  ASSERT_EQ(object->AddCustomMetadata(u"dropped", u"pair"), kMetaOK);
  ASSERT_EQ(object->Terminate(), kMetaOK);
  // The object outlives Terminate until Release, so its queue can still be inspected here.
  EXPECT_EQ(static_cast<CXMPMetadata*>(object)->queuedPairs(), 0u);
  EXPECT_EQ(object->CommitCustomMetadata(), kMetaErrWrongState) << "the documents are gone";

  // The same object is started again, so a pair that survived Terminate would be written by this
  // commit.
  ASSERT_EQ(object->Initialize(), kMetaOK);
  ASSERT_EQ(object->BeginMetadata(), kMetaOK);
  ASSERT_EQ(object->CommitCustomMetadata(), kMetaOK);
  ParsedPacket packet(FetchPacket(object, Packet::File));
  EXPECT_FALSE(packet.Get(NamespaceUri(Ns::Xtra), "NXtras"));
  // Counting the leaves also catches a leftover written under another name, which the check for
  // "NXtras" would miss.
  EXPECT_EQ(packet.LeafCount(), 1u) << "only the version stamp";
  object->Terminate();
  object->Release();
}
