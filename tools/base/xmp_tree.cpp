// A tree's nodes in pre-order, each as its depth, where it hangs (child or
// qualifier), its form, and its three texts with their lengths; read back
// without recursion, so a damaged stream cannot exhaust the stack.
#include "base/xmp_tree.hpp"

#include <cstdint>

namespace kxmpmeta::cli {

namespace {

// Eight bytes, the highest first: 258 ends in the bytes 1 and 2.
void PutNumber(std::string& out, std::uint64_t n) {
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
}

// The length goes first, so the text may hold any byte, zero included, without escaping.
void PutText(std::string& out, const std::string& text) {
  PutNumber(out, text.size());
  out += text;
}

// A node carries its depth and no count of what hangs below it; the reader finds its parent from
// the depth and the order alone.
void PutNode(std::string& out, const XmpNode& node, std::size_t depth, bool qualifier) {
  PutNumber(out, depth);
  out += static_cast<char>(qualifier);
  out += static_cast<char>(node.shape);
  out += static_cast<char>(node.uri);
  PutText(out, node.name);
  PutText(out, node.ns);
  PutText(out, node.value);
  for (const XmpNode& q : node.qualifiers) PutNode(out, q, depth + 1, true);
  for (const XmpNode& c : node.children) PutNode(out, c, depth + 1, false);
}

// Reads from the front of bytes it does not own. A failed Text may already have used up its
// length, so reading cannot resume after a failure.
class Bytes {
 public:
  explicit Bytes(std::string_view bytes) : bytes_(bytes) {}
  bool Done() const { return bytes_.empty(); }
  std::optional<std::uint64_t> Number() {
    if (bytes_.size() < 8) return std::nullopt;
    std::uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n = (n << 8) | static_cast<unsigned char>(bytes_[static_cast<std::size_t>(i)]);
    bytes_.remove_prefix(8);
    return n;
  }
  std::optional<unsigned char> Byte() {
    if (bytes_.empty()) return std::nullopt;
    const auto b = static_cast<unsigned char>(bytes_.front());
    bytes_.remove_prefix(1);
    return b;
  }
  std::optional<std::string> Text() {
    const auto size = Number();
    // Checked against what is left before the copy, so a damaged length cannot ask for a huge
    // string.
    if (!size || *size > bytes_.size()) return std::nullopt;
    std::string text(bytes_.substr(0, *size));
    bytes_.remove_prefix(*size);
    return text;
  }

 private:
  std::string_view bytes_;
};

}  // namespace

std::string TreeBytes(const XmpTree& tree) {
  std::string out;
  for (const XmpNode& property : tree.properties) PutNode(out, property, 0, false);
  return out;
}

// Empty input gives an empty tree, as TreeBytes writes one.
std::optional<XmpTree> TreeFromBytes(std::string_view bytes) {
  XmpTree tree;
  std::vector<XmpNode*> open;  // the last node at each depth, from the top-level property down
  for (Bytes in(bytes); !in.Done();) {
    const auto depth = in.Number();
    const auto qualifier = in.Byte(), shape = in.Byte(), uri = in.Byte();
    auto name = in.Text(), ns = in.Text(), value = in.Text();
    // A node lies at most one level below the one before it: the first must have depth 0, and the
    // next may have 0 or 1, not 2.
    if (!depth || !qualifier || !shape || !uri || !name || !ns || !value || *depth > open.size() ||
        *depth >= kMaxXmpDepth || *shape > static_cast<unsigned char>(XmpShape::kAltText))
      return std::nullopt;
    // Leaves just the ancestors: after depths 0, 1, 2, a node at depth 1 keeps one entry, its
    // parent. This must come before emplace_back, which may move the earlier siblings and leave
    // pointers to them dangling.
    open.resize(*depth);
    std::vector<XmpNode>& siblings =
        open.empty() ? tree.properties : (*qualifier != 0 ? open.back()->qualifiers : open.back()->children);
    XmpNode& node = siblings.emplace_back();
    node.name = std::move(*name);
    node.ns = std::move(*ns);
    node.value = std::move(*value);
    node.shape = static_cast<XmpShape>(*shape);
    node.uri = *uri != 0;
    open.push_back(&node);
  }
  return tree;
}

}  // namespace kxmpmeta::cli
