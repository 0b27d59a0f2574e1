#include "bridge/shim_params.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

#include "bridge/refs.hpp"
#include "lib/strings/ascii.hpp"

namespace qo::py::shim_internal {
namespace {

constexpr std::string_view kKeywords[] = {
    "False", "None",   "True",    "and",      "as",     "assert", "async", "await",  "break",
    "class", "continue", "def",   "del",      "elif",   "else",   "except", "finally", "for",
    "from",  "global", "if",      "import",   "in",     "is",     "lambda", "nonlocal", "not",
    "or",    "pass",   "raise",   "return",   "try",    "while",  "with",  "yield"};

bool IsKeyword(std::string_view s) {
  for (std::string_view k : kKeywords) {
    if (k == s) return true;
  }
  return false;
}

using qo::AsciiIsAlnum;
using qo::AsciiIsDigit;

bool IsIdentifier(std::string_view s) {
  if (s.empty() || AsciiIsDigit(s[0])) return false;
  for (char c : s) {
    if (!AsciiIsAlnum(c) && c != '_') return false;
  }
  return true;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!AsciiIsDigit(c)) return false;
  }
  return true;
}

std::string_view Strip(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::size_t Count(std::string_view s, std::string_view sub) {
  std::size_t n = 0;
  for (std::size_t at = s.find(sub); at != std::string_view::npos; at = s.find(sub, at + sub.size())) ++n;
  return n;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, start)) {
    out.append(s.substr(start, at - start)).append(to);
    start = at + from.size();
  }
  out.append(s.substr(start));
  return out;
}

// Top-level comma-separated items; nullopt when the text holds anything but names, brackets and
// plain quoted strings.
std::optional<std::vector<std::string_view>> Split(std::string_view params) {
  constexpr std::string_view kOdd = "(){}#;\\\n";
  if (params.find_first_of(kOdd) != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> items;
  if (params.find_first_of("'\"") == std::string_view::npos) {
    int depth = 0;
    std::size_t current = std::string_view::npos;  // start of the item being gathered
    std::size_t start = 0;
    while (true) {
      std::size_t comma = params.find(',', start);
      std::size_t end = comma == std::string_view::npos ? params.size() : comma;
      std::string_view piece = params.substr(start, end - start);
      if (current == std::string_view::npos) current = start;
      depth += static_cast<int>(Count(piece, "[")) - static_cast<int>(Count(piece, "]"));
      if (depth < 0) return std::nullopt;
      if (depth == 0) {
        items.push_back(Strip(params.substr(current, end - current)));
        current = std::string_view::npos;
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (current != std::string_view::npos) return std::nullopt;
    if (items.size() == 1 && items[0].empty()) items.clear();
    return items;
  }
  int depth = 0;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < params.size(); ++i) {
    char ch = params[i];
    if (quote != 0) {
      if (ch == quote) quote = 0;
    } else if (ch == '\'' || ch == '"') {
      quote = ch;
    } else if (ch == '[') {
      ++depth;
    } else if (ch == ']') {
      if (--depth < 0) return std::nullopt;
    } else if (ch == ',' && depth == 0) {
      items.push_back(Strip(params.substr(start, i - start)));
      start = i + 1;
    }
  }
  if (quote != 0 || depth != 0) return std::nullopt;
  std::string_view last = Strip(params.substr(start));
  if (!last.empty() || !items.empty()) items.push_back(last);
  return items;
}

// Whether `text` is an annotation in the spelling `from __future__ import annotations` keeps
// (dotted names, subscripts, lists, ", " and " | ").
class AnnotationReader {
 public:
  explicit AnnotationReader(std::string flat) : flat_(std::move(flat)), n_(static_cast<long>(flat_.size())) {}
  bool Whole() { return Expr(0) == n_; }

 private:
  bool At(long i, char c) const { return i >= 0 && i < n_ && flat_[static_cast<std::size_t>(i)] == c; }
  long Name(long i) const {
    long j = i;
    while (j < n_ && (AsciiIsAlnum(flat_[static_cast<std::size_t>(j)]) || flat_[static_cast<std::size_t>(j)] == '_' ||
                      flat_[static_cast<std::size_t>(j)] == '.')) {
      ++j;
    }
    std::string_view part = std::string_view(flat_).substr(static_cast<std::size_t>(i), static_cast<std::size_t>(j - i));
    if (part.empty()) return -1;
    std::size_t start = 0;
    while (true) {
      std::size_t dot = part.find('.', start);
      std::string_view p = part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      if (!IsIdentifier(p) || (IsKeyword(p) && p != "None")) return -1;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    return j;
  }
  long Atom(long i) const {
    if (i < 0 || i >= n_) return -1;
    if (flat_[static_cast<std::size_t>(i)] == '[') {
      if (At(i + 1, ']')) return i + 2;
      i = ExprList(i + 1);
      return At(i, ']') ? i + 1 : -1;
    }
    i = Name(i);
    while (At(i, '[')) {
      i = ExprList(i + 1);
      if (!At(i, ']')) return -1;
      ++i;
    }
    return i;
  }
  long Expr(long i) const {
    i = Atom(i);
    while (At(i, '|')) i = Atom(i + 1);
    return i;
  }
  long ExprList(long i) const {
    i = Expr(i);
    while (At(i, ',')) i = Expr(i + 1);
    return i;
  }

  std::string flat_;
  long n_;
};

bool AnnotationText(std::string_view text) {
  if (text.empty() || text != Strip(text)) return false;
  for (char ch : text) {
    if (!AsciiIsAlnum(ch) && std::string_view("_.[], |").find(ch) == std::string_view::npos) return false;
  }
  std::string flat = ReplaceAll(ReplaceAll(text, ", ", ","), " | ", "|");
  if (flat.find(' ') != std::string::npos || Count(flat, ",") != Count(text, ", ") ||
      Count(flat, "|") != Count(text, " | ")) {
    return false;
  }
  return AnnotationReader(std::move(flat)).Whole();
}

// The members of an annotation to evaluate that is a name or names joined by `|` (`str | None`),
// as a tuple (None for None); null for anything else (left to the compiler).
py::object UnionMembers(std::string_view text) {
  std::vector<std::string_view> members;
  std::size_t start = 0;
  while (true) {
    std::size_t bar = text.find('|', start);
    std::string_view m = Strip(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (!IsIdentifier(m) || (IsKeyword(m) && m != "None")) return {};
    members.push_back(m);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  py::tuple out(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i] == "None") {
      out[i] = py::none();
    } else {
      PyObject* name = PyUnicode_FromStringAndSize(members[i].data(), static_cast<Py_ssize_t>(members[i].size()));
      if (name == nullptr) throw py::error_already_set();
      PyUnicode_InternInPlace(&name);
      out[i] = py::reinterpret_steal<py::object>(name);
    }
  }
  return out;
}

// A default that is a plain constant; a null object for anything else.
py::object Constant(std::string_view text) {
  if (text == "None") return py::none();
  if (text == "True") return py::bool_(true);
  if (text == "False") return py::bool_(false);
  if (text.size() >= 2 && text.front() == text.back() && (text.front() == '\'' || text.front() == '"')) {
    std::string_view body = text.substr(1, text.size() - 2);
    if (body.find(text.front()) != std::string_view::npos || body.find('\\') != std::string_view::npos) return {};
    return py::str(body.data(), body.size());
  }
  std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
  py::str whole_text(text.data(), text.size());
  if (AllDigits(digits) && (digits == "0" || digits.front() != '0')) {
    return Steal(PyLong_FromUnicodeObject(whole_text.ptr(), 10));
  }
  std::size_t dot = digits.find('.');
  if (dot != std::string_view::npos) {
    std::string_view whole = digits.substr(0, dot);
    std::string_view frac = digits.substr(dot + 1);
    if (AllDigits(whole) && AllDigits(frac) && (whole == "0" || whole.front() != '0')) {
      return Steal(PyFloat_FromString(whole_text.ptr()));
    }
  }
  return {};
}

py::str Text(std::string_view s) { return py::str(s.data(), s.size()); }

std::optional<Shape> Parse(std::string_view params, bool text_annotations) {
  for (char c : params) {
    if (c < 0x20 || c > 0x7e) return std::nullopt;  // also every byte of a non-ASCII character
  }
  std::optional<std::vector<std::string_view>> items = Split(params);
  if (!items) return std::nullopt;
  std::vector<std::string_view> pos, kwonly;
  std::vector<py::object> defaults;
  py::dict kwdefaults;
  std::vector<std::pair<py::object, py::object>> ann_pos, ann_star, ann_kw, ann_starstar;
  std::size_t nposonly = 0;
  std::optional<std::string_view> star, starstar;
  bool bare_star = false;
  std::vector<std::string_view> seen;
  for (std::string_view item : *items) {
    if (starstar) return std::nullopt;
    if (item == "/") {
      if (nposonly != 0 || pos.empty() || star || bare_star) return std::nullopt;
      nposonly = pos.size();
      continue;
    }
    if (item == "*") {
      if (star || bare_star) return std::nullopt;
      bare_star = true;
      continue;
    }
    std::string_view prefix = item.substr(0, 2) == "**" ? "**" : (item.substr(0, 1) == "*" ? "*" : "");
    std::string_view rest = item.substr(prefix.size());
    std::size_t eq = rest.find('=');
    std::string_view name = rest.substr(0, eq);
    std::string_view default_text = eq == std::string_view::npos ? std::string_view() : rest.substr(eq + 1);
    std::size_t colon = name.find(':');
    std::string_view ann = colon == std::string_view::npos ? std::string_view() : Strip(name.substr(colon + 1));
    name = Strip(name.substr(0, colon));
    if (!IsIdentifier(name) || IsKeyword(name) || name.substr(0, 8) == "__quarlo") return std::nullopt;
    for (std::string_view s : seen) {
      if (s == name) return std::nullopt;
    }
    seen.push_back(name);
    py::object members;
    if (colon != std::string_view::npos) {
      if (text_annotations ? !AnnotationText(ann) : !(members = UnionMembers(ann))) return std::nullopt;
    }
    py::object value;
    if (eq != std::string_view::npos) {
      if (!prefix.empty()) return std::nullopt;
      value = Constant(Strip(default_text));
      if (!value) return std::nullopt;
    }
    auto annotation = [&] { return std::make_pair(py::object(Text(name)), members ? members : py::object(Text(ann))); };
    if (prefix == "**") {
      starstar = name;
      if (colon != std::string_view::npos) ann_starstar.push_back(annotation());
    } else if (prefix == "*") {
      if (star || bare_star) return std::nullopt;
      star = name;
      if (colon != std::string_view::npos) ann_star.push_back(annotation());
    } else if (star || bare_star) {
      kwonly.push_back(name);
      if (value) kwdefaults[Text(name)] = value;
      if (colon != std::string_view::npos) ann_kw.push_back(annotation());
    } else {
      if (value) {
        defaults.push_back(value);
      } else if (!defaults.empty()) {
        return std::nullopt;
      }
      pos.push_back(name);
      if (colon != std::string_view::npos) ann_pos.push_back(annotation());
    }
  }
  if (bare_star && kwonly.empty()) return std::nullopt;
  Shape shape;
  py::list names;
  for (std::string_view n : pos) names.append(Text(n));
  for (std::string_view n : kwonly) names.append(Text(n));
  if (star) names.append(Text(*star));
  if (starstar) names.append(Text(*starstar));
  shape.names = py::tuple(names);
  shape.nposonly = static_cast<int>(nposonly);
  shape.npos = static_cast<int>(pos.size());
  shape.nkw = static_cast<int>(kwonly.size());
  shape.star = star.has_value();
  shape.starstar = starstar.has_value();
  if (defaults.empty()) {
    shape.defaults = py::none();
  } else {
    py::tuple t(defaults.size());
    for (std::size_t i = 0; i < defaults.size(); ++i) t[i] = defaults[i];
    shape.defaults = t;
  }
  shape.kwdefaults = kwdefaults.empty() ? py::object(py::none()) : py::object(kwdefaults);
  for (auto* part : {&ann_pos, &ann_star, &ann_kw, &ann_starstar}) {
    for (auto& a : *part) shape.annotations.push_back(std::move(a));
  }
  shape.evaluated = !text_annotations;
  return shape;
}

}  // namespace

ShapeCache& Shapes() {
  static auto* cache = new ShapeCache();
  return *cache;
}

const Shape* ShapeOf(const char* params, bool text_annotations) {
  std::string key = std::string(params) + (text_annotations ? '\1' : '\0');
  ShapeCache& cache = Shapes();
  auto it = cache.find(key);
  if (it == cache.end()) {
    std::optional<Shape> shape = Parse(params, text_annotations);
    it = cache.emplace(std::move(key), shape ? std::make_unique<Shape>(std::move(*shape)) : nullptr).first;
  }
  return it->second.get();
}

}  // namespace qo::py::shim_internal
