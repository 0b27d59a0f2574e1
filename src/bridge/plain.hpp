// Plain Python callables and classes made from C++: functions whose `def` line is written in Python
// syntax (so inspect.signature and argument errors are Python's own) and whose body calls a C++
// implementation, text-valued enumerations, plain classes made by `type`, and inspect signatures
// for record classes and for classes described by a parameter list.
//
//   qo::py::DefEagerFunction(m, "recall", impl, "query: str, *, limit: int = 10", "Returns the closest entries.");
//   qo::py::DefSignature(cls, "__init__", "self, name: str, *, size: int = 0");
//
// Function forms, kept apart because their results differ (all are made by the one forwarding
// template of shim.hpp):
// - DefFunction (async.hpp) passes every parameter by position and keeps annotations as text
//   (`from __future__ import annotations`);
// - MakeEagerFunction / DefEagerFunction / DefEagerClassMethod also pass by position but evaluate
//   the annotations when the function is made (inspect shows `x: str`, not `x: 'str'`);
// - DefSignature replaces a function already bound on a class or module and passes keyword-only
//   parameters by keyword;
// - PythonInit replaces a bound constructor by a plain `__init__` and states the class signature.
//
// Concurrency: import time and calls on the thread holding the GIL. The Python helper code behind
// these functions is compiled once, on first use, and kept for the process.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace qo::py {
namespace py = pybind11;

// A Python function `name(params)` (Python syntax, annotations evaluated now) whose body returns
// impl(...) with every parameter passed by position in declaration order (*args unpacked, **kwargs
// unpacked), so that inspect.signature and argument errors are Python's own. Not stored anywhere.
py::object MakeEagerFunction(py::handle impl, const char* name, const char* qualname, const char* module,
                        const char* params, const char* doc);

// MakeEagerFunction stored as scope.<name> (a module function, or a method when scope is a class).
void DefEagerFunction(py::handle scope, const char* name, py::handle impl, const char* params, const char* doc);

// The same wrapped in classmethod (the implementation receives the class first).
void DefEagerClassMethod(py::handle cls, const char* name, py::handle impl, const char* params, const char* doc);

// Replaces the pybind11 constructor of `cls` by `def __init__(self, <params_after_self>)` calling it
// with every parameter by position, so that argument errors are Python's own, and gives the class
// the matching signature (without self).
void PythonInit(py::handle cls, const char* params_after_self, const char* doc);

// What to store as a class's __signature__: a descriptor giving the inspect.Signature of a function
// whose parameters are `params` (Python syntax, annotations kept as text), made on first use.
py::object ClassSignature(const std::string& params);

// Replaces scope.<name> (a class or a module), a function bound with pybind11, with a plain Python
// function whose parameters are `params` (Python syntax) and whose body calls the bound
// implementation, keyword-only parameters passed by keyword. The docstring keeps pybind11's text
// without its signature lines. `globals` are visible to the annotations and defaults.
void DefSignature(py::handle scope, const char* name, const char* params, py::dict globals = py::dict());

// DefSignature passing every parameter on by position, keyword-only ones included (for bound
// functions whose C++ parameters are all positional).
void DefPositionalSignature(py::handle scope, const char* name, const char* params);

// A new plain Python class `name` whose __module__ is `module_name`, made by its bases' metaclass
// like a class statement would (`type` without bases), with the entries of `ns` (module, qualname
// and doc are set here), stored nowhere: for classes made per call. MakeClass (class.hpp) and
// MakePlainClass make module-level classes with it and store them.
py::object NewClass(py::handle module_name, const char* name, py::tuple bases, py::dict ns, const char* doc);

// A plain class `name` in module `m` with the given bases and namespace entries (module, qualname
// and doc are set here), made by its bases' metaclass (NewClass). Stored as m.<name>.
// (MakeClass in class.hpp is the same without a prepared namespace.)
py::object MakePlainClass(py::module_& m, const char* name, py::tuple bases, py::dict ns, const char* doc);

// How SetRecordSignature shows a default that is an enum member.
enum class EnumDefault { kValue, kFactory };

// Gives a record class made by qo::py::Record an inspect signature: its fields in order, the first
// `required` without default, the others with their default value when it is a plain constant (None,
// bool, int, float, str, and an enum member with EnumDefault::kValue), or <factory> when it is made
// per instance (and for the names in `computed`).
void SetRecordSignature(py::handle cls, int required, std::initializer_list<const char*> computed = {},
                        EnumDefault enums = EnumDefault::kValue);

namespace internal {
// Tells the lazy signature SetRecordSignature gave `cls` (if any) to build its probe record with
// `plain_init`, the constructor before a check wraps it (CheckAfterInit, record.hpp).
void KeepPlainInitForSignature(py::handle cls, py::handle plain_init);
}  // namespace internal

}  // namespace qo::py
