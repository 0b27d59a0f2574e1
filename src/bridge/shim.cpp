#include "bridge/shim.hpp"

#include <pybind11/eval.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/convert.hpp"
#include "bridge/names.hpp"
#include "lib/strings/ascii.hpp"

namespace qo::py {
namespace shim_internal {

// What every shim needs: the body code per parameter shape (compiled once per shape and renamed
// for each function) and the compiler's road for the parameter lists the bridge does not read
// itself. kind: 0 plain call, 1 awaited call, 2 returns None. Kept small: it is compiled at the
// package's first shim.
const char* kCoreSource = R"PY(
_FunctionType = type(lambda: None)
_FUTURE = "from __future__ import annotations\n"
_GLOBALS = {"__builtins__": __builtins__}  # the globals of every shim made without globals of its own
_IMPL = "__quarlo_impl"  # the body's placeholder constant, replaced by the implementation
_compiled = {}  # (params, text annotations) -> compiled probe module
_bodies = {}    # shape key -> body code with placeholder names


def _body_code(nposonly, npos, nkw, star, starstar, is_async, kind, by_name):
    # The body for a parameter shape, with placeholder names (renamed per function).
    key = (nposonly, npos, nkw, star, starstar, is_async, kind, by_name)
    code = _bodies.get(key)
    if code is not None:
        return code
    pos = ["__quarlo_p%d" % i for i in range(npos)]
    kwonly = ["__quarlo_k%d" % i for i in range(nkw)]
    params = pos[:nposonly] + (["/"] if nposonly else []) + pos[nposonly:]
    if star:
        params.append("*__quarlo_args")
    elif kwonly:
        params.append("*")
    params += kwonly
    if starstar:
        params.append("**__quarlo_kwargs")
    forward = list(pos)
    if star:
        forward.append("*__quarlo_args")
    forward += [k + "=" + k if by_name & 1 else k for k in kwonly]
    if starstar:
        forward.append("__quarlo_kwargs" if by_name & 2 else "**__quarlo_kwargs")
    # The implementation is a constant of the code (put in by _renamed), so that every shim shares
    # one globals dict: calling a literal only draws a SyntaxWarning, silenced here.
    call = repr(_IMPL) + "(" + ", ".join(forward) + ")"
    body = "None" if kind == 2 else ("await " + call if kind == 1 else call)
    src = (("async def " if is_async else "def ") + "__quarlo_shim(" + ", ".join(params) + "):\n"
           "    return " + body + "\n")
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", SyntaxWarning)
        compiled = compile(src, "<string>", "exec", dont_inherit=True)
    ns = {}
    exec(compiled, ns)
    code = _bodies[key] = ns["__quarlo_shim"].__code__
    return code


def _renamed(code, names, nkw, by_name, name, qualname, impl):
    # The body code with the function's own parameter names (and keyword names in the call) and
    # its implementation in place of the placeholder.
    npos = code.co_argcount
    table = {"__quarlo_k%d" % i: names[npos + i] for i in range(nkw)} if by_name & 1 and nkw else {}

    def swap(c):
        if type(c) is str:
            if c == _IMPL:
                return impl
            return table.get(c, c)
        if type(c) is tuple and table:
            return tuple(swap(x) for x in c)
        return c

    consts = tuple(swap(c) for c in code.co_consts)
    return code.replace(co_varnames=names, co_consts=consts, co_name=name, co_qualname=qualname)


def make_compiled(impl, name, qualname, module, params, doc, is_async, kind, text_annotations, by_name, globals_):
    # A shim whose parameter list the bridge leaves to the compiler: the compiled probe is run for
    # each function so that its defaults and annotations are evaluated afresh (as a def would).
    if globals_ is None:
        ns = _GLOBALS
    else:
        ns = dict(globals_)
        ns.setdefault("__builtins__", __builtins__)
    key = (params, text_annotations)
    probe = _compiled.get(key)
    if probe is None:
        src = (_FUTURE if text_annotations else "") + "def __quarlo_probe(" + params + "): pass\n"
        probe = _compiled[key] = compile(src, "<string>", "exec", dont_inherit=True)
    scratch = dict(ns)
    exec(probe, scratch)
    fn = scratch["__quarlo_probe"]
    c = fn.__code__
    nposonly, npos, nkw = c.co_posonlyargcount, c.co_argcount, c.co_kwonlyargcount
    star, starstar = bool(c.co_flags & 0x04), bool(c.co_flags & 0x08)
    names = c.co_varnames[:npos + nkw + star + starstar]
    defaults, kwdefaults, annotations = fn.__defaults__, fn.__kwdefaults__, fn.__annotations__
    code = _renamed(_body_code(nposonly, npos, nkw, star, starstar, is_async, kind, by_name), names, nkw, by_name,
                    name, qualname, impl)
    fn = _FunctionType(code, ns, name, defaults)
    if kwdefaults is not None:
        fn.__kwdefaults__ = kwdefaults
    if annotations:
        fn.__annotations__ = annotations
    fn.__qualname__ = qualname
    fn.__module__ = module
    fn.__doc__ = doc
    return fn


class class_signature:
    "A class's __signature__, made on first use: importing inspect waits until someone asks."
    __slots__ = ("_params", "_made")

    def __init__(self, params):
        self._params = params
        self._made = None

    def __get__(self, obj, cls=None):
        made = self._made
        if made is None:
            made = self._made = _signature(self._params)
        return made
)PY";

// Read only by the tests' agreement checks: the compiler's reading of a parameter list held against
// a function the bridge made from its own.
const char* kFullSource = R"PY(
import inspect as _inspect


def check(params, text_annotations, fn):
    # For tests: `fn`, made by the bridge from its own reading of `params`, has the parameters,
    # defaults (of the same types), annotations and signature of a function the compiler makes.
    ns = {}
    try:
        exec((_FUTURE if text_annotations else "") + "def f(" + params + "): pass\n", ns)
    except SyntaxError:
        return False
    want = ns["f"]
    c, w = fn.__code__, want.__code__
    n = w.co_argcount + w.co_kwonlyargcount + bool(w.co_flags & 4) + bool(w.co_flags & 8)
    if (c.co_varnames[:n], c.co_argcount, c.co_posonlyargcount, c.co_kwonlyargcount, c.co_flags & 12) != \
            (w.co_varnames[:n], w.co_argcount, w.co_posonlyargcount, w.co_kwonlyargcount, w.co_flags & 12):
        return False
    if fn.__defaults__ != want.__defaults__ or fn.__kwdefaults__ != want.__kwdefaults__:
        return False
    pairs = list(zip(fn.__defaults__ or (), want.__defaults__ or ()))
    pairs += [(v, want.__kwdefaults__[k]) for k, v in (fn.__kwdefaults__ or {}).items()]
    if not all(type(a) is type(b) for a, b in pairs):
        return False
    if list(fn.__annotations__.items()) != list(want.__annotations__.items()):
        return False
    if _inspect.signature(fn) != _inspect.signature(want):
        return False
    # A class's __signature__ with these parameters (see ShimSignature) must agree as well.
    return not text_annotations or _signature(params) == _inspect.signature(want)

)PY";

py::dict& Namespace() {
  static py::dict* ns = [] {
    auto* d = new py::dict();  // kept for the process
    (*d)["__builtins__"] = py::module_::import("builtins");
    py::exec(kCoreSource, *d);
    (*d)["_signature"] = py::cpp_function([](py::str params) { return ShimSignature(std::string(params).c_str()); });
    return d;
  }();
  return *ns;
}

py::dict& FullNamespace() {
  static py::dict* ns = [] {
    py::dict* d = &Namespace();
    py::exec(kFullSource, *d);
    return d;
  }();
  return *ns;
}

py::object Helper(py::dict& ns, const char* name) {
  PyObject* fn = PyDict_GetItemString(ns.ptr(), name);  // borrowed
  if (fn == nullptr) throw py::key_error(name);
  return py::reinterpret_borrow<py::object>(fn);
}

// ---------------------------------------------------------------------------------------------
// The bridge's own reading of a parameter list, taken without compiling it: names, brackets,
// dotted annotations kept as text or names (joined by `|`) evaluated, and plain constant defaults. Anything else (and anything
// outside printable ASCII) is left to the compiler, which is always right, only slower.

struct Shape {
  py::object names;  // tuple, in code order: positional, keyword-only, *args, **kwargs
  int nposonly = 0;
  int npos = 0;
  int nkw = 0;
  bool star = false;
  bool starstar = false;
  py::object defaults;    // tuple or None
  py::object kwdefaults;  // dict or None; copied for each function
  // (name, text) in the compiler's order; with evaluated annotations (name, members): a tuple of the
  // names joined by `|` (None for None), looked up afresh for each function as a def would.
  std::vector<std::pair<py::object, py::object>> annotations;
  bool evaluated = false;
};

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
    return py::reinterpret_steal<py::object>(PyLong_FromUnicodeObject(whole_text.ptr(), 10));
  }
  std::size_t dot = digits.find('.');
  if (dot != std::string_view::npos) {
    std::string_view whole = digits.substr(0, dot);
    std::string_view frac = digits.substr(dot + 1);
    if (AllDigits(whole) && AllDigits(frac) && (whole == "0" || whole.front() != '0')) {
      return py::reinterpret_steal<py::object>(PyFloat_FromString(whole_text.ptr()));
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

// The reading of each parameter list, once per (text, annotation form); null when the list is
// left to the compiler. Kept for the process.
using ShapeCache = std::unordered_map<std::string, std::unique_ptr<Shape>>;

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

// The body code of one parameter shape with placeholder names, kept here so that a shim of a
// known shape calls no Python code. Shapes whose bytecode is equal share one compile by the core's
// _body_code: the code is the same whatever the split of the forwarded parameters into
// positional-only, positional and keyword-only ones (when keyword-only ones go on by position and
// no *args comes before them), and a body returning None is the same for every parameter list. The
// shared code gets each shape's counts and flags with CodeType.replace, far cheaper than a compile.
std::uint64_t ShapeKey(int nposonly, int npos, int nkw, bool star, bool starstar, bool is_async, int kind,
                       int by_name) {
  return (static_cast<std::uint64_t>(nposonly) << 40) | (static_cast<std::uint64_t>(npos) << 28) |
         (static_cast<std::uint64_t>(nkw) << 16) | (static_cast<std::uint64_t>(star) << 6) |
         (static_cast<std::uint64_t>(starstar) << 5) | (static_cast<std::uint64_t>(is_async) << 4) |
         (static_cast<std::uint64_t>(kind) << 2) | static_cast<std::uint64_t>(by_name);
}

PyObject* BodyCode(const Shape& s, bool is_async, int kind, int by_name) {
  static auto* cache = new std::unordered_map<std::uint64_t, PyObject*>();  // owned references, kept
  static auto* large = new std::vector<py::object>();  // codes of oversized shapes, kept for their functions
  const bool small = s.nposonly < 1024 && s.npos < 1024 && s.nkw < 1024;
  const std::uint64_t key = ShapeKey(s.nposonly, s.npos, s.nkw, s.star, s.starstar, is_async, kind, by_name);
  if (small) {
    auto it = cache->find(key);
    if (it != cache->end()) return it->second;
  }
  // The shape whose compiled body this one shares.
  int npos = s.npos, nkw = s.nkw, bits = by_name;
  bool star = s.star, starstar = s.starstar;
  if (kind == 2) {
    npos = nkw = bits = 0;
    star = starstar = false;
  } else {
    if (nkw == 0) bits &= ~1;
    if (!starstar) bits &= ~2;
    if (!star && !(bits & 1)) {
      npos += nkw;
      nkw = 0;
    }
  }
  const std::uint64_t shared_key = ShapeKey(0, npos, nkw, star, starstar, is_async, kind, bits);
  py::object shared;
  if (small) {
    auto it = cache->find(shared_key);
    if (it != cache->end()) shared = py::reinterpret_borrow<py::object>(it->second);
  }
  if (!shared) {
    shared = Helper(Namespace(), "_body_code")(0, npos, nkw, star, starstar, is_async, kind, bits);
    if (small) cache->emplace(shared_key, py::object(shared).release().ptr());
  }
  py::object code = shared;
  if (!small || shared_key != key) {
    const int nlocals = s.npos + s.nkw + (s.star ? 1 : 0) + (s.starstar ? 1 : 0);
    py::object varnames = shared.attr("co_varnames");
    if (kind == 2) {
      py::tuple names(nlocals);
      for (int i = 0; i < nlocals; ++i) names[static_cast<std::size_t>(i)] = py::str("__quarlo_p" + std::to_string(i));
      varnames = names;
    }
    const int flags = (shared.attr("co_flags").cast<int>() & ~(CO_VARARGS | CO_VARKEYWORDS)) |
                      (s.star ? CO_VARARGS : 0) | (s.starstar ? CO_VARKEYWORDS : 0);
    code = shared.attr("replace")(py::arg("co_posonlyargcount") = s.nposonly, py::arg("co_argcount") = s.npos,
                                  py::arg("co_kwonlyargcount") = s.nkw, py::arg("co_flags") = flags,
                                  py::arg("co_nlocals") = nlocals, py::arg("co_varnames") = varnames);
  }
  if (!small) {
    large->push_back(code);
    return code.ptr();
  }
  return cache->emplace(key, code.release().ptr()).first->second;
}

// The body's constants with the implementation in place of the placeholder and, when keyword-only
// parameters are passed on by name, their names in place of the placeholder names.
py::object Swap(py::handle c, py::handle impl, const std::vector<std::pair<py::object, py::object>>& table) {
  if (PyUnicode_CheckExact(c.ptr())) {
    if (PyUnicode_CompareWithASCIIString(c.ptr(), "__quarlo_impl") == 0) return py::reinterpret_borrow<py::object>(impl);
    for (const auto& [from, to] : table) {
      if (PyUnicode_Compare(c.ptr(), from.ptr()) == 0) return to;
    }
    return py::reinterpret_borrow<py::object>(c);
  }
  if (PyTuple_CheckExact(c.ptr()) && !table.empty()) {
    const Py_ssize_t n = PyTuple_GET_SIZE(c.ptr());
    py::tuple out(n);
    for (Py_ssize_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = Swap(PyTuple_GET_ITEM(c.ptr(), i), impl, table);
    return out;
  }
  return py::reinterpret_borrow<py::object>(c);
}

// The parts of a body code that every shim made from it keeps as they are, read once per body, so
// that each shim's code is made by one constructor call instead of CodeType.replace (which reads
// back and rebuilds every field, the bytecode included, on each call).
struct BodyParts {
  py::object bytecode, names, freevars, cellvars, filename, linetable, exceptiontable;
  int argcount = 0, posonlyargcount = 0, kwonlyargcount = 0, nlocals = 0, stacksize = 0, flags = 0, firstlineno = 0;
};

const BodyParts& PartsOf(PyObject* body) {
  static auto* cache = new std::unordered_map<PyObject*, BodyParts>();  // the bodies live for the process
  auto it = cache->find(body);
  if (it != cache->end()) return it->second;
  py::handle code(body);
  BodyParts p;
  p.bytecode = code.attr("co_code");
  p.names = code.attr("co_names");
  p.freevars = code.attr("co_freevars");
  p.cellvars = code.attr("co_cellvars");
  p.filename = code.attr("co_filename");
  p.linetable = code.attr("co_linetable");
  p.exceptiontable = code.attr("co_exceptiontable");
  p.argcount = code.attr("co_argcount").cast<int>();
  p.posonlyargcount = code.attr("co_posonlyargcount").cast<int>();
  p.kwonlyargcount = code.attr("co_kwonlyargcount").cast<int>();
  p.nlocals = code.attr("co_nlocals").cast<int>();
  p.stacksize = code.attr("co_stacksize").cast<int>();
  p.flags = code.attr("co_flags").cast<int>();
  p.firstlineno = code.attr("co_firstlineno").cast<int>();
  return cache->emplace(body, std::move(p)).first->second;
}

// The body with the function's own parameter names, constants, name and qualname: what
// body.replace(co_varnames=..., co_consts=..., co_name=..., co_qualname=...) gives.
py::object Renamed(py::handle body, py::handle varnames, py::handle consts, py::handle name, py::handle qualname) {
  const BodyParts& p = PartsOf(body.ptr());
#if PY_VERSION_HEX >= 0x030C0000
  PyCodeObject* code = PyUnstable_Code_NewWithPosOnlyArgs(
#else
  PyCodeObject* code = PyCode_NewWithPosOnlyArgs(
#endif
      p.argcount, p.posonlyargcount, p.kwonlyargcount, p.nlocals, p.stacksize, p.flags, p.bytecode.ptr(),
      consts.ptr(), p.names.ptr(), varnames.ptr(), p.freevars.ptr(), p.cellvars.ptr(), p.filename.ptr(), name.ptr(),
      qualname.ptr(), p.firstlineno, p.linetable.ptr(), p.exceptiontable.ptr());
  if (code == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(code));
}

// A name of an evaluated annotation looked up as a def statement's annotation looks it up: in the
// globals, then in their builtins (a module or a dict). Borrowed; null when missing, with an error
// set only when the lookup itself failed.
PyObject* LookUp(PyObject* name, PyObject* globals) {
  static PyObject* builtins_key = PyUnicode_InternFromString("__builtins__");
  if (builtins_key == nullptr) return nullptr;
  PyObject* value = PyDict_GetItemWithError(globals, name);
  if (value != nullptr || PyErr_Occurred()) return value;
  PyObject* builtins = PyDict_GetItemWithError(globals, builtins_key);
  if (builtins != nullptr && PyModule_Check(builtins)) builtins = PyModule_GetDict(builtins);
  if (builtins == nullptr || !PyDict_Check(builtins)) return nullptr;
  return PyDict_GetItemWithError(builtins, name);
}

// The value of an evaluated annotation (its members joined by `|`, left to right, as the def's
// expression is). Null with no error set when a name is missing or the `|` refuses: the caller then
// takes the compiler's road, which raises the def statement's own error.
PyObject* Evaluate(PyObject* members, PyObject* globals) {
  PyObject* result = nullptr;
  const Py_ssize_t n = PyTuple_GET_SIZE(members);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* member = PyTuple_GET_ITEM(members, i);
    PyObject* value = member == Py_None ? Py_None : LookUp(member, globals);
    if (value == nullptr) {
      Py_XDECREF(result);
      PyErr_Clear();
      return nullptr;
    }
    Py_INCREF(value);
    if (result == nullptr) {
      result = value;
      continue;
    }
    PyObject* joined = PyNumber_Or(result, value);
    Py_DECREF(result);
    Py_DECREF(value);
    if (joined == nullptr) {
      PyErr_Clear();
      return nullptr;
    }
    result = joined;
  }
  return result;
}

// A shim made from the bridge's reading of its parameter list; a null object when an evaluated
// annotation cannot be had without the compiler (see Evaluate).
py::object MakeFromShape(const Shape& s, py::handle impl, const char* name, const char* qualname, py::handle module,
                         py::handle doc, bool is_async, int kind, int by_name, py::handle globals) {
  py::dict& ns = Namespace();
  py::object function_globals;
  if (globals) {
    py::dict own = py::reinterpret_steal<py::dict>(PyDict_Copy(globals.ptr()));
    if (!own) throw py::error_already_set();
    if (PyDict_SetDefault(own.ptr(), py::str("__builtins__").ptr(), PyDict_GetItemString(ns.ptr(), "__builtins__")) ==
        nullptr) {
      throw py::error_already_set();
    }
    function_globals = own;
  } else {
    function_globals = Helper(ns, "_GLOBALS");
  }
  py::dict annotations;
  for (const auto& [key, value] : s.annotations) {
    if (s.evaluated) {
      PyObject* evaluated = Evaluate(value.ptr(), function_globals.ptr());
      if (evaluated == nullptr) return py::object();
      annotations[key] = py::reinterpret_steal<py::object>(evaluated);
    } else {
      annotations[key] = value;
    }
  }
  py::handle body(BodyCode(s, is_async, kind, by_name));
  std::vector<std::pair<py::object, py::object>> table;
  if (by_name & 1) {
    for (int i = 0; i < s.nkw; ++i) {
      table.emplace_back(py::str("__quarlo_k" + std::to_string(i)),
                         py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(s.names.ptr(), s.npos + i)));
    }
  }
  PyObject* consts_in = reinterpret_cast<PyCodeObject*>(body.ptr())->co_consts;  // borrowed
  const Py_ssize_t n = PyTuple_GET_SIZE(consts_in);
  py::tuple consts(n);
  for (Py_ssize_t i = 0; i < n; ++i) {
    consts[static_cast<std::size_t>(i)] = Swap(PyTuple_GET_ITEM(consts_in, i), impl, table);
  }
  py::str name_text(name), qualname_text(qualname);
  py::object code = Renamed(body, s.names, consts, name_text, qualname_text);
  py::object fn = py::reinterpret_steal<py::object>(PyFunction_New(code.ptr(), function_globals.ptr()));
  if (!fn) throw py::error_already_set();
  if (!s.defaults.is_none() && PyFunction_SetDefaults(fn.ptr(), s.defaults.ptr()) != 0) throw py::error_already_set();
  if (!s.kwdefaults.is_none()) {
    py::object kw = py::reinterpret_steal<py::object>(PyDict_Copy(s.kwdefaults.ptr()));
    if (!kw || PyFunction_SetKwDefaults(fn.ptr(), kw.ptr()) != 0) throw py::error_already_set();
  }
  if (!s.annotations.empty()) {
    if (PyFunction_SetAnnotations(fn.ptr(), annotations.ptr()) != 0) throw py::error_already_set();
  }
  // The function's __qualname__ is its code's co_qualname, set above.
  fn.attr("__module__") = module;
  fn.attr("__doc__") = doc;
  return fn;
}

int KindOf(ShimForm form) {
  switch (form.body) {
    case ShimForm::Body::kCall: return 0;
    case ShimForm::Body::kAwait: return 1;
    case ShimForm::Body::kAbstract:
    case ShimForm::Body::kNone: return 2;
  }
  return 0;
}

}  // namespace shim_internal

py::object MakeShim(py::handle impl, const char* name, const char* qualname, const char* module, const char* params,
                    py::handle doc, ShimForm form, py::handle globals) {
  using namespace shim_internal;
  const int kind = KindOf(form);
  const bool text_annotations = !form.eager_annotations;
  // Two bits of how the arguments go on: keyword-only ones by name (1), **kwargs as one dict (2).
  const int by_name = (form.keywords_by_name ? 1 : 0) | (form.kwargs_as_dict ? 2 : 0);
  py::object module_name = module != nullptr ? py::object(py::str(module)) : py::object(py::none());
  py::handle impl_or_none = impl ? impl : py::handle(Py_None);
  py::handle doc_or_none = doc ? doc : py::handle(Py_None);
  py::object fn;
  if (const Shape* shape = ShapeOf(params, text_annotations)) {
    fn = MakeFromShape(*shape, impl_or_none, name, qualname, module_name, doc_or_none, form.is_async, kind, by_name,
                       globals);
  }
  if (!fn) {
    fn = Helper(Namespace(), "make_compiled")(impl_or_none, name, qualname, module_name, params, doc_or_none,
                                             form.is_async, kind, text_annotations, by_name,
                                             globals ? globals : py::handle(Py_None));
  }
  if (form.body == ShimForm::Body::kAbstract) fn.attr("__isabstractmethod__") = true;
  return fn;
}

py::object DefShim(py::handle scope, const char* name, py::handle impl, const char* params, const char* doc,
                   ShimForm form) {
  QualifiedName qn = NameIn(scope, name);
  py::object text = doc != nullptr ? py::object(py::str(doc)) : py::object(py::none());
  py::object fn = MakeShim(impl, name, qn.qualname.c_str(), qn.module.c_str(), params, text, form);
  py::setattr(scope, name, fn);
  return fn;
}

py::object CheckShimParams(const char* params, bool text_annotations) {
  using namespace shim_internal;
  const Shape* shape = ShapeOf(params, text_annotations);
  if (shape == nullptr) return py::none();
  py::object fn = MakeFromShape(*shape, py::none(), "f", "f", py::none(), py::none(), false, 2, false, py::handle());
  if (!fn) return py::none();
  return Helper(FullNamespace(), "check")(params, text_annotations, fn);
}

py::object ShimDisagreements() {
  using namespace shim_internal;
  std::vector<std::pair<std::string, bool>> keys;
  for (const auto& [key, shape] : Shapes()) {
    if (shape != nullptr) keys.emplace_back(key.substr(0, key.size() - 1), key.back() == '\1');
  }
  py::list out;
  for (const auto& [params, text_annotations] : keys) {
    py::object agrees = CheckShimParams(params.c_str(), text_annotations);
    // None: an evaluated annotation that only the compiler's road can report (a missing name)
    if (!agrees.is(py::bool_(true)) && !agrees.is_none()) out.append(py::make_tuple(params, text_annotations));
  }
  return out;
}

py::object ShimSignature(const char* params) {
  // The signature of a shim with these parameters that returns None: the bridge's reading where
  // it reads the list, else the compiler's.
  ShimForm form;
  form.body = ShimForm::Body::kNone;
  py::object probe = MakeShim(py::none(), "__quarlo_probe", "__quarlo_probe", nullptr, params, py::none(), form);
  return Imported(ImportName::kInspectSignature)(probe);
}

py::object LazyClassSignature(const char* params) {
  return shim_internal::Helper(shim_internal::Namespace(), "class_signature")(params);
}

}  // namespace qo::py
