// DOCX body text: the w:p elements that stand directly in w:body, each one's text from its runs (w:t),
// tabs and line breaks, and the rows of the body's tables where they stand. Text boxes, fallback
// copies of alternate content, and paragraph properties are not part of a paragraph's text; headers,
// footers and notes live in parts of their own, which are not read.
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

// Calls `f` for each child element of `node` named `local`, looking through content controls
// (w:sdt / w:sdtContent), which may wrap rows and cells.
template <class F>
void ForEachChild(const pugi::xml_node& node, std::string_view local, F&& f) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view name = xml::Local(c);
    if (name == local) {
      f(c);
    } else if (name == "sdt") {
      ForEachChild(xml::Child(c, "sdtContent"), local, f);
    }
  }
}

// Appends to `out` (the cell's text so far) the text of a table cell: the non-empty texts of its
// paragraphs, those of tables nested in it included, in document order, joined by single blanks. A
// cell stays on its row's line, so the cells of a nested table are not given columns of their own.
void AppendCellText(const pugi::xml_node& cell, std::string& out) {
  for (pugi::xml_node c = cell.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view name = xml::Local(c);
    if (name == "p") {
      std::string text;
      AppendText(c, text);
      if (text.empty()) continue;
      if (!out.empty()) out += ' ';
      out += text;
    } else if (name == "tbl") {
      ForEachChild(c, "tr", [&](const pugi::xml_node& row) {
        ForEachChild(row, "tc", [&](const pugi::xml_node& inner) { AppendCellText(inner, out); });
      });
    } else if (name == "sdt") {
      AppendCellText(xml::Child(c, "sdtContent"), out);
    }
  }
}

// One line per row of `table`: its cells' texts separated by tabs.
void AppendTableRows(const pugi::xml_node& table, std::vector<std::string>& lines) {
  ForEachChild(table, "tr", [&](const pugi::xml_node& row) {
    std::string line;
    bool first = true;
    ForEachChild(row, "tc", [&](const pugi::xml_node& cell) {
      if (!first) line += '\t';
      first = false;
      std::string text;
      AppendCellText(cell, text);
      line += text;
    });
    lines.push_back(std::move(line));
  });
}

}  // namespace

std::vector<std::string> ReadDocxLines(const std::string& path, const ZipLimits& limits) {
  ZipReader zip(path, limits, "DOCX");
  std::string part = xml::MainPart(zip, path, "word/document.xml");
  std::string data = zip.Require(part);
  pugi::xml_document doc;
  xml::Parse(doc, data, path, part, limits);
  pugi::xml_node body = xml::Child(xml::Child(doc, "document"), "body");
  if (!body) throw DocumentError(ErrorKind::kMalformed, path + " is not a DOCX file (no document body)");
  std::vector<std::string> lines;
  for (pugi::xml_node c = body.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view name = xml::Local(c);
    if (name == "p") {
      std::string text;
      AppendText(c, text);
      lines.push_back(std::move(text));
    } else if (name == "tbl") {
      AppendTableRows(c, lines);
    }
  }
  return lines;
}

}  // namespace qo::documents
