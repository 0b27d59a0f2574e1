// The `async def` shims over coroutine methods (and the plain `def` form), and the table from each
// shim a class holds to its C++ implementation, which AwaitMethod reads to call the implementation
// directly.
//
// Concurrency: shims are made at import; the table is read on the loop thread. The GIL guards it.
#include "bridge/async.hpp"

#include <unordered_map>

#include "bridge/await_method.hpp"
#include "bridge/convert.hpp"
#include "bridge/shim.hpp"

namespace qo::py {

py::object MakeAsyncShim(py::handle impl, const char* name, const char* qualname, const char* module,
                         const char* params, const char* doc, bool await_result) {
  ShimForm form;
  form.is_async = true;
  form.body = await_result ? ShimForm::Body::kAwait : ShimForm::Body::kCall;
  return MakeShim(impl, name, qualname, module, params,
                  doc != nullptr ? py::object(py::str(doc)) : py::object(py::none()), form);
}

py::object DefFunction(py::handle scope, const char* name, py::handle impl, const char* params, const char* doc) {
  return DefShim(scope, name, impl, params, doc, ShimForm());
}

void DefAsync(py::handle scope, const char* name, py::handle impl, const char* params, const char* doc) {
  QualifiedName qn = NameIn(scope, name);
  py::object shim = MakeAsyncShim(impl, name, qn.qualname.c_str(), qn.module.c_str(), params, doc);
  py::setattr(scope, name, shim);
  if (PyType_Check(scope.ptr())) RegisterShim(shim, impl, false);
}

namespace {

struct ShimEntry {
  PyObject* impl;
  bool immediate;
  int arity;  // parameters self included, when all are plain positional ones; -1 otherwise
};

// Shim function -> implementation. Written at import, read on the loop thread; the GIL guards it.
std::unordered_map<PyObject*, ShimEntry>& Shims() {
  static auto* shims = new std::unordered_map<PyObject*, ShimEntry>();
  return *shims;
}

}  // namespace

void RegisterShim(py::handle shim, py::handle impl, bool immediate) {
  int arity = -1;
  PyObject* code = PyFunction_Check(shim.ptr()) ? PyFunction_GetCode(shim.ptr()) : nullptr;
  if (code != nullptr) {
    auto* c = reinterpret_cast<PyCodeObject*>(code);
    if (c->co_kwonlyargcount == 0 && (c->co_flags & (CO_VARARGS | CO_VARKEYWORDS)) == 0) arity = c->co_argcount;
  }
  Shims()[shim.inc_ref().ptr()] = ShimEntry{impl.inc_ref().ptr(), immediate, arity};
}

PyObject* ShimImpl(py::handle obj, PyObject* name, int nargs, bool* immediate) {
  PyTypeObject* type = Py_TYPE(obj.ptr());
  if (type->tp_dictoffset != 0) return nullptr;  // an instance dictionary could shadow the method
  PyObject* found = _PyType_Lookup(type, name);
  if (found == nullptr) return nullptr;
  auto& shims = Shims();
  auto it = shims.find(found);
  if (it == shims.end() || it->second.arity != nargs + 1) return nullptr;
  *immediate = it->second.immediate;
  return it->second.impl;
}

}  // namespace qo::py
