#include "bridge/shim.hpp"

#include <pybind11/eval.h>

#include <string>

#include "bridge/convert.hpp"

namespace qo::py {
namespace shim_internal {

// kind: 0 plain call, 1 awaited call, 2 returns None. The probe and the body code are cached; the
// function object, its defaults and its annotations are new for each call of make().
const char* kShimSource = R"PY(
_FunctionType = type(lambda: None)
_FUTURE = "from __future__ import annotations\n"
_KEYWORDS = frozenset(("False", "None", "True", "and", "as", "assert", "async", "await", "break", "class", "continue",
                       "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if", "import",
                       "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try", "while",
                       "with", "yield"))
_ODD = frozenset("(){}#;\\\n")
_GLOBALS = {"__builtins__": __builtins__}  # the globals of every shim made without globals of its own
_IMPL = "__quarlo_impl"  # the body's placeholder constant, replaced by the implementation
_probes = {}   # (params, text annotations) -> compiled probe module, or a parsed _Shape
_bodies = {}   # shape key -> body code with placeholder names


class _Shape:
    # A parameter list read without compiling it: names in code order (positional, keyword-only,
    # *args, **kwargs), the counts, and constant defaults and text annotations.
    __slots__ = ("names", "nposonly", "npos", "nkw", "star", "starstar", "defaults", "kwdefaults", "annotations")


def _split(params):
    # Top-level comma-separated items; None when the text holds anything but names, brackets and
    # plain quoted strings (the compiler reads those).
    if not _ODD.isdisjoint(params):
        return None
    if "'" not in params and '"' not in params:
        if "[" not in params and "]" not in params:
            items = [p.strip() for p in params.split(",")]
        else:
            items, current, depth = [], None, 0
            for piece in params.split(","):
                current = piece if current is None else current + "," + piece
                depth += piece.count("[") - piece.count("]")
                if depth < 0:
                    return None
                if depth == 0:
                    items.append(current.strip())
                    current = None
            if current is not None:
                return None
        return [] if items == [""] else items
    items, depth, quote, start = [], 0, None, 0
    for i, ch in enumerate(params):
        if quote is not None:
            if ch == quote:
                quote = None
            elif ch == "\\" or ch == "\n":
                return None
        elif ch == "'" or ch == '"':
            quote = ch
        elif ch == "[":
            depth += 1
        elif ch == "]":
            depth -= 1
            if depth < 0:
                return None
        elif ch in "(){}#;\\\n":
            return None
        elif ch == "," and depth == 0:
            items.append(params[start:i].strip())
            start = i + 1
    if quote is not None or depth != 0:
        return None
    last = params[start:].strip()
    if last or items:
        items.append(last)
    return items


def _annotation_text(text):
    # The annotation as `from __future__ import annotations` stores it, when the text is already in
    # the compiler's own spelling (dotted names, subscripts, lists, ", " and " | "); else None.
    if not text or text != text.strip():
        return None
    for ch in text:
        if not (ch.isalnum() or ch in "_.[], |"):
            return None
    flat = text.replace(", ", ",").replace(" | ", "|")
    if " " in flat or flat.count(",") != text.count(", ") or flat.count("|") != text.count(" | "):
        return None
    n = len(flat)

    def name(i):
        j = i
        while j < n and (flat[j].isalnum() or flat[j] in "_."):
            j += 1
        part = flat[i:j]
        if not part:
            return -1
        for p in part.split("."):
            if not p.isidentifier() or (p in _KEYWORDS and p != "None"):
                return -1
        return j

    def atom(i):
        if i < 0 or i >= n:
            return -1
        if flat[i] == "[":
            if i + 1 < n and flat[i + 1] == "]":
                return i + 2
            i = exprlist(i + 1)
            return i + 1 if 0 <= i < n and flat[i] == "]" else -1
        i = name(i)
        while 0 <= i < n and flat[i] == "[":
            i = exprlist(i + 1)
            if not (0 <= i < n and flat[i] == "]"):
                return -1
            i += 1
        return i

    def expr(i):
        i = atom(i)
        while 0 <= i < n and flat[i] == "|":
            i = atom(i + 1)
        return i

    def exprlist(i):
        i = expr(i)
        while 0 <= i < n and flat[i] == ",":
            i = expr(i + 1)
        return i

    return text if expr(0) == n else None


def _constant(text):
    # A default that is a plain constant, as (value,); None for anything else.
    if text == "None":
        return (None,)
    if text == "True":
        return (True,)
    if text == "False":
        return (False,)
    if len(text) >= 2 and text[0] == text[-1] and text[0] in "'\"":
        body = text[1:-1]
        if text[0] in body or "\\" in body:
            return None
        return (body,)
    digits = text[1:] if text.startswith("-") else text
    if digits.isdigit() and digits.isascii() and (digits == "0" or not digits.startswith("0")):
        return (int(text),)
    whole, dot, frac = digits.partition(".")
    if dot and whole.isdigit() and frac.isdigit() and whole.isascii() and frac.isascii() and \
            (whole == "0" or not whole.startswith("0")):
        return (float(text),)
    return None


def _parse(params, text_annotations):
    items = _split(params)
    if items is None:
        return None
    pos, kwonly, defaults, kwdefaults, annotations = [], [], [], {}, {}
    ann_pos, ann_star, ann_kw, ann_starstar = [], [], [], []
    nposonly = 0
    star = starstar = None
    bare_star = False
    seen = set()
    for item in items:
        if starstar is not None:
            return None
        if item == "/":
            if nposonly or not pos or star is not None or bare_star:
                return None
            nposonly = len(pos)
            continue
        if item == "*":
            if star is not None or bare_star:
                return None
            bare_star = True
            continue
        prefix = "**" if item.startswith("**") else ("*" if item.startswith("*") else "")
        rest = item[len(prefix):]
        name, eq, default = rest.partition("=")
        name, colon, ann = name.partition(":")
        name = name.strip()
        if not name.isidentifier() or name in _KEYWORDS or name in seen or name.startswith("__quarlo"):
            return None
        seen.add(name)
        if colon:
            if not text_annotations:
                return None
            ann = _annotation_text(ann.strip())
            if ann is None:
                return None
        if eq:
            if prefix:
                return None
            value = _constant(default.strip())
            if value is None:
                return None
        if prefix == "**":
            starstar = name
            if colon:
                ann_starstar.append((name, ann))
        elif prefix == "*":
            if star is not None or bare_star:
                return None
            star = name
            if colon:
                ann_star.append((name, ann))
        elif star is not None or bare_star:
            kwonly.append(name)
            if eq:
                kwdefaults[name] = value[0]
            if colon:
                ann_kw.append((name, ann))
        else:
            if eq:
                defaults.append(value[0])
            elif defaults:
                return None
            pos.append(name)
            if colon:
                ann_pos.append((name, ann))
    if bare_star and not kwonly:
        return None
    shape = _Shape()
    shape.names = tuple(pos + kwonly + ([star] if star is not None else []) + ([starstar] if starstar is not None else []))
    shape.nposonly, shape.npos, shape.nkw = nposonly, len(pos), len(kwonly)
    shape.star, shape.starstar = star is not None, starstar is not None
    shape.defaults = tuple(defaults) if defaults else None
    shape.kwdefaults = kwdefaults or None
    shape.annotations = tuple(ann_pos + ann_star + ann_kw + ann_starstar)
    return shape


def _probe(params, text_annotations):
    key = (params, text_annotations)
    probe = _probes.get(key)
    if probe is None:
        probe = _parse(params, text_annotations)
        if probe is None:
            src = (_FUTURE if text_annotations else "") + "def __quarlo_probe(" + params + "): pass\n"
            probe = compile(src, "<string>", "exec", dont_inherit=True)
        _probes[key] = probe
    return probe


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
    forward += [k + "=" + k if by_name else k for k in kwonly]
    if starstar:
        forward.append("**__quarlo_kwargs")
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
    table = {"__quarlo_k%d" % i: names[npos + i] for i in range(nkw)} if by_name and nkw else {}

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


def make(impl, name, qualname, module, params, doc, is_async, kind, text_annotations, by_name, globals_):
    if globals_ is None:
        ns = _GLOBALS
    else:
        ns = dict(globals_)
        ns.setdefault("__builtins__", __builtins__)
    probe = _probe(params, text_annotations)
    if type(probe) is _Shape:
        names, defaults, kwdefaults = probe.names, probe.defaults, probe.kwdefaults
        nposonly, npos, nkw, star, starstar = probe.nposonly, probe.npos, probe.nkw, probe.star, probe.starstar
        annotations = dict(probe.annotations) if probe.annotations else None
        if kwdefaults is not None:
            kwdefaults = dict(kwdefaults)
    else:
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


def check(params, text_annotations):
    # For tests: the parsed reading of `params` agrees with the compiler's (None when the text is
    # left to the compiler).
    shape = _parse(params, text_annotations)
    if shape is None:
        return None
    ns = {}
    exec((_FUTURE if text_annotations else "") + "def f(" + params + "): pass\n", ns)
    fn = ns["f"]
    c = fn.__code__
    got = (shape.names, shape.nposonly, shape.npos, shape.nkw, shape.star, shape.starstar, shape.defaults,
           shape.kwdefaults, list(shape.annotations))
    want = (c.co_varnames[:c.co_argcount + c.co_kwonlyargcount + bool(c.co_flags & 4) + bool(c.co_flags & 8)],
            c.co_posonlyargcount, c.co_argcount, c.co_kwonlyargcount, bool(c.co_flags & 4), bool(c.co_flags & 8),
            fn.__defaults__, fn.__kwdefaults__, list(fn.__annotations__.items()))
    if got != want or not all(type(a) is type(b) for a, b in zip(shape.defaults or (), fn.__defaults__ or ())):
        return False
    if text_annotations:
        import inspect
        if signature(params) != inspect.signature(fn):
            return False
    return True


def disagreements():
    # For tests: every parameter list read so far whose parsed reading differs from the compiler's.
    return [key for key, probe in list(_probes.items()) if type(probe) is _Shape and not check(*key)]


def signature(params):
    import inspect
    probe = _probe(params, True)
    if type(probe) is not _Shape:
        fn = make(None, "__quarlo_probe", "__quarlo_probe", None, params, None, False, 2, True, False, None)
        return inspect.signature(fn)
    # Built straight from the parsed parameter list: what inspect.signature reads from a function.
    P, empty = inspect.Parameter, inspect.Parameter.empty
    names, npos, nkw = probe.names, probe.npos, probe.nkw
    ann = dict(probe.annotations)
    defaults = probe.defaults or ()
    first_default = npos - len(defaults)
    out = []
    for i in range(npos):
        kind = P.POSITIONAL_ONLY if i < probe.nposonly else P.POSITIONAL_OR_KEYWORD
        default = defaults[i - first_default] if i >= first_default else empty
        out.append(P(names[i], kind, default=default, annotation=ann.get(names[i], empty)))
    rest = npos + nkw
    if probe.star:
        out.append(P(names[rest], P.VAR_POSITIONAL, annotation=ann.get(names[rest], empty)))
        rest += 1
    kwdefaults = probe.kwdefaults or {}
    for name in names[npos:npos + nkw]:
        out.append(P(name, P.KEYWORD_ONLY, default=kwdefaults.get(name, empty), annotation=ann.get(name, empty)))
    if probe.starstar:
        out.append(P(names[rest], P.VAR_KEYWORD, annotation=ann.get(names[rest], empty)))
    return inspect.Signature(out)


class class_signature:
    "A class's __signature__, made on first use: importing inspect waits until someone asks."
    __slots__ = ("_params", "_made")

    def __init__(self, params):
        self._params = params
        self._made = None

    def __get__(self, obj, cls=None):
        made = self._made
        if made is None:
            made = self._made = signature(self._params)
        return made
)PY";

struct Helpers {
  PyObject* make;
  PyObject* signature;
  PyObject* class_signature;
  PyObject* check;
  PyObject* disagreements;
};

const Helpers& Get() {
  static const Helpers* h = [] {
    py::dict ns;
    ns["__builtins__"] = py::module_::import("builtins");
    py::exec(kShimSource, ns);
    return new Helpers{py::object(ns["make"]).release().ptr(), py::object(ns["signature"]).release().ptr(),
                       py::object(ns["class_signature"]).release().ptr(), py::object(ns["check"]).release().ptr(),
                       py::object(ns["disagreements"]).release().ptr()};
  }();
  return *h;
}

}  // namespace shim_internal

py::object MakeShim(py::handle impl, const char* name, const char* qualname, const char* module, const char* params,
                    py::handle doc, ShimForm form, py::handle globals) {
  int kind = 0;
  switch (form.body) {
    case ShimForm::Body::kCall: kind = 0; break;
    case ShimForm::Body::kAwait: kind = 1; break;
    case ShimForm::Body::kAbstract:
    case ShimForm::Body::kNone: kind = 2; break;
  }
  py::object fn = py::reinterpret_borrow<py::object>(shim_internal::Get().make)(
      impl ? impl : py::none(), name, qualname, module, params, doc ? doc : py::none(), form.is_async, kind,
      !form.eager_annotations, form.keywords_by_name, globals ? globals : py::none());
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
  return py::reinterpret_borrow<py::object>(shim_internal::Get().check)(params, text_annotations);
}

py::object ShimDisagreements() { return py::reinterpret_borrow<py::object>(shim_internal::Get().disagreements)(); }

py::object ShimSignature(const char* params) {
  return py::reinterpret_borrow<py::object>(shim_internal::Get().signature)(params);
}

py::object LazyClassSignature(const char* params) {
  return py::reinterpret_borrow<py::object>(shim_internal::Get().class_signature)(params);
}

}  // namespace qo::py
