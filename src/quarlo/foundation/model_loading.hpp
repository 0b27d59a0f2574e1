// What quarlo.foundation.model_loading offers other packages in C++.
//
// Concurrency: the caller's thread with the GIL held. REQUIRES: the module is imported (its bind
// function sets the logger).
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::foundation::model_loading {
namespace py = pybind11;

// load_optional_model(build, what=what): build(); a missing library gives a warning and None; any
// other ordinary failure gives a warning and one more build(device="cpu"), whose failure gives a
// warning and None. Interrupts and exit requests pass through.
py::object LoadOptionalModel(py::handle build, py::handle what);

}  // namespace qo::mod::foundation::model_loading
