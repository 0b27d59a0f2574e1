// quarlo.organization.extensions.registry: OrganizationExtensionRegistry, where an application files
// its named extensions by kind.
#include "bridge/bridge.hpp"

namespace qo::mod::organization::extensions {
namespace {

namespace py = pybind11;

// Six maps from an extension's name to the extension itself.
struct Registry {
  // Keeps an application's extensions in six separate dicts, one for each kind, so the same name
  // may be used in two kinds without a clash. The binder generates a register and a get method for
  // each kind from one table, and both go through File and Fetch with a pointer to the dict they
  // work on. The registry does not check that an extension derives from the matching interface; it
  // only calls name().
  py::dict routing_strategies, delegation_strategies, capability_matchers, policies, team_strategies,
      conflict_resolvers;
};

using Map = py::dict Registry::*;

// name() is called once; the map changes only after it has given its text.
void File(Registry& self, Map map, py::object extension) {
  // If name() raises, the exception leaves before the dict is touched and an earlier entry stays
  // in place.
  py::object name = extension.attr("name")();
  (self.*map)[name] = extension;
}

// Gives None for a name that is not filed. An error during the lookup, such as an unhashable key,
// is raised instead of being taken for a missing entry.
py::object Fetch(Registry& self, Map map, py::object name) {
  PyObject* found = PyDict_GetItemWithError((self.*map).ptr(), name.ptr());
  if (found == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
  }
  // The dict lends its reference, so a new one is taken here; the extension then stays alive for
  // the caller even if its entry is replaced.
  return py::reinterpret_borrow<py::object>(found);
}

}  // namespace
}  // namespace qo::mod::organization::extensions

namespace qo::modules {

void BindOrganizationExtensionsRegistry(py::module_& m) {
  namespace organization_extensions = qo::mod::organization::extensions;
  using organization_extensions::Registry;
  m.doc() = "OrganizationExtensionRegistry: named organization extensions filed and fetched by kind.";
  py::class_<Registry> cls(
      m, "OrganizationExtensionRegistry",
      "Files routing, delegation, capability-matching, policy, team and conflict-resolution extensions under "
      "the text their name() gives; the last registration of a name wins.",
      qo::py::GcMembers<Registry, &Registry::routing_strategies, &Registry::delegation_strategies,
                        &Registry::capability_matchers, &Registry::policies, &Registry::team_strategies,
                        &Registry::conflict_resolvers>());
  cls.def(py::init([] { return Registry{py::dict(), py::dict(), py::dict(), py::dict(), py::dict(), py::dict()}; }));
  // One row drives both loops: "policy" yields register_policy and get_policy, both working on the
  // policies dict.
  struct Kind {
    const char* suffix;
    organization_extensions::Map map;
    const char* what;
  };
  const Kind kinds[] = {
      {"routing_strategy", &Registry::routing_strategies, "routing strategy"},
      {"delegation_strategy", &Registry::delegation_strategies, "delegation strategy"},
      {"capability_matcher", &Registry::capability_matchers, "capability matcher"},
      {"policy", &Registry::policies, "organization policy"},
      {"team_strategy", &Registry::team_strategies, "team strategy"},
      {"conflict_resolver", &Registry::conflict_resolvers, "conflict resolver"},
  };
  for (const Kind& k : kinds) {
    // Copied out of the row so that the lambda captures the member pointer by value; the table is
    // local and gone once binding ends.
    organization_extensions::Map map = k.map;
    std::string name = std::string("register_") + k.suffix;
    std::string doc = std::string("Files the ") + k.what + " under the text its name() gives, replacing one filed there.";
    cls.def(
        name.c_str(), [map](Registry& self, py::object extension) { organization_extensions::File(self, map, extension); },
        py::arg("extension"), doc.c_str());
  }
  for (const Kind& k : kinds) {
    organization_extensions::Map map = k.map;
    std::string name = std::string("get_") + k.suffix;
    std::string doc = std::string("The ") + k.what + " filed under `name`, or None.";
    cls.def(
        name.c_str(), [map](Registry& self, py::object key) { return organization_extensions::Fetch(self, map, key); }, py::arg("name"),
        doc.c_str());
  }
}

}  // namespace qo::modules
