// A parsed packet's tree as it crosses from the child that parsed it: whole,
// or refused when the bytes are cut short or nest deeper than the limit.
#include "base/xmp_tree.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kxmpmeta::cli {
namespace {

XmpNode Node(std::string name, std::string value, XmpShape shape = XmpShape::kSimple) {
  XmpNode node;
  node.name = std::move(name);
  node.value = std::move(value);
  node.shape = shape;
  return node;
}

// Every text and flag of a tree, depth first, for comparison.
std::string Described(const std::vector<XmpNode>& nodes) {
  // Qualifiers follow a "q" and children a "c", so a node that moved from one list to the other
  // changes the text even when its own fields are intact.
  std::string out;
  for (const XmpNode& n : nodes)
    out += "(" + n.name + "|" + n.ns + "|" + n.value + "|" + std::to_string(static_cast<int>(n.shape)) +
           (n.uri ? "|uri" : "") + " q" + Described(n.qualifiers) + " c" + Described(n.children) + ")";
  return out;
}

TEST(XmpTreeBytes, carryEveryNodeWithItsQualifiersAndItems) {
  XmpTree tree;
  XmpNode title = Node("dc:title", "", XmpShape::kAltText);
  title.ns = "http://purl.org/dc/elements/1.1/";
  // The explicit length keeps the zero byte inside the value; built from the pointer alone, the
  // string would end after "Kraków ".
  XmpNode item = Node("", std::string("Kraków \0 夏", sizeof "Kraków \0 夏" - 1));
  item.qualifiers.push_back(Node("xml:lang", "x-default"));
  title.children.push_back(item);
  XmpNode link = Node("xmp:Link", "http://example.org/");
  link.uri = true;
  XmpNode history = Node("xmpMM:History", "", XmpShape::kSeq);
  XmpNode event = Node("", "", XmpShape::kStruct);
  event.children.push_back(Node("stEvt:action", "saved"));
  history.children.push_back(event);
  tree.properties = {title, link, history, Node("x:empty", "")};

  const std::optional<XmpTree> back = TreeFromBytes(TreeBytes(tree));
  ASSERT_TRUE(back);
  EXPECT_EQ(Described(back->properties), Described(tree.properties));
  // No bytes at all count as an empty tree, not as a refusal, which is why the cuts in the next
  // test start at 1.
  EXPECT_EQ(TreeFromBytes("")->properties.size(), 0u);
}

TEST(XmpTreeBytes, refuseBytesCutShortOrNestedBeyondTheLimit) {
  XmpTree tree;
  tree.properties.push_back(Node("a:a", "value"));
  const std::string bytes = TreeBytes(tree);
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) EXPECT_FALSE(TreeFromBytes(bytes.substr(0, cut))) << cut;

  XmpNode deepest = Node("a:leaf", "x");
  // The leaf is the first level, so kMaxXmpDepth - 1 parents bring the tree to exactly the limit;
  // with a limit of 3 the loop would wrap twice.
  for (std::size_t depth = 1; depth < kMaxXmpDepth; ++depth) {
    XmpNode parent = Node("a:s", "", XmpShape::kStruct);
    parent.children.push_back(std::move(deepest));
    deepest = std::move(parent);
  }
  tree.properties = {deepest};
  EXPECT_TRUE(TreeFromBytes(TreeBytes(tree)));
  // One more parent around the tree just accepted puts it a single level past the limit, so the
  // two checks together pin the boundary.
  XmpNode deeper = Node("a:s", "", XmpShape::kStruct);
  deeper.children.push_back(std::move(tree.properties.front()));
  tree.properties = {deeper};
  EXPECT_FALSE(TreeFromBytes(TreeBytes(tree)));
}

}  // namespace
}  // namespace kxmpmeta::cli
