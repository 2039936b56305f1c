// A parsed XMP packet as plain data: its top-level properties with their
// items, fields and qualifiers, in the toolkit's order and named as the
// toolkit names them ("dc:title"). The embed makes it with the toolkit; the
// job's read-back and the commands read it without the toolkit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kxmpmeta::cli {

/// The form of a node's value.
enum class XmpShape { kSimple, kStruct, kBag, kSeq, kAlt, kAltText };

/// One node: a property, a field of a structure, an item of an array or a qualifier.
struct XmpNode {
  std::string name;   ///< "dc:title", "stMkr:time", "xml:lang"; empty for an array item
  std::string ns;     ///< of a top-level property, its namespace's URI
  std::string value;  ///< the text of a simple value
  XmpShape shape = XmpShape::kSimple;
  bool uri = false;                 ///< a simple value written as a resource (rdf:resource)
  std::vector<XmpNode> qualifiers;  ///< in the toolkit's order
  std::vector<XmpNode> children;    ///< the items of an array or the fields of a structure, in order

  bool IsArray() const { return shape != XmpShape::kSimple && shape != XmpShape::kStruct; }
  /// The field `fieldName` of a structure, or null.
  const XmpNode* Field(std::string_view fieldName) const { return Named(children, fieldName); }
  /// The qualifier `qualifierName`, or null.
  const XmpNode* Qualifier(std::string_view qualifierName) const { return Named(qualifiers, qualifierName); }

  static const XmpNode* Named(const std::vector<XmpNode>& nodes, std::string_view wanted) {
    for (const XmpNode& node : nodes)
      if (node.name == wanted) return &node;
    return nullptr;
  }
};

/// The top-level properties of a packet, in the toolkit's order.
struct XmpTree {
  std::vector<XmpNode> properties;

  /// The property `name` ("dc:title"), or null.
  const XmpNode* Find(std::string_view name) const { return XmpNode::Named(properties, name); }
};

/// Deepest nesting of properties, fields, items and qualifiers a packet read back may have; real packets
/// need a few levels (xmpMM:History, its items and their fields need three).
inline constexpr std::size_t kMaxXmpDepth = 64;

/// The tree as bytes for a pipe, one node after another, from the child that parsed the packet.
std::string TreeBytes(const XmpTree& tree);

/// The tree that TreeBytes wrote into `bytes`, or nothing when they are not such bytes or nest deeper than
/// kMaxXmpDepth.
std::optional<XmpTree> TreeFromBytes(std::string_view bytes);

}  // namespace kxmpmeta::cli
