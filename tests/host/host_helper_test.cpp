// The header-only host helpers, against an in-process object that counts
// its references and records how its getters are called.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kxmpmeta/host.hpp"

namespace {

using namespace Kelmaran;
using namespace Kelmaran::Host;
using ::testing::HasSubstr;

// Release only lowers the counter and never deletes, so a test can keep the object on the stack
// and still read `refs` after it has reached zero.
class FakeMetadata final : public IKXMPMetadata {
 public:
  MetaResult QueryInterface(const KGUID& iid, void** object) override {
    if (object == nullptr) return kMetaErrNullPointer;
    if (iid != IID_IKXMPMetadata && iid != IID_IKUnknown) return kMetaErrNoInterface;
    *object = this;
    // The new reference belongs to whoever receives the pointer, who has to release it.
    AddRef();
    return kMetaOK;
  }
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override { return --refs; }
  MetaResult Initialize() override { return kMetaOK; }
  MetaResult BeginMetadata() override { return kMetaOK; }
  MetaResult SetMetadata(MetadataId, ValueKind, const void*, std::uint32_t) override { return kMetaOK; }
  MetaResult AddCustomMetadata(const char16_t*, const char16_t*) override { return kMetaOK; }
  MetaResult CommitCustomMetadata() override { return kMetaOK; }
  MetaResult GetFileXMP(char16_t* buffer, std::uint32_t* size) override {
    // Recorded before any check, so a call that fails is counted too and calls.size() is the
    // number of the current call, starting at 1.
    calls.push_back(buffer == nullptr ? "size" : "copy");
    if (size == nullptr) return kMetaErrNullPointer;
    // The default of 0 never matches, because at least one call has been recorded by now.
    if (failOnCall == calls.size()) return kMetaErrWrongState;
    // The size is one more than the UTF-8 length, as the component announces it.
    *size = static_cast<std::uint32_t>(ToUTF8(packet).size() + 1 + (calls.size() == 2 ? growBy : 0));
    // Copies the terminator as well. It fits a buffer of the announced size, since text never has
    // more UTF-16 units than UTF-8 bytes: the default packet has 12 of each and announces 13.
    if (buffer != nullptr) std::char_traits<char16_t>::copy(buffer, packet.c_str(), packet.size() + 1);
    return kMetaOK;
  }
  MetaResult GetVideoXMP(char16_t*, std::uint32_t*) override { return kMetaErrNullPointer; }
  MetaResult GetAudioXMP(char16_t*, std::uint32_t*) override { return kMetaOK; }
  MetaResult Terminate() override { return kMetaOK; }

  std::uint32_t refs = 1;
  std::u16string packet = u"<x:xmpmeta/>";
  std::vector<std::string> calls;
  std::size_t failOnCall = 0;  // 1 fails the size call, 2 the copy call
  // Added to the size announced by the second call only, so the two calls disagree.
  std::uint32_t growBy = 0;
};

TEST(InterfacePtr, adoptsTheFactoryReferenceAndReleasesItOnce) {
  FakeMetadata object;  // holds the one reference a factory hands out
  {
    MetadataPtr p = MetadataPtr::Adopt(&object);
    EXPECT_EQ(object.refs, 1u);
    EXPECT_EQ(p.Get(), &object);
  }
  // The pointer's destructor gave back the adopted reference; adopting had added none.
  EXPECT_EQ(object.refs, 0u);
}

TEST(InterfacePtr, receivesAnOutParameterAfterReleasingWhatItHeld) {
  FakeMetadata first, second;
  MetadataPtr p = MetadataPtr::Adopt(&first);
  // Receive lets go of the held object before handing out its slot; otherwise the store below
  // would overwrite the pointer and leak a reference.
  IKXMPMetadata** slot = p.Receive();
  EXPECT_EQ(first.refs, 0u);
  *slot = &second;  // as CreateXMPMetadata stores its object
  EXPECT_EQ(p.Get(), &second);
  p.Reset();
  EXPECT_EQ(second.refs, 0u);
  EXPECT_FALSE(p);
}

TEST(InterfacePtr, countsReferencesThroughCopiesMovesAndAssignments) {
  FakeMetadata object;
  MetadataPtr a = MetadataPtr::Adopt(&object);
  MetadataPtr b = a;  // copy: +1
  EXPECT_EQ(object.refs, 2u);
  MetadataPtr c = std::move(b);  // move: no change
  EXPECT_EQ(object.refs, 2u);
  EXPECT_FALSE(b);
  // Both already point to the same object, so the reference gained and the one dropped cancel out.
  c = a;  // self-sharing assignment: still one reference each
  EXPECT_EQ(object.refs, 2u);
  MetadataPtr& same = c;
  // Releasing the old reference must not cost the object the one being assigned.
  c = same;  // assigning a pointer to itself keeps its reference
  EXPECT_EQ(object.refs, 2u);
  MetadataPtr shared(&object);  // sharing a raw pointer adds a reference
  EXPECT_EQ(object.refs, 3u);
  shared = nullptr;
  // With `shared` cleared the count is 2, and emptying `c` leaves only the reference held by `a`.
  c = MetadataPtr();
  EXPECT_EQ(object.refs, 1u);
  // Unlike Reset, Detach empties the pointer without releasing, so the count stays at 1 and the
  // caller now owns that reference.
  IKXMPMetadata* raw = a.Detach();  // gives the reference back to the caller
  EXPECT_EQ(raw, &object);
  EXPECT_EQ(object.refs, 1u);
  EXPECT_FALSE(a);
}

TEST(InterfacePtr, queriesAnInterfaceAndHoldsTheReferenceTheObjectAdded) {
  FakeMetadata object;
  const MetadataPtr p = MetadataPtr::Adopt(&object);
  {
    TInterfacePtr<IKUnknown> identity;
    EXPECT_EQ(p.QueryInterface(identity), kMetaOK);
    EXPECT_EQ(identity.Get(), static_cast<IKUnknown*>(&object));
    // One reference is held by `p` and one by `identity`, which releases its own at the end of
    // this block.
    EXPECT_EQ(object.refs, 2u);
  }
  EXPECT_EQ(object.refs, 1u);
  MetadataPtr empty;
  TInterfacePtr<IKUnknown> out;
  // With no object to ask, the query reports a null pointer and leaves the output empty.
  EXPECT_EQ(empty.QueryInterface(out), kMetaErrNullPointer);
  EXPECT_FALSE(out);
  p.Get()->AddRef();
  p.Get()->Release();
  EXPECT_EQ(object.refs, 1u);
}

TEST(GetPacket, asksForTheSizeThenCopiesIntoABufferOfThatSize) {
  FakeMetadata object;
  // This text has 32 UTF-16 units but 35 UTF-8 bytes, so the fake announces 36. The result must
  // still equal the packet, with nothing left of the unused tail.
  object.packet = u"<x:xmpmeta>Kraków 😀</x:xmpmeta>";
  EXPECT_EQ(GetPacket(object, &IKXMPMetadata::GetFileXMP), object.packet);
  EXPECT_EQ(object.calls, (std::vector<std::string>{"size", "copy"}));
}

TEST(GetPacket, convertsThePacketToUtf8) {
  FakeMetadata object;
  object.packet = u"Łódź — 夏 😀";
  EXPECT_EQ(GetPacketUTF8(object, &IKXMPMetadata::GetFileXMP), "Łódź — 夏 😀");
}

TEST(GetPacket, throwsTheFailureCodeOfEitherCallWithItsName) {
  for (std::size_t failing : {1u, 2u}) {
    FakeMetadata object;
    object.failOnCall = failing;
    try {
      GetPacket(object, &IKXMPMetadata::GetFileXMP, "GetFileXMP");
      ADD_FAILURE() << "no exception for call " << failing;
    } catch (const MetaError& e) {
      EXPECT_EQ(e.result(), kMetaErrWrongState);
      EXPECT_THAT(e.what(), HasSubstr("GetFileXMP failed: kMetaErrWrongState (0xC00B0002)"));
    }
    // A failed size call must end the fetch: failing on call 1 leaves one recorded call, failing
    // on call 2 leaves two.
    EXPECT_EQ(object.calls.size(), failing);
  }
}

TEST(GetPacket, refusesAPacketThatGrewBetweenTheTwoCalls) {
  FakeMetadata object;
  // The size call announces 13 and the copy call 14, which must be reported as an error.
  object.growBy = 1;
  EXPECT_THROW(GetPacket(object, &IKXMPMetadata::GetFileXMP), std::runtime_error);
}

TEST(ResultNames, nameEveryCodeWithItsMeaning) {
  struct Case {
    MetaResult code;
    const char* name;
  };
  const Case cases[] = {
      {kMetaOK, "kMetaOK"},
      {kMetaErrNullPointer, "kMetaErrNullPointer"},
      {kMetaErrInvalidArgument, "kMetaErrInvalidArgument"},
      {kMetaErrWrongState, "kMetaErrWrongState"},
      {kMetaErrNoInterface, "kMetaErrNoInterface"},
      {kMetaErrDocumentCreate, "kMetaErrDocumentCreate"},
      {kMetaErrTempPath, "kMetaErrTempPath"},
      {kMetaErrUnexpected, "kMetaErrUnexpected"},
      {kMetaErrException, "kMetaErrException"},
  };
  std::vector<std::string> meanings;
  for (const auto& c : cases) {
    EXPECT_STREQ(ResultName(c.code), c.name);
    EXPECT_THAT(std::string(ResultMeaning(c.code)), ::testing::Not(::testing::IsEmpty()));
    meanings.push_back(ResultMeaning(c.code));
  }
  // std::unique drops only neighbouring duplicates, so the meanings have to be sorted first.
  std::sort(meanings.begin(), meanings.end());
  EXPECT_EQ(std::unique(meanings.begin(), meanings.end()), meanings.end()) << "two codes share a meaning";
  EXPECT_STREQ(ResultName(0x12345678u), "unknown result");
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(DescribeResult(kMetaErrTempPath).rfind("kMetaErrTempPath (0xC00C0001): ", 0), 0u);
  EXPECT_THAT(DescribeResult(0x12345678u), HasSubstr("0x12345678"));
}

TEST(TextConversion, roundTripsEveryPlaneAndReplacesBrokenSequences) {
  // Characters of 1, 2, 3 and 4 UTF-8 bytes; the last becomes a surrogate pair, so the UTF-16 text
  // has 5 units.
  const std::string utf8 = "A\u00e9\u20ac\U0001F600";
  EXPECT_EQ(ToUTF16(utf8), u"A\u00e9\u20ac\U0001F600");
  EXPECT_EQ(ToUTF8(ToUTF16(utf8)), utf8);
  struct Case {
    std::string in;
    std::u16string out;
  };
  // Each byte that cannot be part of a valid sequence gives its own U+FFFD, so the three-byte
  // surrogate gives three. Literals are split where a following "b" would otherwise be read as
  // part of the hex escape.
  const Case broken[] = {
      {"a\xff"
       "b",
       u"a\uFFFDb"},        // a byte that starts nothing
      {"\xc3", u"\uFFFD"},  // a sequence cut short at the end
      {"\xe2\x82"
       "x",
       u"\uFFFD\uFFFDx"},                       // cut short before a letter
      {"\xc0\xaf", u"\uFFFD\uFFFD"},            // an overlong form
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
  };
  for (const auto& c : broken) EXPECT_EQ(ToUTF16(c.in), c.out);
  EXPECT_EQ(ToUTF8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");  // unpaired surrogate
  // A low surrogate with no high one before it is replaced alone, and the letter after it
  // survives.
  EXPECT_EQ(ToUTF8(u"\xDC00x"), "\xEF\xBF\xBDx");
}

}  // namespace
