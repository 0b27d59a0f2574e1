// quarlo.plugins.discovery: finds plugins without loading them, from the installed entry points of
// a group and from plugin folders (one subfolder per plugin, holding a manifest file), merges the
// records by name under a fixed priority of sources, and filters them by allow and deny lists.
// Everything it finds is trusted as found: callers that want only some plugins pass `enabled`.
#include <string>

#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/errors/base.hpp"
#include "quarlo/plugins/parser.hpp"
#include "quarlo/plugins/version_errors.hpp"

namespace qo::mod::plugins::discovery {
namespace {
namespace py = pybind11;

constexpr const char* kLogger = "quarlo.plugins.discovery";
constexpr const char* kGroup = "quarlo.plugins";

struct Discovered {
  py::object name, version, entry_point, source, manifest_path, manifest_data;
};

py::object Source(const char* text) { return qo::py::Imported(qo::py::ImportName::kDiscoverySource)(text); }

// SOURCE_PRIORITY: the rank of each DiscoverySource (lower wins), made on first use and kept.
py::handle SourcePriority() {
  py::handle priority = qo::py::Once([] {
    py::dict made;
    made[Source("manual")] = 0;
    made[Source("entry_point")] = 1;
    made[Source("folder_scan")] = 2;
    made[Source("package_metadata")] = 3;
    return made;
  });
  return priority;
}

py::list ScanEntryPoints(py::object group) {
  py::list out;
  py::object eps;
  try {
    eps = qo::py::Imported(qo::py::ImportName::kImportlibMetadataEntryPoints)(py::arg("group") = group);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    py::object failure = e.value();
    qo::py::LogError(kLogger, qo::py::ExcInfo{failure}, "Failed to enumerate entry points for group '%s'", group);
    return out;
  }
  for (py::handle ep : eps) {
    py::object name = ep.attr("name");
    py::object value = ep.attr("value");
    if (!py::cast<bool>(value.attr("__contains__")(":"))) {
      qo::py::LogWarning(kLogger, "Entry point '%s' has invalid format '%s', expected 'module:Class'", name, value);
      continue;
    }
    out.append(qo::py::NewInstance(
        Discovered{name, py::str("0.0.0"), value, Source("entry_point"), py::none(), py::dict()}));
  }
  return out;
}

py::list ScanFolder(py::object path) {
  // A str, bytes or an os.PathLike; anything else (an int would name an open file descriptor to the
  // os functions) is refused with Python's TypeError.
  (void)qo::py::FsPathText(path);
  py::list out;
  py::handle isdir = qo::py::Imported(qo::py::ImportName::kOsPathIsdir);
  py::handle exists = qo::py::Imported(qo::py::ImportName::kOsPathExists);
  py::handle join = qo::py::Imported(qo::py::ImportName::kOsPathJoin);
  if (!py::cast<bool>(isdir(path))) return out;
  py::handle manifest_error = qo::py::Imported(qo::py::ImportName::kPluginManifestError);
  py::list filenames = py::reinterpret_borrow<py::list>(qo::py::Imported(qo::py::ImportName::kMANIFESTFILENAMES));
  for (py::handle entry_name : qo::py::Imported(qo::py::ImportName::kOsListdir)(path)) {
    py::object entry = join(path, entry_name);
    if (!py::cast<bool>(isdir(entry))) continue;
    py::object manifest_path = py::none();
    for (py::handle filename : qo::py::ItemsCopy(filenames)) {
      py::object candidate = join(entry, filename);
      if (py::cast<bool>(exists(candidate))) {
        manifest_path = candidate;
        break;
      }
    }
    if (manifest_path.is_none()) continue;
    py::object manifest;
    try {
      manifest = ::qo::mod::plugins::parser::ParseYamlFile(py::str(manifest_path));
    } catch (py::error_already_set& e) {
      if (!e.matches(manifest_error)) throw;
      qo::py::LogWarning(kLogger, "Skipping malformed manifest in %s", manifest_path);
      continue;
    }
    out.append(qo::py::NewInstance(Discovered{manifest.attr("name"), manifest.attr("version"),
                                              manifest.attr("entry_point"), Source("folder_scan"),
                                              py::str(manifest_path), manifest.attr("model_dump")(py::arg("mode") = "json")}));
  }
  return out;
}

py::set NameSet(py::handle names) {
  if (names.is_none() || !qo::py::Truthy(names)) return py::set();
  return py::set(py::reinterpret_borrow<py::object>(names));
}

py::list Filter(py::object plugins, py::object enabled, py::object disabled) {
  const bool allow = !enabled.is_none() && qo::py::Truthy(enabled);
  py::set allowed = NameSet(enabled);
  py::set denied = NameSet(disabled);
  py::list out;
  for (py::handle p : plugins) {
    py::object name = p.attr("name");
    if (denied.contains(name)) continue;
    if (allow && !allowed.contains(name)) continue;
    out.append(p);
  }
  return out;
}

struct Manager {
  py::list scan_paths;
  bool entry_points_enabled = true;
  bool package_metadata_enabled = false;
  py::dict discovered;

  int64_t Priority(py::handle source) const {
    // own number: a priority of the package's own table
    return py::cast<int64_t>(SourcePriority()[source]);
  }

  // Stores `plugin` when its name is new or its source is a stronger claim; true when stored.
  bool Claim(py::handle plugin) {
    py::object name = plugin.attr("name");
    PyObject* held = PyDict_GetItemWithError(discovered.ptr(), name.ptr());
    if (held == nullptr && PyErr_Occurred()) throw py::error_already_set();
    if (held == nullptr ||
        Priority(plugin.attr("source")) < Priority(py::handle(held).attr("source"))) {
      discovered[name] = plugin;
      return true;
    }
    return false;
  }

  void Merge(py::handle plugin) {
    if (Claim(plugin)) return;
    py::object held = discovered[plugin.attr("name")];
    if (qo::py::Equal(held.attr("source"), plugin.attr("source"))) {
      qo::py::LogWarning(kLogger, "Duplicate plugin '%s' from same source", plugin.attr("name"));
    }
  }

  py::list GetAll() const {
    py::list out;
    for (auto item : discovered) out.append(item.second);
    return out;
  }
};

}  // namespace
}  // namespace qo::mod::plugins::discovery

namespace qo::modules {

void BindPluginsDiscovery(py::module_& m) {
  namespace plugins_discovery = qo::mod::plugins::discovery;
  m.doc() = "Plugin discovery: entry points of the group \"quarlo.plugins\", plugin folders with manifest files "
            "and manual registration, merged by source priority. Nothing is loaded or checked here; every "
            "installed entry point and every plugin folder is reported, so callers choose what to load with "
            "filter_discovered.";
  qo::py::BindLoggerOnFirstLookup(m, plugins_discovery::kLogger);
  qo::py::MakeEnumClass(m, "DiscoverySource",
                        {{"ENTRY_POINT", "entry_point"}, {"FOLDER_SCAN", "folder_scan"},
                         {"PACKAGE_METADATA", "package_metadata"}, {"MANUAL", "manual"}},
                        qo::py::EnumKind::kStr, "Where a discovered plugin came from.");
  m.attr("SOURCE_PRIORITY") = plugins_discovery::SourcePriority();
  m.attr("ENTRY_POINT_GROUP") = plugins_discovery::kGroup;
  m.attr("MANIFEST_FILENAMES") = py::list(py::make_tuple("plugin.yaml", "plugin.yml", "manifest.yaml"));

  qo::py::Record<plugins_discovery::Discovered>(m, "DiscoveredPlugin",
                                "A plugin found by discovery: name, version, entry point, source and, for folder "
                                "plugins, the manifest's path and its JSON-mode dump.")
      .field("name", &plugins_discovery::Discovered::name)
      .field("version", &plugins_discovery::Discovered::version)
      .field("entry_point", &plugins_discovery::Discovered::entry_point)
      .field("source", &plugins_discovery::Discovered::source)
      .field("manifest_path", &plugins_discovery::Discovered::manifest_path, qo::py::kNone)
      .field("manifest_data", &plugins_discovery::Discovered::manifest_data, qo::py::kNewDict);

  m.def("scan_entry_points", &plugins_discovery::ScanEntryPoints, py::arg("group") = plugins_discovery::kGroup,
        "Records of the installed entry points of `group` (version \"0.0.0\"); values without a colon are skipped "
        "with a warning, and a failing metadata query is logged and gives [].");
  m.def("scan_folder", &plugins_discovery::ScanFolder, py::arg("path"),
        "Records of the immediate subfolders of `path` that hold plugin.yaml, plugin.yml or manifest.yaml (the "
        "first that exists); malformed manifests are skipped with a warning.");
  m.def("filter_discovered", &plugins_discovery::Filter, py::arg("plugins"), py::arg("enabled") = py::none(),
        py::arg("disabled") = py::none(),
        "The records whose names are not denied and, when `enabled` is non-empty, are allowed; input order kept.");

  py::class_<plugins_discovery::Manager> cls(m, "DiscoveryManager",
                             "Runs the entry-point and folder scans and merges their records by name: a record "
                             "replaces a held one only from a stronger source (manual, entry point, folder, "
                             "package metadata).",
                             qo::py::GcMembers<plugins_discovery::Manager, &plugins_discovery::Manager::scan_paths, &plugins_discovery::Manager::discovered>());
  cls.def(py::init([](py::object scan_paths, bool entry_points_enabled, bool package_metadata_enabled) {
            plugins_discovery::Manager mgr;
            if (!scan_paths.is_none()) mgr.scan_paths = py::list(scan_paths);
            mgr.entry_points_enabled = entry_points_enabled;
            mgr.package_metadata_enabled = package_metadata_enabled;
            return mgr;
          }),
          py::arg("scan_paths") = py::none(), py::arg("entry_points_enabled") = true,
          py::arg("package_metadata_enabled") = false);
  cls.def(
      "register_manual", [](plugins_discovery::Manager& mgr, py::object plugin) { mgr.Claim(plugin); }, py::arg("plugin"),
      "Stores the record when its name is new or its source is stronger than the held record's; otherwise drops it.");
  cls.def(
      "discover",
      [](py::object self) {
        plugins_discovery::Manager& mgr = qo::py::Self<plugins_discovery::Manager>(self);
        if (mgr.entry_points_enabled) {
          for (py::handle p : plugins_discovery::ScanEntryPoints(py::str(plugins_discovery::kGroup))) mgr.Merge(p);
        }
        py::list paths = mgr.scan_paths;
        for (py::handle path : paths) {
          for (py::handle p : plugins_discovery::ScanFolder(py::reinterpret_borrow<py::object>(path))) mgr.Merge(p);
        }
        return mgr.GetAll();
      },
      "Scans entry points (when enabled) and every scan path, merges the records and returns every record held.");
  cls.def(
      "_merge", [](plugins_discovery::Manager& mgr, py::object plugin) { mgr.Merge(plugin); }, py::arg("plugin"),
      "The merge rule of discover: a same-source duplicate is logged and the held record stays.");
  cls.def("get_all", &plugins_discovery::Manager::GetAll, "The records held, in the order their names were first stored.");
  cls.def(
      "clear", [](plugins_discovery::Manager& mgr) { mgr.discovered = py::dict(); }, "Forgets every record; paths and flags stay.");
  qo::py::DefPlainProperty(cls, "_scan_paths", [](py::object self) -> py::object { return qo::py::Self<plugins_discovery::Manager>(self).scan_paths; }, "The folders scanned.");
  qo::py::DefPlainProperty(cls, "_entry_points_enabled", [](py::object self) -> py::object { return py::bool_(qo::py::Self<plugins_discovery::Manager>(self).entry_points_enabled); }, "Whether entry points are scanned.");
  qo::py::DefPlainProperty(cls, "_package_metadata_enabled", [](py::object self) -> py::object { return py::bool_(qo::py::Self<plugins_discovery::Manager>(self).package_metadata_enabled); }, "Stored; no scan reads it.");
  qo::py::DefPlainProperty(cls, "_discovered", [](py::object self) -> py::object { return qo::py::Self<plugins_discovery::Manager>(self).discovered; }, "The records by name.");
}

}  // namespace qo::modules
