// Class-building helpers of the memory package: value enumerations, plain Python functions with a
// real signature that call a C++ implementation, and plain classes with a fixed set of slots.
//
// Concurrency: import time and calls, GIL held.
#pragma once

#include <initializer_list>
#include <utility>

#include "bridge/bridge.hpp"
#include "bridge/instance.hpp"

namespace qo::mod::memory::support {
namespace py = pybind11;

// A text-valued enumeration class `name` in `scope`: members equal their value text and hash like
// it, lookup by value is exact. `qualified_text` false makes an enum.StrEnum (str() is the value);
// true makes a str-mixed enum.Enum (str() is "Name.MEMBER").
py::object MakeValueEnum(py::handle scope, const char* name,
                         std::initializer_list<std::pair<const char*, const char*>> members, bool qualified_text,
                         const char* doc);

// A Python function `name(params)` (Python syntax) whose body returns impl(...) with every
// parameter passed by position in declaration order (*args unpacked, **kwargs unpacked), so that
// inspect.signature and argument errors are Python's own.
py::object MakeFunction(py::handle impl, const char* name, const char* qualname, const char* module,
                        const char* params, const char* doc);

// MakeFunction stored as scope.<name> (a module function, or a method when scope is a class).
void DefFunction(py::handle scope, const char* name, py::handle impl, const char* params, const char* doc);

// The same wrapped in classmethod (the implementation receives the class first).
void DefClassMethod(py::handle cls, const char* name, py::handle impl, const char* params, const char* doc);

// A plain class `name` in module `m` with the given bases and namespace entries (module and
// qualname are set here), made by `type`. Stored as m.<name>.
py::object MakePlainClass(py::module_& m, const char* name, py::tuple bases, py::dict ns, const char* doc);

// Gives a record class made by qo::py::Record an inspect signature: its fields in order, the first
// `required` without default, the others with their default value when it is a plain constant, or
// <factory> when it is made per instance (and for the names in `computed`).
void SetRecordSignature(py::handle cls, int required, std::initializer_list<const char*> computed = {});

// Garbage-collector slots for a pybind11 class whose C++ value T has `int Traverse(visitproc, void*)`
// and `void Clear()`; both are skipped while the value does not exist yet (ValueOrNull).
template <class T>
py::custom_type_setup GcSlots() {
  return py::custom_type_setup([](PyHeapTypeObject* heap) {
    PyTypeObject* type = &heap->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
      Py_VISIT(Py_TYPE(self));
      T* value = qo::py::ValueOrNull<T>(self);
      return value != nullptr ? value->Traverse(visit, arg) : 0;
    };
    type->tp_clear = [](PyObject* self) -> int {
      T* value = qo::py::ValueOrNull<T>(self);
      if (value != nullptr) value->Clear();
      return 0;
    };
  });
}

// The datetime class and the local wall clock, cached.
py::handle DateTimeClass();

}  // namespace qo::mod::memory::support
