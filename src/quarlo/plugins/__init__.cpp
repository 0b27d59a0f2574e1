// quarlo.plugins: plugin packaging and resolution. Its public names come from its modules.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindPlugins(py::module_& m) {
  m.doc() =
      "The plugin runtime (Plugin, PluginManager, PluginRegistry) and plugin packaging and resolution: the plugin errors, the manifest model and its parsers, semantic versions "
      "and constraints, the dependency graph and load order, the engine-version check and discovery.\n\n"
      "Plugins are process-wide: one set of manifests, one load order and one discovery serve every tenant "
      "of the process; nothing here is kept per tenant.";
  using qo::py::ImportNames;
  ImportNames(m, "quarlo.plugins.base", {"Plugin"});
  ImportNames(m, "quarlo.plugins.manager", {"PluginManager"});
  ImportNames(m, "quarlo.plugins.registry", {"PluginRegistry"});
  ImportNames(m, "quarlo.plugins.errors",
              {"PluginError", "PluginManifestError", "PluginValidationError", "PluginNotFoundError",
               "PluginRejectedError", "PluginBlockedError"});
  ImportNames(m, "quarlo.plugins.manifest",
              {"CapabilityType", "FilesystemAccess", "PluginManifest", "PluginPermissions", "PluginPriority"});
  ImportNames(m, "quarlo.plugins.parser", {"parse_manifest_dict", "parse_pyproject_manifest", "parse_yaml_manifest"});
  ImportNames(m, "quarlo.plugins.validator", {"ManifestValidationResult", "validate_manifest"});
  ImportNames(m, "quarlo.plugins.dependency",
              {"CircularDependencyError", "DependencyGraph", "DependencyValidationResult", "check_version_constraint",
               "parse_semver"});
  ImportNames(m, "quarlo.plugins.discovery",
              {"DiscoveredPlugin", "DiscoveryManager", "DiscoverySource", "filter_discovered", "scan_entry_points",
               "scan_folder"});
  // The packaging names stay reachable here for code that imports them from the package, but the
  // export list is the plugin runtime's three.
  qo::py::SetExports(m, {"Plugin", "PluginManager", "PluginRegistry"});
}

}  // namespace qo::modules
