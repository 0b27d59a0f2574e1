#include "quarlo/core/container_memory_common.hpp"

#include "bridge/names.hpp"
#include "bridge/values.hpp"

namespace qo::mod::core::container_memory {
namespace py = pybind11;
using qo::py::ImportName;
using qo::py::Imported;

// The options as a dict to read: the very dict when it is one, a copy of any other mapping, an empty
// dict for None.
py::dict Readable(py::handle options) {
  if (PyDict_Check(options.ptr())) return py::reinterpret_borrow<py::dict>(options);
  return qo::py::DictCopy(options);
}

[[noreturn]] void RaiseValue(const std::string& message) { qo::py::RaiseBuiltin(PyExc_ValueError, message); }

// The names of a collection as a new sorted list. Option keys are text; a mapping that also holds
// keys of other types (a YAML file can make them) is listed in the order of their printed forms
// rather than failing on the comparison.
py::list SortedList(py::handle names) {
  py::list sorted = qo::py::Steal<py::list>(PySequence_List(names.ptr()));
  if (PyList_Sort(sorted.ptr()) == 0) return sorted;
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
  PyErr_Clear();
  py::handle repr = qo::py::Imported(qo::py::ImportName::kBuiltinsRepr);
  sorted.attr("sort")(py::arg("key") = repr);
  return sorted;
}

// The printed list of sorted names: ['a', 'b'].
std::string SortedRepr(py::handle names) { return qo::py::Repr(SortedList(names)); }

// callable(*positional, **keywords) through one vectorcall: the keyword names are interned strs
// (qo::py::Name) and no argument tuple or dict is built here. The factories call every constructor
// this way; pybind11's keyword calls cost several times as much per argument.
py::object CallKw(py::handle callable, std::initializer_list<py::handle> positional,
                  std::initializer_list<Keyword> keywords) {
  constexpr std::size_t kMax = 16;
  QO_CHECK(positional.size() + keywords.size() <= kMax);  // before any write into the fixed stack
  PyObject* stack[kMax + 1];
  std::size_t n = 0;
  for (py::handle value : positional) stack[1 + n++] = value.ptr();
  const std::size_t nargs = n;
  py::object names;
  if (keywords.size() != 0) {
    names = qo::py::Steal(PyTuple_New(static_cast<Py_ssize_t>(keywords.size())));
    if (!names) throw py::error_already_set();
    Py_ssize_t i = 0;
    for (const auto& [name, value] : keywords) {
      PyObject* key = qo::py::Name(name);
      PyTuple_SET_ITEM(names.ptr(), i++, Py_NewRef(key));
      stack[1 + n++] = value.ptr();
    }
  }
  return qo::py::Steal(PyObject_Vectorcall(callable.ptr(), stack + 1, nargs | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                       names ? names.ptr() : nullptr));
}

py::object ReadRepo(py::handle backend) { return CallKw(Imported(ImportName::kMemoryReadRepository), {backend}); }
py::object WriteRepo(py::handle backend) { return CallKw(Imported(ImportName::kMemoryWriteRepository), {backend}); }

}  // namespace qo::mod::core::container_memory
