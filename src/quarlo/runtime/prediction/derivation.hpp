// Status, verdict, error kind and highest grade of a prediction, derived afresh from the stored
// prediction, its whole evidence ledger and one clock reading. Nothing about an outcome is stored.
//
// Concurrency: pure; needs the GIL (the records are Python objects). A comparator runs inline.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::prediction::derivation {
namespace py = pybind11;

py::object DeriveStatus(py::handle prediction, py::handle evidence, py::handle now);
// Raises PredictionComparatorError (cause: the comparator's ordinary error) when decide fails with
// an error outside the PredictionError family.
py::object DeriveVerdict(py::handle prediction, py::handle evidence, py::handle comparator, py::handle now);
py::object DeriveErrorKind(py::handle evidence, py::handle falsifier, py::handle window);
py::object HighestGrade(py::handle evidence, py::handle falsifier, py::handle window);

}  // namespace qo::mod::runtime::prediction::derivation
