// Class-building helpers of the memory package: value enumerations, plain Python functions with a
// real signature that call a C++ implementation, and plain classes with a fixed set of slots.
//
// Concurrency: import time and calls, GIL held.
#pragma once

#include "bridge/bridge.hpp"
#include "bridge/plain.hpp"
#include "bridge/instance.hpp"

namespace qo::mod::memory::support {
namespace py = pybind11;

// The class-building helpers live in the bridge (bridge/plain.hpp); these names stay for the
// package's modules.
inline constexpr auto& DefClassMethod = qo::py::DefEagerClassMethod;
inline constexpr auto& DefFunction = qo::py::DefEagerFunction;
inline constexpr auto& MakeFunction = qo::py::MakeEagerFunction;
using qo::py::MakePlainClass;
using qo::py::MakeValueEnum;
using qo::py::SetRecordSignature;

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

// The datetime class, cached.
inline py::handle DateTimeClass() { return qo::py::ImportAttr("datetime", "datetime"); }

}  // namespace qo::mod::memory::support
