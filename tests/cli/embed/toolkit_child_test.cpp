// The toolkit child kept from file to file: a file's packet never depends on
// the files it read before, whether the child can start its toolkit afresh
// after each file or, where something else holds the toolkit, ends instead.
// (ctest runs each test in a process of its own, so each starts its child
// from the state it sets up.)
#include <exempi/xmp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/containers.hpp"
#include "embed/embed.hpp"
#include "embedding.hpp"

namespace kxmpmeta::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kUri = "http://example.com/clips/1.0/";

// A packet that names kUri by `prefix`, written out by hand: parsing it here would register the prefix in
// this process, and so in every child forked from it.
std::string PacketNaming(const std::string& prefix) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:" +
         prefix + "=\"" + kUri + "\"><" + prefix + ":take>3</" + prefix +
         ":take></rdf:Description></rdf:RDF></x:xmpmeta>";
}

const std::string kTitle =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>video/mp4</dc:format>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>";

class ToolkitChild : public Embedding {
 protected:
  // One file's packet names kUri "studio", the next file's "clip"; the new packet laid over the second keeps
  // its "clip", as a run of that file alone writes it.
  void ExpectTheSecondFileKeepsItsOwnPrefix() {
    StartToolkitChild();
    const auto first = Copy("clip.mp4"), second = Copy("clip.mp4");
    ASSERT_NO_THROW(EmbedPacket(first, PacketNaming("studio")));
    ASSERT_TRUE(ReadHeldPacket(first).has_value());
    ASSERT_NO_THROW(EmbedPacket(second, PacketNaming("clip")));
    ASSERT_NO_THROW(EmbedMerged(second, IdentifyContainer(second), {{kTitle, {}, {}}}, true));
    const std::string packet = ReadEmbeddedPacket(second).value_or("");
    EXPECT_THAT(packet, HasSubstr("xmlns:clip=\"" + std::string(kUri) + "\""));
    EXPECT_THAT(packet, HasSubstr("<clip:take>3</clip:take>"));
    EXPECT_THAT(packet, Not(HasSubstr("studio")));
    EXPECT_THAT(packet, HasSubstr("video/mp4"));
  }
};

TEST_F(ToolkitChild, writesAFilesPacketAsIfItWereTheFirstFileItRead) { ExpectTheSecondFileKeepsItsOwnPrefix(); }

TEST_F(ToolkitChild, writesAFilesPacketAsIfItWereTheFirstEvenWhereItCannotStartTheToolkitAfresh) {
  // Held here as well, the toolkit the child inherits cannot end between files: the child ends after each.
  ASSERT_TRUE(xmp_init());
  ExpectTheSecondFileKeepsItsOwnPrefix();
  xmp_terminate();
}

}  // namespace
}  // namespace kxmpmeta::cli
