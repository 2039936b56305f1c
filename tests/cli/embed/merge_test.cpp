// Packets laid over a file's old one through the toolkit's model: what no
// layer lays stays node for node, what a layer lays replaces its namesake
// whole; and the lists of two languages the toolkit would rewrite, found in
// the packet's own text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.hpp"
#include "embed/embed.hpp"
#include "embed/toolkit.hpp"

namespace kxmpmeta::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Properties go in verbatim and unchecked, so a test can build a packet that does not parse by
// passing an unclosed element. Each prefix a test uses must be declared here; an undeclared one
// would leave the XML namespaces invalid.
std::string Packet(const std::string& properties) {
  // The adjacent literals join into one string before the plus sign applies. The start tag of
  // rdf:Description stays open across them and closes just before the properties.
  return R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
         R"(<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/")"
         R"( xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/")"
         R"( xmlns:stEvt="http://ns.adobe.com/xap/1.0/sType/ResourceEvent#" xmlns:acme="http://acme.example/ns/1.0/")"
         R"( xmlns:xapDyn="http://ns.kxmpmeta.org/xap/1.0/dyn/">)" +
         properties + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// What another program wrote: every form a property takes.
const std::string kBeneath = Packet(
    R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Old</rdf:li><rdf:li xml:lang="de">Alt</rdf:li>)"
    R"(<rdf:li xml:lang="fr">Vieux</rdf:li></rdf:Alt></dc:title>)"
    R"(<dc:subject><rdf:Bag><rdf:li>alpha</rdf:li><rdf:li>beta</rdf:li></rdf:Bag></dc:subject>)"
    R"(<xmpMM:History><rdf:Seq><rdf:li rdf:parseType="Resource"><stEvt:action>saved</stEvt:action>)"
    R"(<stEvt:when>2020-01-01T10:00:00+02:00</stEvt:when></rdf:li></rdf:Seq></xmpMM:History>)"
    R"(<acme:thing rdf:parseType="Resource"><acme:a>1</acme:a><acme:b><rdf:Seq><rdf:li>x</rdf:li></rdf:Seq></acme:b>)"
    R"(</acme:thing><acme:qualified rdf:parseType="Resource"><rdf:value>v</rdf:value><acme:q>qq</acme:q>)"
    R"(</acme:qualified><acme:link rdf:resource="http://example.org/x"/><xmp:Rating>3</xmp:Rating>)"
    R"(<dc:creator><rdf:Seq><rdf:li>Old One</rdf:li><rdf:li>Old Two</rdf:li></rdf:Seq></dc:creator>)"
    R"(<xapDyn:Duration>9:0:0:0</xapDyn:Duration>)");

// Parses the packet afresh on each call and lists the property's nodes, so two packets are
// compared by what the toolkit reads in them, not by their text. An absent property gives an empty
// list.
std::vector<std::string> NodesOf(const std::string& packet, const char* schema, const char* path) {
  StartToolkit();
  const Xmp xmp(xmp_new(packet.data(), packet.size()));
  // A failed parse is recorded as a test failure here, because the empty list returned next would
  // otherwise pass for an absent property.
  EXPECT_TRUE(xmp);
  return xmp ? PropertyNodes(xmp, schema, path) : std::vector<std::string>{};
}

struct Property {
  const char* schema;
  const char* path;
};

TEST(MergeOver, keepsWhatNoLayerLaysNodeForNodeAndReplacesWhatOneLaysWhole) {
  const std::string layer = Packet(R"(<dc:creator><rdf:Seq><rdf:li>A. Berg</rdf:li></rdf:Seq></dc:creator>)"
                                   R"(<xmp:Rating>5</xmp:Rating><xmp:CreatorTool>kxmpmeta</xmp:CreatorTool>)");
  // A layer is its packet, then the paths it removes from the result, then the paths of its own
  // that it withholds.
  const MergedPacket merged = MergeOver(kBeneath, {{layer, {}, {}}});
  // The title has three languages on purpose: a list of just a default and one other language is
  // what the toolkit may rewrite on parsing.
  const Property kept[] = {
      {"http://purl.org/dc/elements/1.1/", "dc:title"},          {"http://purl.org/dc/elements/1.1/", "dc:subject"},
      {"http://ns.adobe.com/xap/1.0/mm/", "xmpMM:History"},      {"http://acme.example/ns/1.0/", "acme:thing"},
      {"http://acme.example/ns/1.0/", "acme:qualified"},         {"http://acme.example/ns/1.0/", "acme:link"},
      {"http://ns.kxmpmeta.org/xap/1.0/dyn/", "xapDyn:Duration"}};
  for (const Property& p : kept) {
    // Without this check, a mistyped path would give two empty lists, which compare equal.
    EXPECT_FALSE(NodesOf(kBeneath, p.schema, p.path).empty()) << p.path;
    EXPECT_EQ(NodesOf(merged.packet, p.schema, p.path), NodesOf(kBeneath, p.schema, p.path)) << p.path;
  }
  const Property laid[] = {{"http://purl.org/dc/elements/1.1/", "dc:creator"},
                           {"http://ns.adobe.com/xap/1.0/", "xmp:Rating"},
                           {"http://ns.adobe.com/xap/1.0/", "xmp:CreatorTool"}};
  // The expected nodes come from the layer alone. The creator list beneath holds two names and the
  // layer's holds one, so joining the lists instead of replacing would fail here.
  for (const Property& p : laid)
    EXPECT_EQ(NodesOf(merged.packet, p.schema, p.path), NodesOf(layer, p.schema, p.path)) << p.path;
  // The nine properties beneath split into seven kept and two replaced, dc:creator and xmp:Rating.
  // xmp:CreatorTool is new and enters no count.
  EXPECT_EQ(merged.count.kept, 7u);
  EXPECT_EQ(merged.count.replaced, 2u);
  EXPECT_EQ(merged.count.removed, 0u);
}

TEST(MergeOver, takesAwayWhatALayerRemovesAndLaysNothingItWithholds) {
  // This duration differs from the 9:0:0:0 beneath, so laying it despite the withholding would
  // show.
  const std::string from = Packet(R"(<xmp:Rating>4</xmp:Rating><xapDyn:Duration>0:0:1:0</xapDyn:Duration>)");
  const std::string layer = Packet(R"(<xmp:CreatorTool>kxmpmeta</xmp:CreatorTool>)");
  // Layers apply in order: the first lays Rating 4, the second then removes it. Removing
  // xmp:Nothing, which no packet holds, is no error and is not counted.
  const MergedPacket merged =
      MergeOver(kBeneath, {{from, {}, {"xapDyn:Duration"}}, {layer, {"dc:subject", "xmp:Rating", "xmp:Nothing"}, {}}});
  EXPECT_THAT(NodesOf(merged.packet, "http://purl.org/dc/elements/1.1/", "dc:subject"), IsEmpty());
  EXPECT_THAT(NodesOf(merged.packet, "http://ns.adobe.com/xap/1.0/", "xmp:Rating"), IsEmpty());
  EXPECT_EQ(NodesOf(merged.packet, "http://ns.kxmpmeta.org/xap/1.0/dyn/", "xapDyn:Duration"),
            NodesOf(kBeneath, "http://ns.kxmpmeta.org/xap/1.0/dyn/", "xapDyn:Duration"));
  // Rating was replaced by the first layer, then removed by the second: what the packet beneath held is gone.
  EXPECT_EQ(merged.count.kept, 7u);
  // Each property beneath counts once: seven kept, Rating as replaced although it is later
  // removed, and dc:subject as removed, nine in all.
  EXPECT_EQ(merged.count.replaced, 1u);
  EXPECT_EQ(merged.count.removed, 1u);
}

TEST(MergeOver, laysALayerOverNothingAsItStandsAndRefusesABaseThatDoesNotParse) {
  const std::string layer = Packet("<xmp:Rating>5</xmp:Rating>");
  // With an empty base the layer's text comes back byte for byte, even when it asks to remove a
  // property it does not hold.
  EXPECT_EQ(MergeOver("", {{layer, {"dc:title"}, {}}}).packet, layer);
  EXPECT_EQ(MergeOver("", {{layer, {}, {}}}).count.kept, 0u);
  // The unclosed title makes the base malformed, which is reported as InputError; the next line
  // covers a layer that is no packet.
  EXPECT_THROW(MergeOver(Packet("<dc:title>"), {{layer, {}, {}}}), InputError);
  EXPECT_THROW(MergeOver(kBeneath, {{"not xmp", {}, {}}}), std::runtime_error);
}

// A list is named only if it has exactly two items, one of them x-default, and their texts differ;
// their order does not matter. The name given is the outermost property's, so a pair in acme:t
// inside acme:s yields acme:s.
TEST(ListsTheToolkitRewrites, namesTheTopLevelPropertyOfEachPairOfLanguagesWhoseTextsDiffer) {
  const struct {
    const char* name;
    std::string properties;
    std::vector<std::string> rewritten;
  } cases[] = {
      {"a default and one language that differ",
       R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Old</rdf:li><rdf:li xml:lang="de">Alt</rdf:li></rdf:Alt></dc:title>)",
       {"dc:title"}},
      {"the default second",
       R"(<dc:rights><rdf:Alt><rdf:li xml:lang="de">Alt</rdf:li><rdf:li xml:lang="x-default">Old</rdf:li></rdf:Alt></dc:rights>)",
       {"dc:rights"}},
      {"the pair deep in a structure",
       R"(<acme:s rdf:parseType="Resource"><acme:t><rdf:Alt><rdf:li xml:lang="x-default">a</rdf:li>)"
       R"(<rdf:li xml:lang="de">b</rdf:li></rdf:Alt></acme:t></acme:s>)",
       {"acme:s"}},
      {"the same text twice",
       R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Old</rdf:li><rdf:li xml:lang="de">Old</rdf:li></rdf:Alt></dc:title>)",
       {}},
      {"three languages",
       R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">a</rdf:li><rdf:li xml:lang="de">b</rdf:li>)"
       R"(<rdf:li xml:lang="fr">c</rdf:li></rdf:Alt></dc:title>)",
       {}},
      {"two languages without the default",
       R"(<dc:title><rdf:Alt><rdf:li xml:lang="en">a</rdf:li><rdf:li xml:lang="de">b</rdf:li></rdf:Alt></dc:title>)",
       {}},
      {"alternatives without languages",
       R"(<acme:alt><rdf:Alt><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Alt></acme:alt>)",
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ListsTheToolkitRewrites(Packet(c.properties)), c.rewritten) << c.name;
  // What the toolkit does with the first: the reason for the check.
  const std::string pair = Packet(cases[0].properties);
  // The German item reads "Alt" in the packet, yet the second and fourth nodes must both hold
  // "Old": parsing alone overwrites it with the default's text. This fails if the toolkit ever
  // stops doing so.
  EXPECT_THAT(NodesOf(pair, "http://purl.org/dc/elements/1.1/", "dc:title"),
              ElementsAre(::testing::_, ::testing::HasSubstr("\nOld\n"), ::testing::_, ::testing::HasSubstr("\nOld\n"),
                          ::testing::_));
}

}  // namespace
}  // namespace kxmpmeta::cli
