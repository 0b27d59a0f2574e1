// What the parts of the record kit (record.cpp, record_methods.cpp, record_untrack.cpp) call in each
// other. Internal to those parts; the rest of the package uses bridge/record.hpp.
//
// Concurrency: needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <unordered_map>

namespace qo::py {
struct RecordField;  // record.hpp
struct RecordSpec;
}  // namespace qo::py

namespace qo::py::internal {

// Every bound record class, by its type object (record_untrack.cpp): what MayBeTracked asks of an
// untracked instance. InstallRecordMethods enters each class.
std::unordered_map<PyTypeObject*, const RecordSpec*>& RecordClasses();
// The spec of the record class `obj` is an instance of (the bound class or a Python subclass of it);
// null for anything else.
const RecordSpec* RecordSpecOf(PyObject* obj);
// True when the record refers to an object the collector may track (its class aside).
bool RefersToTracked(PyObject* self);
// Tracks an untracked record again when it refers to an object the collector may track, before what
// it holds is handed to another holder (a copy, pickle's arguments, another type's comparison).
void TrackBeforeSharing(PyObject* self);

// The field's value without keeping what a read would make (record.cpp); null for a container not
// made yet (LazyDict), which its default makes again when a copy is constructed.
py::object Stored(const RecordField& f, py::handle self);

}  // namespace qo::py::internal
