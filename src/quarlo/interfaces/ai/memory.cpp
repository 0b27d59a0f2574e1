// quarlo.interfaces.ai.memory: the deprecated key-value `MemoryBackend` interface (a name-twin of
// quarlo.memory.backend.MemoryBackend with a different contract). Deriving a class from it warns
// with a DeprecationWarning attributed to the class statement; importing it does not.
//
// Concurrency: import time and class creation, GIL held.
#include <frameobject.h>

#include "bridge/names.hpp"
#include "quarlo/interfaces/abstract_table.hpp"

namespace qo::mod::interfaces::ai::memory {
namespace py = pybind11;
namespace {

constexpr const char* kDeprecation =
    " subclasses the DEPRECATED quarlo.interfaces.ai.memory.MemoryBackend, a name-twin of the live storage ABC "
    "with a different contract. Implement quarlo.memory.backend.MemoryBackend instead.";

// The warning's stack level that names the class statement: 2 counts this hook's own frame and its
// caller; frames of the abc module (ABCMeta.__new__, between the class statement and the hook) are
// passed over as well.
int StackLevelOfClassStatement(py::handle abc_file) {
  int level = 2;
  PyFrameObject* frame = PyEval_GetFrame();  // borrowed: the hook's own frame
  if (frame == nullptr) return level;
  py::object caller = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyFrame_GetBack(frame)));
  while (caller && !caller.is_none()) {
    PyCodeObject* code = PyFrame_GetCode(reinterpret_cast<PyFrameObject*>(caller.ptr()));
    py::object filename = py::reinterpret_borrow<py::object>(code->co_filename);
    Py_DECREF(code);
    if (!qo::py::Equal(filename, abc_file)) break;
    ++level;
    caller = py::reinterpret_steal<py::object>(
        reinterpret_cast<PyObject*>(PyFrame_GetBack(reinterpret_cast<PyFrameObject*>(caller.ptr()))));
  }
  return level;
}

}  // namespace
}  // namespace qo::mod::interfaces::ai::memory

namespace qo::modules {

void BindInterfacesAiMemory(py::module_& m) {
  namespace memory = ::qo::mod::interfaces::ai::memory;
  m.doc() = "`MemoryBackend`: DEPRECATED key-value memory interface; implement quarlo.memory.backend.MemoryBackend.";
  qo::py::ImportNames(m, "abc", {"ABC", "abstractmethod"});
  py::object cls = qo::py::MakeAbstractClass(
      m, "MemoryBackend",
      "DEPRECATED key-value memory (store, retrieve, search, delete). Deriving from it issues a "
      "DeprecationWarning; implement quarlo.memory.backend.MemoryBackend instead.");
  py::object super_type = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kBuiltinsSuper));
  // The file name the abc module's frames carry (the module may be frozen: "<frozen abc>").
  py::object abc_file = qo::py::Imported(qo::py::ImportName::kAbcABCMeta).attr("__new__").attr("__code__").attr("co_filename");
  py::object base = cls;
  qo::py::DefEagerClassMethod(
      cls, "__init_subclass__",
      py::cpp_function([base, super_type, abc_file](py::object subclass, py::kwargs kwargs) {
        super_type(base, subclass).attr("__init_subclass__")(**kwargs);
        py::str text = py::str("{}.{}{}").format(subclass.attr("__module__"), subclass.attr("__qualname__"),
                                                memory::kDeprecation);
        qo::py::Warn(PyExc_DeprecationWarning, text, memory::StackLevelOfClassStatement(abc_file));
      }),
      "cls, **kwargs", "Warns that the new class derives from this deprecated interface.");
  qo::py::AbstractAsyncMethod(cls, "store", "self, key: str, value: Any, **kwargs: Any", "Stores `value` under `key`.");
  qo::py::AbstractAsyncMethod(cls, "retrieve", "self, key: str", "The value stored under `key`, or None.");
  qo::py::AbstractAsyncMethod(cls, "search", "self, query: str, limit: int = 10", "Up to `limit` matching values.");
  qo::py::AbstractAsyncMethod(cls, "delete", "self, key: str", "Removes `key`; whether something was removed.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
