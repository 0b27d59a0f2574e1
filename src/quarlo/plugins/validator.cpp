// quarlo.plugins.validator: the engine-version check of a manifest. The engine version is parsed
// first, then `min_version`, then `max_version` when present, each by the engine-version rule
// (the first three dot-separated components; a missing one is an IndexError).
#include <string>

#include "bridge/names.hpp"
#include "lib/plugins/semver.hpp"
#include "quarlo/plugins/version_errors.hpp"
#include "quarlo/plugins/validator.hpp"

namespace qo::mod::plugins::validator {
namespace {
namespace py = pybind11;
using qo::plugins::Version;
using qo::plugins::VersionError;

// Decides whether an engine version lies within a manifest's bounds and reports the violated
// bounds as messages. ValidateManifest and the `_parse_semver` binding both go through Parse,
// which turns a C++ version failure into a Python exception; so a malformed version raises, while
// one that is out of range is merely recorded. ValidateManifest looks the result class up by name
// when called, so BindPluginsValidator has to have run first.
struct ValidationResult {
  py::object is_valid, errors;
};

Version Parse(py::handle text, const char* what) {
  std::string v = qo::py::Utf8(text, what);
  try {
    return qo::plugins::ParseEngineVersion(v);
  } catch (const VersionError& e) {
    // RaiseVersionError never returns, which is why no return statement follows the catch block.
    RaiseVersionError(e);
  }
}

}  // namespace


py::object ValidateManifest(py::handle manifest, py::handle version) {
  // Parsed before the manifest is touched, so a malformed engine version raises whatever the
  // manifest holds.
  const Version engine = Parse(version, "version");
  py::list errors;
  py::object min_version = qo::py::Attr(manifest, "min_version");
  // The strict comparison makes the bound inclusive: engine 1.2.0 passes min_version 1.2.0 and
  // fails 1.3.0. The message shows the caller's own objects, not the parsed numbers.
  if (engine < Parse(min_version, "min_version")) {
    errors.append(py::str("min_version {} is higher than engine version {}").attr("format")(min_version, version));
  }
  py::object max_version = qo::py::Attr(manifest, "max_version");
  // None means no upper bound, and the short circuit keeps it away from Parse. This check runs
  // even after the first one failed, so both messages can appear together.
  if (!max_version.is_none() && engine > Parse(max_version, "max_version")) {
    errors.append(py::str("max_version {} is lower than engine version {}").attr("format")(max_version, version));
  }
  return qo::py::Imported(qo::py::ImportName::kManifestValidationResult)(py::bool_(errors.empty()), errors);
}

}  // namespace qo::mod::plugins::validator

namespace qo::modules {

void BindPluginsValidator(py::module_& m) {
  namespace plugins_validator = qo::mod::plugins::validator;
  m.doc() = "The engine-version check of plugin manifests.";
  // ValidateManifest passes both values by position, so the field order here must match that call.
  qo::py::Record<plugins_validator::ValidationResult>(m, "ManifestValidationResult",
                                      "The outcome of the engine-version check: `is_valid` and the violated bounds.")
      .field("is_valid", &plugins_validator::ValidationResult::is_valid)
      .field("errors", &plugins_validator::ValidationResult::errors, qo::py::kNewList);
  m.def(
      "_parse_semver",
      [](py::object version) {
        qo::plugins::Version t = plugins_validator::Parse(version, "version");
        return py::make_tuple(t.major, t.minor, t.patch);
      },
      py::arg("version"),
      "The first three dot-separated components as integers; ValueError for a component that is no decimal "
      "integer, IndexError when fewer than three exist.");
  m.def("validate_manifest", &plugins_validator::ValidateManifest, py::arg("manifest"), py::arg("version"),
      "Checks the engine version against the manifest's inclusive `min_version` / `max_version` bounds; "
      "unparseable versions raise ValueError or IndexError.");
}

}  // namespace qo::modules
