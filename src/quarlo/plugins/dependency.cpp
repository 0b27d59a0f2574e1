// quarlo.plugins.dependency: semantic versions and constraints, and the dependency graph that
// checks a set of manifests and computes their load order. The graph keeps the manifests it is
// given (by name, in first-registration order) and reads `name`, `version`, `dependencies` and
// `priority` from them afresh on every call; the cycle search and the ordering run in
// lib/plugins over plugin numbers.
#include <optional>
#include <string>
#include <vector>

#include "lib/plugins/load_order.hpp"
#include "lib/plugins/semver.hpp"
#include "quarlo/errors/base.hpp"
#include "quarlo/plugins/version_errors.hpp"
#include "bridge/numbers.hpp"
#include "bridge/names.hpp"

namespace qo::mod::plugins::dependency {
namespace {
namespace py = pybind11;
using qo::plugins::VersionError;

struct ValidationResult {
  py::object is_valid, errors;
};

struct Graph {
  py::dict plugins;  // name -> manifest, in first-registration order
};

// A manifest's field: straight from a PluginManifest's values, else by attribute.
py::object Field(py::handle manifest, size_t index, const char* name) {
  if (const std::vector<py::object>* values = ManifestValues(manifest)) return (*values)[index];
  return qo::py::Attr(manifest, name);
}

py::object Deps(py::handle manifest) {
  py::object deps = Field(manifest, kDependenciesField, "dependencies");
  return deps.attr("items")();
}

// Plugin numbers in registration order and each one's registered dependencies; the names
// alongside so that results can be given back as the registered name objects.
struct Numbered {
  std::vector<qo::plugins::PluginNode> nodes;
  std::vector<py::object> names;
};

Numbered Number(const Graph& g) {
  Numbered out;
  py::dict index;
  for (auto item : g.plugins) {
    index[item.first] = py::int_(out.names.size());
    out.names.push_back(py::reinterpret_borrow<py::object>(item.first));
  }
  out.nodes.resize(out.names.size());
  size_t i = 0;
  for (auto item : g.plugins) {
    qo::plugins::PluginNode& node = out.nodes[i++];
    py::object priority = Field(item.second, kPriorityField, "priority");
    // int() of the priority: a number (a real truncated), a bool or a text holding an int.
    node.priority = *qo::py::ReadCount(priority, "priority", qo::py::kNoFloor, qo::py::kAsInt);
    for (py::handle pair : Deps(item.second)) {
      py::tuple kv = py::reinterpret_borrow<py::tuple>(pair);
      PyObject* found = PyDict_GetItemWithError(index.ptr(), kv[0].ptr());
      if (found == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        continue;
      }
      // own number: an index this graph gave
      node.deps.push_back(static_cast<int32_t>(PyLong_AsLong(found)));
    }
  }
  return out;
}

py::list Names(const Numbered& n, const std::vector<int32_t>& ids) {
  py::list out;
  for (int32_t id : ids) out.append(n.names[static_cast<size_t>(id)]);
  return out;
}

QO_ERROR_CLASS_ACCESSOR(CircularDependencyErrorClass, kCircularDependencyError)

py::object DetectCycles(Graph& g) {
  Numbered n = Number(g);
  std::optional<std::vector<int32_t>> cycle = qo::plugins::FindCycle(n.nodes);
  if (!cycle) return py::none();
  return Names(n, *cycle);
}

py::list TopologicalSort(Graph& g) {
  Numbered n = Number(g);
  if (std::optional<std::vector<int32_t>> cycle = qo::plugins::FindCycle(n.nodes)) {
    qo::py::ThrowException(CircularDependencyErrorClass()(Names(n, *cycle)));
  }
  return Names(n, qo::plugins::LoadOrder(n.nodes));
}

py::object Validate(Graph& g, py::handle result_cls) {
  py::list errors;
  std::string spill_v, spill_c;
  for (auto item : g.plugins) {
    py::str name = py::str(item.first);
    for (py::handle pair : Deps(item.second)) {
      py::tuple kv = py::reinterpret_borrow<py::tuple>(pair);
      py::object dep = kv[0];
      py::object constraint = kv[1];
      PyObject* found = PyDict_GetItemWithError(g.plugins.ptr(), dep.ptr());
      if (found == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        errors.append(py::str("Plugin '{}' requires missing '{}'").attr("format")(name, dep));
        continue;
      }
      py::object version = Field(found, kVersionField, "version");
      std::string v = qo::py::Utf8(version, "version");
      std::string c = qo::py::Utf8(constraint, "constraint");
      bool ok = false;
      try {
        ok = qo::plugins::CheckConstraint(v, c);
      } catch (const VersionError& e) {
        // A malformed constraint (or version) is this dependent's problem: reported like the
        // other problems, so that one bad manifest does not stop the others from loading.
        errors.append(py::str("Plugin '{}' requires '{}' {}, which cannot be checked against {}: {}")
                          .attr("format")(name, dep, constraint, version, VersionErrorMessage(e)));
        continue;
      }
      if (!ok) {
        errors.append(
            py::str("Plugin '{}' requires '{}' {}, but found {}").attr("format")(name, dep, constraint, version));
      }
    }
  }
  return result_cls(py::bool_(errors.empty()), errors);
}

}  // namespace
}  // namespace qo::mod::plugins::dependency

namespace qo::modules {

void BindPluginsDependency(py::module_& m) {
  namespace plugins_dependency = qo::mod::plugins::dependency;
  using qo::plugins::VersionError;
  m.doc() = "Semantic versions, version constraints and the dependency graph of plugins (load order: every "
            "plugin after its dependencies, lower priority numbers first).";
  m.def(
      "parse_semver",
      [](py::object version) {
        std::string v = qo::py::Utf8(version, "version");
        try {
          qo::plugins::Version t = qo::plugins::ParseSemver(v);
          return py::make_tuple(t.major, t.minor, t.patch);
        } catch (const VersionError& e) {
          qo::mod::plugins::RaiseVersionError(e);
        }
      },
      py::arg("version"),
      "The (major, minor, patch) triple of a version text; two components read as X.Y.0. Raises "
      "ValueError for any other count (\"Invalid semver: <text>\") or a component that is no decimal integer.");
  m.def(
      "check_version_constraint",
      [](py::object version, py::object constraint) {
        std::string v = qo::py::Utf8(version, "version");
        std::string c = qo::py::Utf8(constraint, "constraint");
        try {
          return qo::plugins::CheckConstraint(v, c);
        } catch (const VersionError& e) {
          qo::mod::plugins::RaiseVersionError(e);
        }
      },
      py::arg("version"), py::arg("constraint"),
      "Whether `version` satisfies `constraint`: \"*\" or empty, a comma list (all pieces), ~X.Y, ^X, an operator "
      "(>=, <=, ==, >, <) with a version, or otherwise the exact same text. Raises ValueError for an unparseable "
      "version or operand.");

  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kPluginError));
  m.attr("PluginError") = base;
  qo::mod::errors::DefineErrorWithInit(
      m, "CircularDependencyError", base,
      "The plugins' dependencies form a cycle; `details[\"cycle\"]` lists it, first and last name the same.",
      [](py::object self, py::object cycle) {
        py::object message = py::str("Circular dependency: {}").attr("format")(py::str(" -> ").attr("join")(cycle));
        qo::mod::errors::InitRoot(self, message, py::str("CIRCULAR_DEPENDENCY"), qo::mod::errors::Details("cycle", cycle));
      },
      py::arg("cycle"));

  qo::py::Record<plugins_dependency::ValidationResult>(m, "DependencyValidationResult",
                                      "The outcome of checking dependencies: `is_valid` and the problems found.")
      .field("is_valid", &plugins_dependency::ValidationResult::is_valid)
      .field("errors", &plugins_dependency::ValidationResult::errors, qo::py::kNewList);
  py::object result_cls = m.attr("DependencyValidationResult");

  py::class_<plugins_dependency::Graph> cls(m, "DependencyGraph",
                           "Plugin manifests by name, in first-registration order, with dependency validation, "
                           "cycle detection and the load order. Nothing is cached: every call reads the manifests "
                           "afresh.",
                           qo::py::GcMembers<plugins_dependency::Graph, &plugins_dependency::Graph::plugins>());
  cls.def(py::init([] { return plugins_dependency::Graph{}; }));
  cls.def(
      "add_plugin",
      [](plugins_dependency::Graph& g, py::object manifest) { g.plugins[plugins_dependency::Field(manifest, qo::mod::plugins::kNameField, "name")] = manifest; },
      py::arg("manifest"),
      "Stores the manifest under its name; a manifest of a name already present replaces it in its place.");
  cls.def(
      "validate", [result_cls](plugins_dependency::Graph& g) { return plugins_dependency::Validate(g, result_cls); },
      "Every missing dependency and unmet version constraint, in registration and declaration order.");
  cls.def("detect_cycles", &plugins_dependency::DetectCycles, "The first dependency cycle found (first and last name equal), or None.");
  cls.def("topological_sort", &plugins_dependency::TopologicalSort,
          "Every registered plugin in load order. Raises CircularDependencyError when the dependencies form a cycle.");
  qo::py::DefPlainProperty(
      cls, "_plugins", [](py::object self) -> py::object { return qo::py::Self<plugins_dependency::Graph>(self).plugins; },
      "The manifests by name, in first-registration order.");
}

}  // namespace qo::modules
