// What quarlo.plugins.parser offers the plugin package's other modules in C++.
//
// Concurrency: the caller's thread with the GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::plugins::parser {
namespace py = pybind11;

// parse_yaml_manifest(path): the PluginManifest of a YAML manifest file; PluginManifestError for a
// missing, oversized, malformed, non-mapping or invalid manifest.
py::object ParseYamlFile(py::object path);

}  // namespace qo::mod::plugins::parser
