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

}  // namespace

std::string xml_document(const XmlElement& root) {
  pugi::xml_document doc;
  build(doc, root);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  StringWriter writer(out);
  doc.save(writer, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  return out;
}

}  // namespace kelvane
