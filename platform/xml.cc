#include "platform/xml.h"

#include <pugixml.hpp>

namespace kelvane {

XmlElement& XmlElement::add(std::string child_name, std::string child_text) {
  children.push_back(XmlElement{std::move(child_name), {}, std::move(child_text), {}});
  return children.back();
}

namespace {

void build(pugi::xml_node parent, const XmlElement& e) {
  pugi::xml_node node = parent.append_child(e.name.c_str());
  for (const auto& [name, value] : e.attributes) {
    node.append_attribute(name.c_str()).set_value(value.c_str());
  }
  if (!e.text.empty()) node.text().set(e.text.c_str());
  for (const XmlElement& child : e.children) build(node, child);
}

}  // namespace

namespace {

// Appends what pugixml writes to a string: no stream buffer and no copy of a large document.
struct StringWriter : pugi::xml_writer {
  std::string& out;
  explicit StringWriter(std::string& o) : out(o) {}
  void write(const void* data, size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

// About the size of the written element: its tags, attributes, text and indentation. A feed of
// thousands of items is written into a string of that size at once rather than one that doubles
// as it grows.
size_t written_size(const XmlElement& e, size_t depth) {
  size_t size = 2 * e.name.size() + e.text.size() + 2 * depth + 8;
  for (const auto& [name, value] : e.attributes) size += name.size() + value.size() + 4;
  for (const XmlElement& child : e.children) size += written_size(child, depth + 1);
  return size;
}

}  // namespace

std::string xml_document(const XmlElement& root) {
  pugi::xml_document doc;
  build(doc, root);
  std::string out;
  size_t size = written_size(root, 0);
  out.reserve(size + size / 8 + 64);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  StringWriter writer(out);
  doc.save(writer, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  return out;
}

}  // namespace kelvane
