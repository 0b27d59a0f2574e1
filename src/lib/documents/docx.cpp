// DOCX body paragraphs: the w:p elements that stand directly in w:body, each one's text from its
// runs (w:t), tabs and line breaks. Text boxes, fallback copies of alternate content, and
// paragraph properties are not part of the paragraph's text.
#include "lib/documents/xml.hpp"
#include "lib/documents/zip.hpp"

namespace qo::documents {

namespace {

void AppendText(const pugi::xml_node& node, std::string& out) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view name = xml::Local(c);
    if (name == "t") {
      out += c.child_value();
    } else if (name == "tab") {
      out += '\t';
    } else if (name == "br" || name == "cr") {
      out += '\n';
    } else if (name == "txbxContent" || name == "Fallback" || name == "pPr" || name == "rPr" || name == "del" ||
               name == "instrText") {
      continue;
    } else {
      AppendText(c, out);
    }
  }
}

}  // namespace

std::vector<std::string> ReadDocxParagraphs(const std::string& path, const ZipLimits& limits) {
  ZipReader zip(path, limits, "DOCX");
  std::string part = xml::MainPart(zip, path, "word/document.xml");
  std::string data = zip.Require(part);
  pugi::xml_document doc;
  xml::Parse(doc, data, path, part);
  pugi::xml_node body = xml::Child(xml::Child(doc, "document"), "body");
  if (!body) throw DocumentError(ErrorKind::kMalformed, path + " is not a DOCX file (no document body)");
  std::vector<std::string> paragraphs;
  for (pugi::xml_node c = body.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || xml::Local(c) != "p") continue;
    std::string text;
    AppendText(c, text);
    paragraphs.push_back(std::move(text));
  }
  return paragraphs;
}

}  // namespace qo::documents
