// quarlo.swarm.extensions.registry: OrganizationExtensionRegistry, the swarm's named extensions, one
// store per area; the collaboration engine, consensus engine and task distributor look strategy names
// up in it before their own.
#include "bridge/bridge.hpp"

namespace qo::mod::swarm::extensions {
namespace {

namespace py = pybind11;

// Keeps extensions in six separate dicts, one per area, and gives Python a register method, a
// getter and a raw store property for each. The binding code walks a table of area names and
// member pointers, and each generated method carries its pointer to Register or Lookup, so those
// two functions serve all areas. The same name can stand in two areas without a clash.
struct Registry {
  py::dict collaboration, distribution, consensus, conflict, communication, policy;
};

using Store = py::dict Registry::*;

// name() is called once; the store changes only after it has given its text.
void Register(Registry& self, Store store, py::object ext) {
  py::object name = ext.attr("name")();
  (self.*store)[name] = ext;
}

// An unknown name gives None and no KeyError, so a caller can go on to another source of
// strategies.
py::object Lookup(Registry& self, Store store, py::object name) { return qo::py::DictItemOr(self.*store, name, py::none()); }

}  // namespace
}  // namespace qo::mod::swarm::extensions

namespace qo::modules {

void BindSwarmExtensionsRegistry(py::module_& m) {
  namespace swarm_extensions = qo::mod::swarm::extensions;
  using swarm_extensions::Registry;
  m.doc() = "OrganizationExtensionRegistry: the swarm's named extensions, one store per area.";
  py::class_<Registry> cls(
      m, "OrganizationExtensionRegistry",
      "Keeps the swarm's extensions by the text their name() gives, one store per area (collaboration, "
      "distribution, consensus, conflict, communication, policy); the last registration of a name wins. Not "
      "partitioned by tenant.",
      qo::py::GcMembers<Registry, &Registry::collaboration, &Registry::distribution, &Registry::consensus,
                        &Registry::conflict, &Registry::communication, &Registry::policy>());
  // Six separate dicts, one per member; sharing one would let the areas overwrite each other's
  // names.
  cls.def(py::init([] { return Registry{py::dict(), py::dict(), py::dict(), py::dict(), py::dict(), py::dict()}; }));
  // Pairs the text used in the method names with the member it reaches: "policy" yields
  // register_policy, get_policy and _policy.
  struct Area {
    const char* name;
    swarm_extensions::Store store;
  };
  const Area areas[] = {{"collaboration", &Registry::collaboration}, {"distribution", &Registry::distribution},
                        {"consensus", &Registry::consensus},         {"conflict", &Registry::conflict},
                        {"communication", &Registry::communication}, {"policy", &Registry::policy}};
  for (const Area& a : areas) {
    // Copied to a local and captured by value, because the methods outlive the `areas` array of
    // this call.
    swarm_extensions::Store store = a.store;
    std::string reg = std::string("register_") + a.name;
    std::string doc = std::string("Registers `ext` in the ") + a.name + " store under the text its name() gives.";
    cls.def(reg.c_str(), [store](Registry& self, py::object ext) { swarm_extensions::Register(self, store, ext); }, py::arg("ext"),
            doc.c_str());
  }
  for (const Area& a : areas) {
    swarm_extensions::Store store = a.store;
    std::string get = std::string("get_") + a.name;
    std::string doc = std::string("The extension of the ") + a.name + " store registered under `name`, or None.";
    cls.def(get.c_str(), [store](Registry& self, py::object name) { return swarm_extensions::Lookup(self, store, name); },
            py::arg("name"), doc.c_str());
  }
  for (const Area& a : areas) {
    swarm_extensions::Store store = a.store;
    std::string field = std::string("_") + a.name;
    // The property hands out the dict itself and no copy, so a change made through it changes what
    // the getters find.
    qo::py::DefPlainProperty(
        cls, field.c_str(),
        py::cpp_function([store](py::object self) { return py::object(qo::py::Self<Registry>(self).*store); }),
        "The store: name -> extension.");
  }
  m.attr("__all__") = py::list(py::make_tuple("OrganizationExtensionRegistry"));
}

}  // namespace qo::modules
