/*
 * Turns HTML into a flat array of nodes and draws a title and readable text from it. Parser makes
 * one forward pass with a stack of open elements and appends nodes in document order, so the
 * descendants of node i fill the indexes from i + 1 up to its end. The extraction functions rely
 * on that layout: they scan the array, take a subtree as an index range and skip one by jumping to
 * its end. Malformed markup does not raise a parse error; it is closed, dropped or kept as text.
 */
#include "lib/web/html.hpp"

#include "lib/json/json.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "lib/text/unicode.hpp"
#include "lib/web/text.hpp"

namespace qo::web {
namespace {

// One named reference: the name without its '&' and the UTF-8 text it stands for. FindEntity
// searches by halves, so the table must be sorted by the bytes of the name. A name that needs its
// ';' includes it; a legacy name stands without.
struct Entity {
  const char* name;
  const char* text;
};

const Entity kEntities[] = {
#include "lib/web/entities.inc"
};

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || (c >= '0' && c <= '9'); }
// These tests ignore the locale and accept negative char values, so the bytes of a multi-byte
// UTF-8 character are neither letters nor spaces and pass through Lower unchanged.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }


// Code points 0x80 to 0x9F in a numeric reference mean the windows-1252 characters.
const uint16_t kCp1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                              0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

const Entity* FindEntity(std::string_view name) {
  // lower_bound finds the first name not less than the one sought, which may be a different name
  // or the end of the table, so the next line still compares for equality.
  auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                             [](const Entity& e, std::string_view n) { return std::string_view(e.name) < n; });
  if (it != std::end(kEntities) && std::string_view(it->name) == name) return &*it;
  return nullptr;
}

// Decodes one reference starting at text[i] == '&'. Appends to `out` and returns the index after it.
size_t DecodeOne(std::string_view text, size_t i, std::string& out) {
  size_t j = i + 1;
  if (j < text.size() && text[j] == '#') {
    ++j;
    bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
    if (hex) ++j;
    size_t start = j;
    uint64_t cp = 0;
    while (j < text.size()) {
      char c = text[j];
      int d = (c >= '0' && c <= '9') ? c - '0'
              : (hex && c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (hex && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
      if (d < 0) break;
      // Once the value passes 0x10FFFF it stops growing, which rules out overflow, but the
      // remaining digits are still consumed. "&#99999999999;" thus becomes a single U+FFFD with no
      // digits left behind.
      if (cp <= 0x10FFFF) cp = cp * (hex ? 16 : 10) + d;
      ++j;
    }
    if (j == start) {  // "&#" without digits stays as written
      out += '&';
      return i + 1;
    }
    if (j < text.size() && text[j] == ';') ++j;
    // For example "&#146;" is 0x92, entry 18 of the table, and gives U+2019. Zero, surrogates and
    // values past the Unicode range become U+FFFD.
    if (cp >= 0x80 && cp <= 0x9F) {
      cp = kCp1252[cp - 0x80];
    } else if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      cp = 0xFFFD;
    }
    qo::json::AppendUtf8(out, static_cast<uint32_t>(cp));
    return j;
  }
  while (j < text.size() && j - i <= 32 && IsAsciiAlnum(text[j])) ++j;
  // The length j - i is one more than the name's, so the key includes the ';': for "&lt;" at 0, j
  // is 3 and the key is "lt;".
  if (j < text.size() && text[j] == ';') {
    if (const Entity* e = FindEntity(text.substr(i + 1, j - i))) {
      out += e->text;
      return j + 1;
    }
  }
  // Legacy references without ';': the longest name that the table holds without one.
  for (size_t k = j; k > i + 1; --k) {
    // Tries ever shorter prefixes: with "amp" in the table, "&ampx" fails as "ampx", matches as
    // "amp", and the returned index points at the x. The scan above stops after 32 characters,
    // which bounds the number of lookups.
    if (const Entity* e = FindEntity(text.substr(i + 1, k - i - 1))) {
      out += e->text;
      return k;
    }
  }
  // No name matched: the '&' is kept and scanning goes on right after it. Each return is past i,
  // so the callers' loops end.
  out += '&';
  return i + 1;
}

// The name tables are string views, so that a comparison looks at the lengths before any byte.
bool IsVoid(std::string_view name) {
  static constexpr std::string_view kVoid[] = {"area",  "base",   "basefont", "bgsound", "br",    "col",
                                               "embed", "frame",  "hr",       "img",     "input", "keygen",
                                               "link",  "meta",   "param",    "source",  "track", "wbr"};
  return std::find(std::begin(kVoid), std::end(kVoid), name) != std::end(kVoid);
}

bool ClosesParagraph(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {
      "address", "article", "aside", "blockquote", "details", "div",  "dl",     "fieldset",
      "figure",  "footer",  "form",  "h1",         "h2",      "h3",   "h4",     "h5",
      "h6",      "header",  "hr",    "main",       "nav",     "ol",   "p",      "pre",
      "section", "table",   "ul",    "figcaption", "menu",    "hgroup", "search"};
  return std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks);
}

// The most nodes a page of `html` can make: every element and comment starts at a '<', and at most
// one text node comes before each of them and after the last (adjacent text joins). Reserved up to
// a bound, so that the node array is not moved as it grows on ordinary pages.
std::size_t NodeBound(std::string_view html) {
  constexpr std::size_t kMostReserved = std::size_t{1} << 18;
  std::size_t tags = static_cast<std::size_t>(std::count(html.begin(), html.end(), '<'));
  // "<p>a</p>b" has two '<', so room for 5 nodes is reserved and 3 are used. The cap limits only
  // the reservation; a larger page makes the array grow.
  return std::min(2 * tags + 1, kMostReserved);
}

// Keeps a view of the input, which must outlive the parser; names, attributes and text are copied
// into the nodes. Nodes are addressed by index because appending may move the array.
class Parser {
 public:
  explicit Parser(std::string_view html) : in_(html) { doc_.nodes.reserve(NodeBound(html)); }

  HtmlDocument Run() {
    size_t i = 0;
    size_t n = in_.size();
    while (i < n) {
      size_t lt = in_.find('<', i);
      if (lt == std::string_view::npos) lt = n;
      if (lt > i) AddText(in_.substr(i, lt - i), true);
      i = lt;
      if (i >= n) break;
      i = Markup(i);
    }
    while (!stack_.empty()) Pop();
    // Elements still open at the end of input have been popped by now, so their end is final. The
    // document is moved out, so a Parser serves for one Run().
    return std::move(doc_);
  }

 private:
  int Current() const { return stack_.empty() ? -1 : stack_.back(); }

  int NewNode(HtmlNode::Kind kind) {
    int index = static_cast<int>(doc_.nodes.size());
    doc_.nodes.emplace_back();
    HtmlNode& node = doc_.nodes.back();
    node.kind = kind;
    // The parent is the top of the stack, so an element must be created before it is pushed, or it
    // would become its own parent.
    node.parent = Current();
    // Right for a node without descendants; Pop() extends it for an element that was open.
    node.end = index + 1;
    if (node.parent >= 0) ++doc_.nodes[node.parent].children;
    return index;
  }

  void Pop() {
    int index = stack_.back();
    stack_.pop_back();
    // Nodes appended while the element was open are its descendants, so the current size is one
    // past its subtree.
    doc_.nodes[index].end = static_cast<int>(doc_.nodes.size());
  }

  void AddText(std::string_view raw, bool decode) {
    // Text that follows a text node of the same parent joins it.
    if (!doc_.nodes.empty()) {
      HtmlNode& last = doc_.nodes.back();
      // Comparing parents keeps text apart across an end tag: in "<p>a</p>b" the last node is
      // still "a", but its parent is p while b belongs to the top level.
      if (last.kind == HtmlNode::kText && last.parent == Current()) {
        AppendText(last.text, raw, decode);
        return;
      }
    }
    int index = NewNode(HtmlNode::kText);
    AppendText(doc_.nodes[index].text, raw, decode);
  }

  static void AppendText(std::string& out, std::string_view raw, bool decode) {
    if (!decode || raw.find('&') == std::string_view::npos) {
      out.append(raw);
      return;
    }
    size_t i = 0;
    while (i < raw.size()) {
      size_t amp = raw.find('&', i);
      if (amp == std::string_view::npos) {
        out.append(raw.substr(i));
        break;
      }
      out.append(raw.substr(i, amp - i));
      i = DecodeOne(raw, amp, out);
    }
  }

  // Handles the '<' at i and returns the index to go on from, which is past i in each case, so
  // Run() advances. A comment becomes a node; a declaration leaves none, so the text on both sides
  // of it joins.
  size_t Markup(size_t i) {
    size_t n = in_.size();
    if (in_.compare(i, 4, "<!--") == 0) {
      size_t close = in_.find("-->", i + 4);
      int index = NewNode(HtmlNode::kComment);
      if (close == std::string_view::npos) {
        doc_.nodes[index].text = std::string(in_.substr(i + 4));
        return n;
      }
      doc_.nodes[index].text = std::string(in_.substr(i + 4, close - i - 4));
      return close + 3;
    }
    if (i + 1 < n && (in_[i + 1] == '!' || in_[i + 1] == '?')) {
      size_t close = in_.find('>', i + 2);  // declarations and processing instructions
      return close == std::string_view::npos ? n : close + 1;
    }
    if (i + 1 < n && in_[i + 1] == '/') {
      // A letter must follow "</" for an end tag; the index passed on is that of the name's first
      // letter.
      if (i + 2 < n && IsAsciiAlpha(in_[i + 2])) return EndTag(i + 2);
      size_t close = in_.find('>', i + 2);  // "</>" and "</ ..." are dropped
      return close == std::string_view::npos ? n : close + 1;
    }
    if (i + 1 < n && IsAsciiAlpha(in_[i + 1])) return StartTag(i + 1);
    // A '<' that starts no markup is plain text: "a < b" arrives in three pieces that AddText
    // joins into one node.
    AddText("<", false);
    return i + 1;
  }

  std::string ReadName(size_t& i) {
    std::string name;
    while (i < in_.size() && !IsSpace(in_[i]) && in_[i] != '/' && in_[i] != '>') name += Lower(in_[i++]);
    return name;
  }

  size_t EndTag(size_t i) {
    std::string name = ReadName(i);
    size_t close = in_.find('>', i);
    size_t next = close == std::string_view::npos ? in_.size() : close + 1;
    // Searches from the innermost open element outwards. A match closes everything inside it too,
    // so "</div>" after "<div><b>x" ends b and then div; an end tag that matches nothing is
    // ignored.
    for (size_t k = stack_.size(); k-- > 0;) {
      if (doc_.nodes[stack_[k]].name == name) {
        while (stack_.size() > k) Pop();
        break;
      }
    }
    return next;
  }

  // Closes the open element `name` when it is open above the nearest of `boundaries`.
  void CloseOpen(std::initializer_list<std::string_view> names, std::initializer_list<std::string_view> boundaries) {
    // Goes from the innermost element outwards, so a boundary shields what lies beyond it: in
    // "<ul><li>a<ul><li>" the second li meets the inner ul first and leaves the outer li open,
    // while in "<ul><li>a<li>" it closes the first.
    for (size_t k = stack_.size(); k-- > 0;) {
      const std::string& open = doc_.nodes[stack_[k]].name;
      if (std::find(names.begin(), names.end(), open) != names.end()) {
        while (stack_.size() > k) Pop();
        return;
      }
      if (std::find(boundaries.begin(), boundaries.end(), open) != boundaries.end()) return;
    }
  }

  void ImpliedEnds(std::string_view name) {
    using namespace std::string_view_literals;
    if (ClosesParagraph(name)) {
      // Closes a p only when it is the innermost open element: after "<p>a" a div becomes a
      // sibling, after "<p><b>a" it is nested in b.
      if (Current() >= 0 && doc_.nodes[Current()].name == "p"sv) Pop();
    }
    if (name == "li") {
      CloseOpen({"li"}, {"ul", "ol", "menu"});
    } else if (name == "dt" || name == "dd") {
      CloseOpen({"dt", "dd"}, {"dl"});
    } else if (name == "tr") {
      // An open cell is not a boundary here, so "<tr><td>a<tr>" closes the td along with the first
      // row.
      CloseOpen({"tr"}, {"table", "tbody", "thead", "tfoot"});
    } else if (name == "td" || name == "th") {
      CloseOpen({"td", "th"}, {"tr", "table"});
    } else if (name == "option") {
      CloseOpen({"option"}, {"select", "datalist"});
    }
  }

  size_t StartTag(size_t i) {
    size_t n = in_.size();
    std::string name = ReadName(i);
    std::string cls, role, href;
    bool has_class = false, has_role = false, has_href = false, self_closing = false;
    while (i < n) {
      while (i < n && IsSpace(in_[i])) ++i;
      if (i >= n) break;
      if (in_[i] == '>') {
        ++i;
        break;
      }
      if (in_[i] == '/') {
        ++i;
        if (i < n && in_[i] == '>') {
          self_closing = true;
          ++i;
          break;
        }
        // A slash that is not directly before '>' is skipped like a space and does not close the
        // element.
        continue;
      }
      std::string attr;
      while (i < n && !IsSpace(in_[i]) && in_[i] != '/' && in_[i] != '>' && in_[i] != '=') {
        attr += Lower(in_[i++]);
      }
      // Space, '/' and '>' were handled above, so only '=' can leave the name empty. Taking it as
      // the name guarantees progress.
      if (attr.empty()) attr += in_[i++];  // a stray '=' is a name of its own
      while (i < n && IsSpace(in_[i])) ++i;
      std::string_view value;
      bool has_value = false;
      if (i < n && in_[i] == '=') {
        ++i;
        while (i < n && IsSpace(in_[i])) ++i;
        has_value = true;
        if (i < n && (in_[i] == '"' || in_[i] == '\'')) {
          char quote = in_[i++];
          size_t close = in_.find(quote, i);
          // An unclosed quote swallows the rest of the input as the value; the min below then
          // keeps i within bounds.
          if (close == std::string_view::npos) close = n;
          value = in_.substr(i, close - i);
          i = std::min(n, close + 1);
        } else {
          // A slash belongs to an unquoted value: "href=/a/b" is kept whole, and in "href=x/>" the
          // value is "x/" and the tag is not self-closing.
          size_t start = i;
          while (i < n && !IsSpace(in_[i]) && in_[i] != '>') ++i;
          value = in_.substr(start, i - start);
        }
      }
      // The first of several attributes with the same name wins. The flag is set even without a
      // value, which tells a bare "class" from an absent one.
      if (attr == "class" && !has_class) {
        has_class = true;
        if (has_value) AppendText(cls, value, true);
      } else if (attr == "role" && !has_role) {
        has_role = true;
        if (has_value) AppendText(role, value, true);
      } else if (attr == "href" && !has_href) {
        has_href = true;
        if (has_value) AppendText(href, value, true);
      }
    }
    // Must run before NewNode, which takes the parent from the stack: otherwise the second li of a
    // list would become a child of the first.
    ImpliedEnds(name);
    int index = NewNode(HtmlNode::kElement);
    // This reference holds only until the next node is appended; the script branch below adds text
    // and so works with the index.
    HtmlNode& node = doc_.nodes[index];
    node.name = name;
    node.cls = std::move(cls);
    node.role = std::move(role);
    node.href = std::move(href);
    node.has_class = has_class;
    node.has_role = has_role;
    // These elements are not pushed, so what follows becomes a sibling and the end set by NewNode
    // stays right. The test also comes before the raw-text branch: "<script/>" swallows nothing.
    if (self_closing || IsVoid(name)) return i;
    if (name == "script" || name == "style") {
      // Raw text up to the matching end tag, undecoded.
      size_t k = i;
      size_t close = n;
      while (true) {
        size_t lt = in_.find("</", k);
        if (lt == std::string_view::npos) break;
        size_t m = 0;
        while (m < name.size() && lt + 2 + m < n && Lower(in_[lt + 2 + m]) == name[m]) ++m;
        // The name must end here, so "</scripty>" does not close a script, while "</script" at the
        // very end of the input does.
        if (m == name.size() && (lt + 2 + m == n || IsSpace(in_[lt + 2 + m]) || in_[lt + 2 + m] == '>' ||
                                 in_[lt + 2 + m] == '/')) {
          close = lt;
          break;
        }
        k = lt + 2;
      }
      // Pushed just long enough for the text to get this element as its parent and for Pop() to
      // set its end past that text.
      stack_.push_back(index);
      if (close > i) AddText(in_.substr(i, close - i), false);
      Pop();
      if (close == n) return n;
      size_t gt = in_.find('>', close);
      return gt == std::string_view::npos ? n : gt + 1;
    }
    stack_.push_back(index);
    return i;
  }

  std::string_view in_;
  HtmlDocument doc_;
  std::vector<int> stack_;
};

// The title element's string: its text when it holds exactly one node and that is text, or exactly
// one element that satisfies the same rule, to any depth.
std::string TitleOf(const HtmlDocument& doc) {
  const auto& nodes = doc.nodes;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].kind != HtmlNode::kElement || nodes[i].name != std::string_view("title")) continue;
    size_t k = i;
    while (true) {
      // The first title element decides, even with an empty result. "<title>a<b>c</b></title>" has
      // two children and gives an empty title; "<title><b>c</b></title>" gives "c".
      if (nodes[k].children != 1) return "";
      // With exactly one child, the next node in document order is that child.
      const HtmlNode& child = nodes[k + 1];
      if (child.kind == HtmlNode::kText) return child.text;
      if (child.kind != HtmlNode::kElement) return "";
      k = k + 1;
    }
  }
  return "";
}

// Looks for "content" or "main" anywhere inside a class word, whatever the case: "page-content"
// and "MainCol" pass, and so does "domain". A bare class attribute has no words and fails.
bool PassesClassTest(const HtmlNode& node) {
  if (!node.has_class) return false;
  std::string_view cls = node.cls;
  size_t i = 0;
  while (i < cls.size()) {
    while (i < cls.size() && IsSpace(cls[i])) ++i;
    size_t start = i;
    while (i < cls.size() && !IsSpace(cls[i])) ++i;
    if (i == start) break;
    std::string word(cls.substr(start, i - start));
    for (char& c : word) c = Lower(c);
    if (word.find("content") != std::string::npos || word.find("main") != std::string::npos) return true;
  }
  return false;
}

// Text of the nodes in [begin, end), in document order, without the elements named in `removed`
// (with everything inside them), each text trimmed, the empty ones dropped, joined by line feeds.
std::string CollectText(const HtmlDocument& doc, int begin, int end,
                        std::initializer_list<std::string_view> removed) {
  std::string out;
  const auto& nodes = doc.nodes;
  for (int i = begin; i < end;) {
    const HtmlNode& node = nodes[i];
    if (node.kind == HtmlNode::kElement &&
        std::find(removed.begin(), removed.end(), node.name) != removed.end()) {
      // Jumps over the whole subtree. The end is at least i + 1, so the loop advances even for an
      // empty element.
      i = node.end;
      continue;
    }
    // Each text node makes its own line, so "a<b> b </b>c" gives a, b and c on three lines. Line
    // breaks inside a text are kept; comments are passed over.
    if (node.kind == HtmlNode::kText) {
      std::string_view text = qo::text::StripSpace(node.text);
      if (!text.empty()) {
        if (!out.empty()) out += '\n';
        out.append(text);
      }
    }
    ++i;
  }
  return out;
}

}  // namespace

HtmlDocument ParseHtml(std::string_view html) { return Parser(html).Run(); }

// Makes a single pass and does not read its own output again, so "&amp;lt;" becomes "&lt;" and not
// "<".
std::string DecodeCharacterReferences(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    i = DecodeOne(text, amp, out);
  }
  return out;
}

MainContent ExtractMainContent(std::string_view html) {
  HtmlDocument doc = ParseHtml(html);
  MainContent result;
  result.title = TitleOf(doc);
  const auto& nodes = doc.nodes;
  int chosen = -1;
  // Index of the first element in document order that satisfies pred, or -1 when there is none.
  auto first = [&](auto pred) {
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].kind == HtmlNode::kElement && pred(nodes[i])) return static_cast<int>(i);
    }
    return -1;
  };
  using namespace std::string_view_literals;
  // The rules are tried in order over the whole page, so an article near the end wins over a main
  // near the start. A later rule is tried only while nothing has been chosen.
  chosen = first([](const HtmlNode& n) { return n.name == "article"sv; });
  if (chosen < 0) chosen = first([](const HtmlNode& n) { return n.name == "main"sv; });
  if (chosen < 0) {
    chosen = first([](const HtmlNode& n) { return n.name == "div"sv && n.has_role && n.role == "main"sv; });
  }
  if (chosen < 0) chosen = first([](const HtmlNode& n) { return n.name == "div"sv && PassesClassTest(n); });
  if (chosen < 0) chosen = first([](const HtmlNode& n) { return n.name == "body"sv; });
  // Without a match the whole document is used. Otherwise the range covers the descendants of the
  // chosen element; its ancestors are not examined, so an article inside a header still gives its
  // text.
  int begin = 0, end = static_cast<int>(nodes.size());
  if (chosen >= 0) {
    begin = chosen + 1;
    end = nodes[chosen].end;
  }
  result.text = CollectText(doc, begin, end, {"nav", "footer", "header", "aside", "script", "style"});
  return result;
}

std::string ExtractPageText(std::string_view html) {
  HtmlDocument doc = ParseHtml(html);
  // Covers the whole document, so the title's text is included, and an aside is kept here although
  // ExtractMainContent drops it.
  return CollectText(doc, 0, static_cast<int>(doc.nodes.size()), {"script", "style", "nav", "footer", "header"});
}

}  // namespace qo::web
