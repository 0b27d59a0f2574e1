// The record kit's shared-form methods (__repr__, __eq__, __copy__, __reduce__, __deepcopy__,
// __field_types__ of every bound record class: builtins of one method table, record_methods.cpp) as
// the surface finishes them: their argument errors name them Class.method once their class is finished.
//
// Concurrency: import time, GIL held.
#pragma once

#include <Python.h>

#include <string>

namespace qo::py::internal {

// True when `fn` is one of those builtins.
bool IsRecordMethod(PyObject* fn);

// Gives the methods of `fn`'s class `prefix` ("Qualname.") in their argument errors.
void NameRecordMethods(PyObject* fn, const std::string& prefix);

}  // namespace qo::py::internal
