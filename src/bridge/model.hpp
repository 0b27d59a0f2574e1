// Validated records built from keywords (the data-model layer of the published result models):
// construction converts every field by its kind (lax: a number may be given as its text, an
// integral float as an int), collects every refusal with its location and fails once with the
// bridge's ValidationError (validation.hpp); keys that name no field are ignored. Fields are
// instance slots (no __dict__); assignment is not checked. Instances compare field by field, have
// a `Name(field=value, ...)` repr and `model_dump()`; the class lists `model_fields` in order.
//
//   qo::py::DefineModel(m, "SearchResult", "One hit.", {
//       {"id", qo::py::ModelKind::kStr, true},
//       {"score", qo::py::ModelKind::kFloat, true},
//       {"metadata", qo::py::ModelKind::kAnyMap, false}});
//
// Defaults of optional fields: "" (kStr), None (kOptStr), 0 (kInt), 0.0 (kFloat), a new list or dict
// per instance (kFloatList, kStrList, kAnyMap).
//
// Concurrency: needs the GIL.
#pragma once

#include <vector>

#include <pybind11/pybind11.h>

namespace qo::py {
namespace py = pybind11;

enum class ModelKind { kStr, kOptStr, kInt, kFloat, kFloatList, kStrList, kAnyMap };

struct ModelField {
  const char* name;
  ModelKind kind;
  bool required;
};

// Defines the record class `name` in `m` (stored as m.<name>) and returns it.
py::object DefineModel(py::module_& m, const char* name, const char* doc, std::vector<ModelField> fields);

}  // namespace qo::py
