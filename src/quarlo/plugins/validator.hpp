// What quarlo.plugins.validator offers the plugin package's other modules in C++.
//
// Concurrency: the caller's thread with the GIL held. REQUIRES: the validator module is imported (its
// bind function makes the result class).
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::plugins::validator {
namespace py = pybind11;

// validate_manifest(manifest, version): the ManifestValidationResult of the engine-version check of
// `manifest`'s inclusive min_version / max_version bounds; unparseable versions raise ValueError or
// IndexError.
py::object ValidateManifest(py::handle manifest, py::handle version);

}  // namespace qo::mod::plugins::validator
