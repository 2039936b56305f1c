// A parsed packet's nodes as plain data: the toolkit lists them depth first,
// each with its whole path, and each path step below its parent says whether
// the node is an item ("[2]"), a field ("/stMkr:time") or a qualifier
// ("/?xml:lang").
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "embed/toolkit.hpp"

namespace kxmpmeta::cli {

namespace {

// The option bit of a schema node; the C header names it in a macro without defining it.
constexpr uint32_t kSchemaNode = 0x80000000UL;

XmpShape ShapeOf(uint32_t options) {
  if ((options & XMP_PROP_ARRAY_IS_ALTTEXT) != 0) return XmpShape::kAltText;
  if ((options & XMP_PROP_ARRAY_IS_ALT) != 0) return XmpShape::kAlt;
  if ((options & XMP_PROP_ARRAY_IS_ORDERED) != 0) return XmpShape::kSeq;
  if ((options & XMP_PROP_VALUE_IS_ARRAY) != 0) return XmpShape::kBag;
  if ((options & XMP_PROP_VALUE_IS_STRUCT) != 0) return XmpShape::kStruct;
  return XmpShape::kSimple;
}

// A node on the way down from a top-level property, with the path the toolkit gave it.
struct Open {
  std::string path;
  XmpNode* node;
};

}  // namespace

XmpTree TreeOf(const Xmp& xmp) {
  XmpTree tree;
  std::vector<Open> open;
  XmpIterator it(xmp_iterator_new(xmp.get(), nullptr, nullptr, XMP_ITER_PROPERTIES));
  XmpText schema = NewText(), pathText = NewText(), value = NewText();
  uint32_t options = 0;
  while (it && xmp_iterator_next(it.get(), schema.get(), pathText.get(), value.get(), &options)) {
    if ((options & kSchemaNode) != 0) continue;
    std::string path = TextOf(pathText);
    // A node below the innermost open one has that node's path and one more step.
    auto below = [&path](const Open& parent) {
      return path.size() > parent.path.size() && path.compare(0, parent.path.size(), parent.path) == 0 &&
             (path[parent.path.size()] == '/' || path[parent.path.size()] == '[');
    };
    while (!open.empty() && !below(open.back())) open.pop_back();
    if (open.size() >= kMaxXmpDepth) throw InputError("nests deeper than " + std::to_string(kMaxXmpDepth) + " levels");
    XmpNode node;
    node.value = TextOf(value);
    node.shape = ShapeOf(options);
    node.uri = (options & XMP_PROP_VALUE_IS_URI) != 0;
    std::vector<XmpNode>* siblings = &tree.properties;
    if (open.empty()) {
      node.name = path;
      node.ns = TextOf(schema);
    } else {
      const std::string step = path.substr(open.back().path.size());
      const bool qualifier = (options & XMP_PROP_IS_QUALIFIER) != 0;
      if (step.rfind("/?", 0) == 0)
        node.name = step.substr(2);
      else if (step[0] == '/')
        node.name = step.substr(1);
      siblings = qualifier ? &open.back().node->qualifiers : &open.back().node->children;
    }
    siblings->push_back(std::move(node));
    open.push_back({std::move(path), &siblings->back()});
  }
  return tree;
}

}  // namespace kxmpmeta::cli
