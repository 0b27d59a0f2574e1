// Shared steps of the memory pipelines: results, failures as data, operation members, clocks and
// the quoted literal form of a text.
//
// Concurrency: GIL held.
#pragma once

#include <string>

#include "bridge/bridge.hpp"

namespace qo::mod::memory::pipeline::common {
namespace py = pybind11;

// PipelineResult.ok(data, **meta) and PipelineResult.fail(error, code).
py::object Ok(py::handle data, py::dict meta = py::dict());
py::object Fail(py::handle error, py::handle code);

// Inside a catch block: lets cancellation and other non-ordinary errors pass, else answers
// PipelineResult.fail(str(error), type(error).__name__).
py::object FailFromCurrent();

// MemoryOperation.<member>
py::object Operation(const char* member);

// The current UTC time (zone-aware) and the local wall-clock time (naive).
py::object NowUtc();
py::object NowLocal();

// The TenantContext of a request (None when absent) and its tenant id (None without a context).
py::object TenantOf(py::handle context);

// A new default MemoryAccessPolicy.
py::object DefaultAccessPolicy();

}  // namespace qo::mod::memory::pipeline::common

namespace qo::mod::memory::pipeline::common {
// Replaces a pybind11 class's __init__ by a Python function with the signature `params` that
// forwards every argument by position to the pybind11 __init__.
void WrapInit(py::handle cls, const char* params);

// logging.getLogger(name)
py::object Logger(const char* name);

// Registers `cls` as a virtual subclass of MemoryPipeline.
void RegisterPipeline(py::handle cls);
}  // namespace qo::mod::memory::pipeline::common

#include "bridge/async.hpp"

namespace qo::mod::memory::pipeline::common {
// The shared opening of the delete, archive and restore pipelines: refuses an empty id
// ("memory_id is required"), reads the record in the context's tenant (unrestricted without a
// context), raises MemoryNotFoundError when there is none and, with a context, MemoryPermissionError
// with required ["memory:<operation>"] when the access policy refuses. Returns the record.
qo::py::Task<py::object> ReadChecked(py::object read_repo, py::object policy, py::object memory_id,
                                     py::object context, const char* operation);
}  // namespace qo::mod::memory::pipeline::common

#include "bridge/methods.hpp"

namespace qo::mod::memory::pipeline::common {
// The C++ value of `self`, checked: a TypeError (never a crash) when `self` is not an instance of
// T's class or its __init__ never ran.
template <class T>
T& Self(py::handle self) {
  if (!py::isinstance<T>(self)) {
    py::handle expected = py::type::of<T>();
    PyErr_Format(PyExc_TypeError, "expected a %s instance as self, got %s",
                 reinterpret_cast<PyTypeObject*>(expected.ptr())->tp_name, Py_TYPE(self.ptr())->tp_name);
    throw py::error_already_set();
  }
  T* value = qo::py::SelfPtr<T>(self.ptr());
  if (value == nullptr) throw py::error_already_set();
  return *value;
}
}  // namespace qo::mod::memory::pipeline::common
