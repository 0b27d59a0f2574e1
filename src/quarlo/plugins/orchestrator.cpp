// quarlo.plugins.orchestrator: PluginOrchestrator, which checks plugin manifests against the
// engine version and each other's dependencies, sets aside the plugins that fail, computes the
// load order and drives one lifecycle state machine per plugin through those first steps. It loads
// no plugin code and writes no log records.
//
// Concurrency: event-loop thread, GIL held; no lock, nothing suspends.
#include "bridge/bridge.hpp"
#include "quarlo/plugins/validator.hpp"
#include "bridge/names.hpp"
#include "bridge/class.hpp"
#include "bridge/new_instance.hpp"
#include "bridge/record.hpp"
#include "bridge/reexport.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::plugins::orchestrator {
namespace {
namespace py = pybind11;

struct Status {
  py::object name, state, version, error;
};

// The dicts are keyed by plugin name. `machines` keeps every registered name, while `manifests`
// loses a plugin when it is rejected or blocked and `blocked` gains its reason. Status queries
// therefore still work for plugins that were set aside.
struct Orchestrator {
  py::object version, policy, store, health;
  py::dict manifests, machines, blocked;
  py::list load_order;
};

// Python classes looked up once at bind time. The helpers below read them through `g` without a
// null test, so the binding function must have run first.
struct Refs {
  py::object states, machine_cls, graph_cls, cycle_error;
};
Refs* g = nullptr;

py::object State(const char* name) { return g->states.attr(name); }

// Compares by identity, which works because an enumeration has one object per member.
bool In(py::handle machine, const char* state) { return py::object(machine.attr("state")).is(State(state)); }

void Remove(py::dict& map, py::handle name) {
  // The test comes first because deleting an absent key would leave a KeyError set that nobody
  // here reads.
  if (map.contains(name)) PyDict_DelItem(map.ptr(), name.ptr());
}

// Built anew for each phase from the manifests still present, so plugins set aside earlier are no
// longer part of the graph.
py::object NewGraph(const Orchestrator& o) {
  py::object graph = g->graph_cls();
  for (auto item : o.manifests) graph.attr("add_plugin")(item.second);
  return graph;
}

void MarkSorted(Orchestrator& o, py::handle order) {
  for (py::handle name : order) {
    if (!o.machines.contains(name)) continue;
    py::object machine = o.machines[name];
    // Plugins that an earlier run already moved to DEPS_CHECKED are passed over, so computing the
    // order again does not repeat their transition.
    if (In(machine, "VALIDATED")) machine.attr("transition")(State("DEPS_CHECKED"));
  }
}

// Narrows `manifests` step by step and then sorts the rest. The state tests let it be called again
// after more registrations: only DISCOVERED plugins are checked in phase 1. The returned list is
// the stored one, not a copy, so a caller's changes to it also change load_order.
py::list ComputeLoadOrder(Orchestrator& o) {
  // Phase 1: manifest checks.
  for (py::handle name : qo::py::ItemsCopy(o.manifests.attr("keys")())) {
    py::object machine = o.machines[name];
    if (!In(machine, "DISCOVERED")) continue;
    py::object result = ::qo::mod::plugins::validator::ValidateManifest(o.manifests[name], o.version);
    if (py::bool_(result.attr("is_valid"))) {
      machine.attr("transition")(State("VALIDATED"));
    } else {
      machine.attr("transition")(State("REJECTED"));
      // Joins all the reasons into one text, in the form "first; second".
      o.blocked[name] = py::str("; ").attr("join")(result.attr("errors"));
      Remove(o.manifests, name);
    }
  }
  // Phase 2: dependency checks.
  py::object deps = NewGraph(o).attr("validate")();
  if (!py::bool_(deps.attr("is_valid"))) {
    for (py::handle error : deps.attr("errors")) {
      // The names are copied afresh for each error, so a plugin blocked by an earlier error is not
      // considered again.
      for (py::handle name : qo::py::ItemsCopy(o.manifests.attr("keys")())) {
        if (!py::bool_(error.attr("__contains__")(name))) continue;
        if (!o.machines.contains(name)) continue;
        py::object machine = o.machines[name];
        if (!In(machine, "VALIDATED")) continue;
        machine.attr("transition")(State("BLOCKED"));
        o.blocked[name] = error;
        Remove(o.manifests, name);
        // One error blocks at most one plugin: the first in registration order that passes the
        // tests above.
        break;
      }
    }
  }
  // Phase 3: ordering.
  try {
    py::list order(NewGraph(o).attr("topological_sort")());
    o.load_order = order;
    MarkSorted(o, order);
    return o.load_order;
  } catch (py::error_already_set& e) {
    // Only a circular dependency is handled here. Any other error leaves the function, with the
    // transitions made so far kept.
    if (!e.matches(g->cycle_error)) throw;
    py::object details = py::getattr(e.value(), "details", py::none());
    py::list cycle;
    // The details are optional. Without a "cycle" entry the list stays empty, nothing is blocked
    // and phase 4 sorts the same plugins again.
    if (!details.is_none() && py::bool_(details.attr("__contains__")("cycle"))) cycle = qo::py::ListCopy(py::object(details["cycle"]));
    for (py::handle name : cycle) {
      if (!o.machines.contains(name)) continue;
      py::object machine = o.machines[name];
      if (!py::bool_(machine.attr("is_terminal")())) {
        machine.attr("transition")(State("BLOCKED"));
        o.blocked[name] = py::str("circular dependency");
      }
      // Outside the state test on purpose: a member left in `manifests` would bring the same cycle
      // into the next graph. Remove ignores names already gone, so a repeated name does no harm
      // here.
      Remove(o.manifests, name);
    }
  }
  // Phase 4: ordering after a cycle.
  if (o.manifests.empty()) {
    o.load_order = py::list();
    return o.load_order;
  }
  try {
    // Sorts what is left without the cycle's members. With a, b in a cycle and c independent, the
    // order is just c. If this sort meets a cycle too, the order becomes empty.
    py::list order(NewGraph(o).attr("topological_sort")());
    o.load_order = order;
    MarkSorted(o, order);
  } catch (py::error_already_set& e) {
    if (!e.matches(g->cycle_error)) throw;
    o.load_order = py::list();
  }
  return o.load_order;
}

py::object StatusOf(Orchestrator& o, py::handle name) {
  if (!o.machines.contains(name)) return py::none();
  // The version comes from the manifest, so a plugin that was rejected or blocked reports ""
  // together with its reason.
  py::object version = o.manifests.contains(name) ? py::object(o.manifests[name].attr("version")) : py::str("");
  py::object error = o.blocked.contains(name) ? py::object(o.blocked[name]) : py::none();
  return qo::py::NewInstance(
      Status{py::reinterpret_borrow<py::object>(name), o.machines[name].attr("state"), version, error});
}

}  // namespace
}  // namespace qo::mod::plugins::orchestrator

namespace qo::modules {

void BindPluginsOrchestrator(py::module_& m) {
  namespace po = qo::mod::plugins::orchestrator;
  m.doc() = "The plugin orchestrator: manifest checks, dependency checks and the load order.";
  using qo::py::ImportName;
  auto imported = [](ImportName name) { return py::reinterpret_borrow<py::object>(qo::py::Imported(name)); };
  qo::py::ImportModule("quarlo.plugins.lifecycle");
  qo::py::ImportModule("quarlo.plugins.dependency");
  py::object policy_cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kPermissionPolicy));
  py::object store_cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kRegistrationStore));
  py::object health_cls = imported(ImportName::kPluginHealthTracker);
  qo::py::ImportModule("quarlo.plugins.validator");  // its bind makes the result class ValidateManifest builds
  // Allocated and never freed, so no destructor releases Python references after the interpreter
  // has shut down.
  po::g = new po::Refs{imported(ImportName::kPluginState), imported(ImportName::kPluginStateMachine),
                       imported(ImportName::kPluginDependencyGraph), imported(ImportName::kCircularDependencyError)};

  using S = po::Status;
  qo::py::Record<S>(m, "PluginStatus", "A plugin's lifecycle state, version and, when set aside, the reason.")
      .field("name", &S::name)
      .field("state", &S::state)
      .field("version", &S::version, py::str(""))
      .field("error", &S::error, qo::py::kNone);

  using O = po::Orchestrator;
  py::class_<O> cls(m, "PluginOrchestrator",
                    "Checks registered manifests against the engine version and their dependencies, blocks the ones "
                    "that fail, and computes the load order; loads no plugin code.",
                    qo::py::GcMembers<O, &O::version, &O::policy, &O::store, &O::health, &O::manifests, &O::machines,
                                      &O::blocked, &O::load_order>());
  cls.def(py::init([policy_cls, store_cls, health_cls](py::object version, py::object policy) {
            if (policy.is_none()) policy = policy_cls();
            // The store, tracker and containers are created per orchestrator, so two orchestrators
            // share none of them; a policy passed in is used as given.
            return O{version, policy, store_cls(), health_cls(), py::dict(), py::dict(), py::dict(), py::list()};
          }),
          py::arg("version"), py::arg("policy") = py::none());
  cls.def_property_readonly("store", [](O& o) { return o.store; }, "The orchestrator's RegistrationStore.");
  cls.def_property_readonly("health", [](O& o) { return o.health; }, "The orchestrator's PluginHealthTracker.");
  cls.def(
      "register_manifest",
      [](O& o, py::object manifest) {
        py::object name = manifest.attr("name");
        o.manifests[name] = manifest;
        // Registering a name again replaces its manifest and starts a new machine, so the next
        // compute_load_order checks it from the beginning. The name keeps its place in `machines`.
        o.machines[name] = po::g->machine_cls(name);
      },
      py::arg("manifest"), "Records the manifest under its name, with a new state machine in DISCOVERED.");
  cls.def("list_manifests", [](O& o) { return py::list(o.manifests.attr("keys")()); },
          "The names of the registered manifests not rejected or blocked, in order.");
  cls.def("compute_load_order", &po::ComputeLoadOrder,
          "Checks versions and dependencies, blocks what fails, and returns (and keeps) the load order.");
  cls.def("get_status", [](O& o, py::object name) { return po::StatusOf(o, name); }, py::arg("name"),
          "The plugin's status, or None for a name never registered.");
  cls.def(
      "all_status",
      [](O& o) {
        py::list out;
        // Walks the machines and not the manifests, so plugins that were rejected or blocked are
        // included.
        for (py::handle name : py::list(o.machines.attr("keys")())) out.append(po::StatusOf(o, name));
        return out;
      },
      "A status for every registered name, in order of first registration.");
  cls.def_property_readonly("_version", [](O& o) { return o.version; });
  cls.def_property_readonly("_policy", [](O& o) { return o.policy; });
  cls.def_property_readonly("_store", [](O& o) { return o.store; });
  cls.def_property_readonly("_health", [](O& o) { return o.health; });
  // This and the other underscored containers are the live objects, not copies: changing one from
  // Python changes the orchestrator's state.
  cls.def_property_readonly("_manifests", [](O& o) { return o.manifests; });
  cls.def_property_readonly("_state_machines", [](O& o) { return o.machines; });
  cls.def_property_readonly("_load_order", [](O& o) { return o.load_order; });
  cls.def_property_readonly("_blocked", [](O& o) { return o.blocked; });
  qo::py::SetExports(m, {"PluginStatus", "PluginOrchestrator"});
}

}  // namespace qo::modules
