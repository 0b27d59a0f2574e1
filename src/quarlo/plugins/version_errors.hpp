// What the plugin modules share: the Python errors that stand for the version rules' failures.
//
// Concurrency: needs the GIL.
#pragma once

#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/error.hpp"
#include "bridge/values.hpp"
#include "lib/plugins/semver.hpp"

namespace qo::mod::plugins {
namespace py = pybind11;

// The message of the standard error a version failure stands for; the offending text is shown
// as Python's repr, except after "Invalid semver: ", where it follows as it is.
inline py::str VersionErrorMessage(const qo::plugins::VersionError& e) {
  using Kind = qo::plugins::VersionError::Kind;
  py::str text = qo::py::FromUtf8(e.text);
  switch (e.kind) {
    case Kind::kNotInteger:
      return py::str("invalid literal for int() with base 10: {!r}").attr("format")(text);
    case Kind::kTooLarge:
      return py::str("version component {!r} is out of range (at most 19 digits)").attr("format")(text);
    case Kind::kInvalidSemver:
      return py::str("Invalid semver: {}").attr("format")(text);
    case Kind::kMissingPart:
      return py::str("version {!r} has fewer than three dot-separated components").attr("format")(text);
  }
  return text;
}

// Raises the ValueError (or IndexError for a missing component) a version failure stands for.
[[noreturn]] inline void RaiseVersionError(const qo::plugins::VersionError& e) {
  PyObject* type = e.kind == qo::plugins::VersionError::Kind::kMissingPart ? PyExc_IndexError : PyExc_ValueError;
  qo::py::ThrowException(py::handle(type)(VersionErrorMessage(e)));
}

// The field values of `obj` when it is exactly a PluginManifest (declaration order: name 0,
// version 1, dependencies 11, priority 16), else nullptr: the graph reads them without attribute
// lookups. Defined in manifest.cpp.
const std::vector<py::object>* ManifestValues(py::handle obj);
inline constexpr size_t kNameField = 0, kVersionField = 1, kDependenciesField = 11, kPriorityField = 16;

}  // namespace qo::mod::plugins
