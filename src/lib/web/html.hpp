// A lenient HTML parser that builds its tree only from the tags a page writes (no implied html, head
// or body), and the two reductions the web package makes of a page: the main-content extraction of
// the scrapers and the whole-page text of the fetcher.
//
// Nodes are kept in one array in document order, so that the descendants of a node are the nodes
// between it and its `end`. Element names are lower case; attribute values keep their case;
// character references are decoded in text and attribute values, but not inside script and style.
// Plain values and functions: any thread, nothing shared between calls.
#ifndef QO_WEB_HTML_HPP_
#define QO_WEB_HTML_HPP_

#include <string>
#include <string_view>
#include <vector>

namespace qo::web {

struct HtmlNode {
  enum Kind : unsigned char { kElement, kText, kComment };
  Kind kind = kElement;
  std::string name;     // element name, lower case
  std::string text;     // text or comment content
  std::string cls;      // value of the class attribute
  std::string role;     // value of the role attribute
  std::string href;     // value of the href attribute
  bool has_class = false;
  bool has_role = false;
  int parent = -1;      // -1 for a node at the top level
  int end = 0;          // one past the last descendant
  int children = 0;     // number of child nodes
};

struct HtmlDocument {
  std::vector<HtmlNode> nodes;
};

// Parses `html`; never fails on malformed markup.
HtmlDocument ParseHtml(std::string_view html);

// Decodes character references in `text` as a browser does in text content.
std::string DecodeCharacterReferences(std::string_view text);

struct MainContent {
  std::string title;
  std::string text;
};

// The page title and the text of its main-content element, with navigation, headers, footers,
// asides, scripts and styles inside that element left out.
MainContent ExtractMainContent(std::string_view html);

// The text of the whole page without its script, style, nav, footer and header elements.
std::string ExtractPageText(std::string_view html);

}  // namespace qo::web

#endif  // QO_WEB_HTML_HPP_
