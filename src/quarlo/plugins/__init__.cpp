// quarlo.plugins: plugin packaging and resolution. Its public names come from its modules.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindPlugins(py::module_& m) {
  m.doc() =
      "Plugin packaging and resolution: the plugin errors, the manifest model and its parsers, semantic versions and constraints, the dependency "
      "graph and load order, the engine-version check and discovery.\n\n"
      "Plugins are process-wide: one set of manifests, one load order and one discovery serve every tenant "
      "of the process; nothing here is kept per tenant.";
  struct Export {
    const char* name;
    const char* module;
  };
  const Export exports[] = {
      {"PluginError", "errors"},
      {"PluginManifestError", "errors"},
      {"PluginValidationError", "errors"},
      {"PluginNotFoundError", "errors"},
      {"PluginRejectedError", "errors"},
      {"PluginBlockedError", "errors"},
      {"CircularDependencyError", "dependency"},
      {"DependencyGraph", "dependency"},
      {"DependencyValidationResult", "dependency"},
      {"check_version_constraint", "dependency"},
      {"parse_semver", "dependency"},
      {"DiscoveredPlugin", "discovery"},
      {"DiscoveryManager", "discovery"},
      {"DiscoverySource", "discovery"},
      {"filter_discovered", "discovery"},
      {"scan_entry_points", "discovery"},
      {"scan_folder", "discovery"},
      {"CapabilityType", "manifest"},
      {"FilesystemAccess", "manifest"},
      {"PluginManifest", "manifest"},
      {"PluginPermissions", "manifest"},
      {"PluginPriority", "manifest"},
      {"parse_manifest_dict", "parser"},
      {"parse_pyproject_manifest", "parser"},
      {"parse_yaml_manifest", "parser"},
      {"ManifestValidationResult", "validator"},
      {"validate_manifest", "validator"},
  };
  for (const Export& e : exports) {
    m.attr(e.name) = py::module_::import((std::string("quarlo.plugins.") + e.module).c_str()).attr(e.name);
  }
}

}  // namespace qo::modules
