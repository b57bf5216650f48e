// A small XML element tree and its indented serialisation.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kelvane {

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;  // empty text is left unset, so an empty element serialises as "<name />"
  std::vector<XmlElement> children;

  // Appends a child and returns it.
  XmlElement& add(std::string child_name, std::string child_text = {});
};

// The tree as an XML file: the declaration line '<?xml version="1.0" encoding="UTF-8"?>', then
// the elements indented by two spaces per level (an element without children keeps its text on
// its own line), with "&", "<", ">" escaped in text, and one final LF.
std::string xml_document(const XmlElement& root);

}  // namespace kelvane
