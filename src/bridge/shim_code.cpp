#include "bridge/shim_code.hpp"

#include <pybind11/eval.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "bridge/once.hpp"

namespace qo::py::shim_internal {
namespace {

// What every shim needs: the body code per parameter shape (compiled once per shape and renamed
// for each function) and the compiler's road for the parameter lists the bridge does not read
// itself. kind: 0 plain call, 1 awaited call, 2 returns None. Kept small: it is compiled at the
// package's first shim. _compile(src) is compile(src, "<string>", "exec", dont_inherit=True) without
// the built-in's check for an AST object, whose first call makes the ast module's node classes.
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
        compiled = _compile(src)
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
        probe = _compiled[key] = _compile(src)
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

}  // namespace

py::dict& Namespace() {
  return *Once([] {
    auto d = std::make_unique<py::dict>();  // kept for the process
    (*d)["__builtins__"] = py::module_::import("builtins");
    (*d)["_compile"] = py::cpp_function([](py::str src) {
      PyCompilerFlags flags{};
      flags.cf_feature_version = PY_MINOR_VERSION;  // dont_inherit: no future flags of a caller's frame
      const char* text = PyUnicode_AsUTF8(src.ptr());
      PyObject* code = text != nullptr ? Py_CompileStringExFlags(text, "<string>", Py_file_input, &flags, -1) : nullptr;
      if (code == nullptr) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(code);
    });
    py::exec(kCoreSource, *d);
    return d;
  });
}

py::object Helper(py::dict& ns, const char* name) {
  PyObject* fn = PyDict_GetItemString(ns.ptr(), name);  // borrowed
  if (fn == nullptr) throw py::key_error(name);
  return py::reinterpret_borrow<py::object>(fn);
}

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace qo::py::shim_internal
