// quarlo.swarm.conflict.in_memory: InMemoryConflictResolver: conflicts between organizations per tenant
// namespace, detection of pairs that claim the same exclusive capability, resolution by a named
// strategy, human decisions, and a cap that evicts settled conflicts oldest first.
//
// Concurrency: event loop thread, GIL held. Awaits only the registry, the strategy and the event
// emitter. Detection's seen-set check, its update and the store of a conflict run with no await in
// between, so two detections never create the same conflict twice.
#include <vector>

#include "bridge/instance.hpp"
#include "bridge/names.hpp"
#include "lib/swarm/exclusive.hpp"
#include "lib/telemetry/ids.hpp"
#include "quarlo/runtime/knowledge/tenancy.hpp"
#include "quarlo/swarm/buckets.hpp"
#include "quarlo/swarm/registry/in_memory.hpp"
#include "quarlo/swarm/types/handles.hpp"
#include "quarlo/swarm/types/models.hpp"

namespace qo::mod::swarm::conflict_resolver {
namespace {

namespace py = pybind11;
namespace types = qo::mod::swarm::types;
using models::Conflict;
using models::OrganizationDescriptor;

constexpr char kLogger[] = "quarlo.swarm.conflict.in_memory";

struct Resolver {
  py::object registry, consensus, runtime, policy, events;
  py::dict strategies;
  py::object max_conflicts, max_namespaces;
  py::dict conflicts, resolutions, seen;
  py::set evicted_warned, unresolved_warned;
};

Resolver& State(py::handle self) { return qo::py::Self<Resolver>(self); }

py::object Lookup(py::handle map, py::handle key) {
  PyObject* v = PyDict_GetItemWithError(map.ptr(), key.ptr());
  if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
  return v != nullptr ? py::reinterpret_borrow<py::object>(v) : py::object();
}

[[noreturn]] void Refuse(const std::string& message) {
  types::RaiseMessage(types::SwarmErrorClass::kConflictResolution, message);
}

py::object Field(py::handle conflict, py::object Conflict::*member, const char* name) {
  if (const Conflict* c = qo::py::AsExactly<Conflict>(conflict)) return c->*member;
  return qo::py::Attr(conflict, py::str(name));
}

py::object Bucket(Resolver& r, py::handle tenant) {
  static PyObject* factory = reinterpret_cast<PyObject*>(&PyDict_Type);
  return qo::mod::swarm::OpenBucket(r.conflicts, tenant, factory, r.max_namespaces, py::str("conflict"));
}
py::object Read(Resolver& r, py::handle tenant) {
  py::dict empty;
  return qo::mod::swarm::ReadBucket(r.conflicts, tenant, empty);
}
// A per-namespace container stored directly under the resolved namespace (no cap).
py::object Plain(py::dict& map, py::handle tenant, PyTypeObject* type) {
  py::object ns = qo::knowledge::ResolveTenant(tenant);
  py::object held = Lookup(map, ns);
  if (!held) {
    held = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type)));
    if (!held) throw py::error_already_set();
    map[ns] = held;
  }
  return held;
}

bool Capped(const py::object& cap) {
  if (cap.is_none()) return false;
  py::int_ zero(0);
  int positive = PyObject_RichCompareBool(cap.ptr(), zero.ptr(), Py_GT);
  if (positive < 0) throw py::error_already_set();
  return positive == 1;
}

bool Over(py::handle map, const py::object& cap) {
  py::int_ held(PyDict_GET_SIZE(map.ptr()));
  int over = PyObject_RichCompareBool(held.ptr(), cap.ptr(), Py_GT);
  if (over < 0) throw py::error_already_set();
  return over == 1;
}

bool Settled(py::handle conflict) { return !Field(conflict, &Conflict::resolution, "resolution").is_none(); }

void Evict(Resolver& r, py::handle tenant) {
  if (!Capped(r.max_conflicts)) return;
  py::object ns = qo::knowledge::ResolveTenant(tenant);
  py::object held = Read(r, tenant);
  if (!Over(held, r.max_conflicts)) return;
  py::object records = Lookup(r.resolutions, ns);
  int evicted = 0;
  py::list ids = py::reinterpret_steal<py::list>(PyDict_Keys(held.ptr()));
  for (py::handle id : ids) {
    if (!Over(held, r.max_conflicts)) break;
    if (!Settled(held[id])) continue;
    if (PyDict_DelItem(held.ptr(), id.ptr()) < 0) throw py::error_already_set();
    if (records && PyDict_Contains(records.ptr(), id.ptr()) == 1) PyDict_DelItem(records.ptr(), id.ptr());
    ++evicted;
  }
  if (evicted > 0 && PySet_Contains(r.evicted_warned.ptr(), ns.ptr()) == 0) {
    r.evicted_warned.add(ns);
    qo::py::LogWarning(kLogger,
                       "swarm conflict store for namespace %r is over max_conflicts=%d; settled conflicts are being "
                       "evicted oldest-first together with their resolution records, and are unrecoverable",
                       ns, r.max_conflicts);
  }
  if (Over(held, r.max_conflicts) && PySet_Contains(r.unresolved_warned.ptr(), ns.ptr()) == 0) {
    r.unresolved_warned.add(ns);
    qo::py::LogWarning(kLogger,
                       "swarm conflict store holds %d conflicts in namespace %r, over max_conflicts=%d, and none of "
                       "the excess is settled \xe2\x80\x94 an open conflict is never evicted, so the cap is not "
                       "enforced while they are open",
                       py::int_(PyDict_GET_SIZE(held.ptr())), ns, r.max_conflicts);
  }
}

void AddConflict(py::object self, py::object conflict, py::object tenant) {
  Resolver& r = State(self);
  py::object held = Bucket(r, tenant);
  held[Field(conflict, &Conflict::conflict_id, "conflict_id")] = conflict;
  Evict(r, tenant);
}

py::object Claims(py::handle descriptor) {
  py::object metadata = qo::py::AsExactly<OrganizationDescriptor>(descriptor) != nullptr
                            ? qo::py::AsExactly<OrganizationDescriptor>(descriptor)->metadata
                            : qo::py::Attr(descriptor, "metadata");
  py::object claims = metadata.attr("get")(py::str("exclusive_capabilities"));
  return claims;
}

// Runs after the registry listing; nothing below awaits.
void DetectIn(Resolver& r, py::handle listed, py::handle tenant) {
  std::vector<py::object> descriptors;
  for (py::handle d : listed) descriptors.push_back(py::reinterpret_borrow<py::object>(d));
  py::dict ids;  // capability name -> id
  py::list names;
  std::vector<std::vector<std::uint32_t>> claims(descriptors.size());
  for (std::size_t i = 0; i < descriptors.size(); ++i) {
    py::object given = Claims(descriptors[i]);
    if (given.is_none()) continue;
    for (py::handle name : given) {
      py::object id = Lookup(ids, name);
      if (!id) {
        id = py::int_(PyList_GET_SIZE(names.ptr()));
        ids[name] = id;
        names.append(name);
      }
      claims[i].push_back(static_cast<std::uint32_t>(PyLong_AsUnsignedLong(id.ptr())));
    }
  }
  std::vector<qo::swarm::ExclusiveOverlap> overlaps = qo::swarm::FindExclusiveOverlaps(claims);
  if (overlaps.empty()) return;
  py::object seen = Plain(r.seen, tenant, &PySet_Type);
  py::str kind("exclusive_capability");
  for (const qo::swarm::ExclusiveOverlap& o : overlaps) {
    py::object a = qo::py::Attr(descriptors[o.first], "organization_id");
    py::object b = qo::py::Attr(descriptors[o.second], "organization_id");
    py::tuple key = py::make_tuple(a, b, kind);
    int known = PySet_Contains(seen.ptr(), key.ptr());
    if (known < 0) throw py::error_already_set();
    if (known == 1) continue;
    if (PySet_Add(seen.ptr(), key.ptr()) < 0) throw py::error_already_set();
    py::list shared;
    for (std::uint32_t c : o.capabilities) shared.append(names[c]);
    shared.attr("sort")();
    py::dict metadata;
    metadata["capabilities"] = shared;
    py::object conflict = qo::py::NewInstance(
        Conflict{py::str(qo::telemetry::NewUuid4()), a, b, kind, py::str("both claim " + qo::py::Repr(shared)),
                 py::none(), metadata});
    py::object held = Bucket(r, tenant);
    held[Field(conflict, &Conflict::conflict_id, "conflict_id")] = conflict;
  }
}

py::list OpenConflicts(Resolver& r, py::handle parties, py::handle tenant) {
  py::list out;
  py::object held = Read(r, tenant);
  for (auto [id, conflict] : py::reinterpret_borrow<py::dict>(held)) {
    if (Settled(conflict)) continue;
    if (!parties.is_none()) {
      int a = PySequence_Contains(parties.ptr(), Field(conflict, &Conflict::organization_a, "organization_a").ptr());
      if (a < 0) throw py::error_already_set();
      int b = a == 1 ? 1 : PySequence_Contains(parties.ptr(), Field(conflict, &Conflict::organization_b, "organization_b").ptr());
      if (b < 0) throw py::error_already_set();
      if (b == 0) continue;
    }
    out.append(conflict);
  }
  return out;
}

qo::py::Task<py::object> Detect(py::object self, py::object parties, py::object tenant) {
  Resolver& r = State(self);
  if (!r.registry.is_none()) {
    py::object listed =
        co_await qo::py::MaybeAwait(r.registry.attr("list_organizations")(py::arg("tenant") = tenant));
    DetectIn(r, listed, tenant);
  }
  co_return OpenConflicts(r, parties, tenant);
}

qo::py::Task<py::object> Descriptor(Resolver& r, py::object id, py::object tenant) {
  py::object found;
  if (qo::mod::swarm::registry::LookupBuiltin(r.registry, id, tenant, &found)) co_return found;
  found = co_await qo::py::MaybeAwait(r.registry.attr("get")(id, py::arg("tenant") = tenant));
  co_return found;
}

qo::py::Task<py::object> Resolve(py::object self, py::object conflict_id, py::object name, py::object tenant) {
  Resolver& r = State(self);
  py::object conflict = Lookup(Read(r, tenant), conflict_id);
  if (!conflict) Refuse("unknown conflict: " + qo::py::Str(conflict_id));
  py::object strategy = Lookup(r.strategies, name);
  if (!strategy) Refuse("unknown conflict strategy: " + qo::py::Str(name));
  py::dict context;
  context["tenant"] = tenant;
  context["consensus"] = r.consensus;
  context["agent_runtime"] = r.runtime;
  context["policy"] = r.policy;
  if (!r.registry.is_none()) {
    py::object a = co_await Descriptor(r, Field(conflict, &Conflict::organization_a, "organization_a"), tenant);
    context["org_a"] = a;
    py::object b = co_await Descriptor(r, Field(conflict, &Conflict::organization_b, "organization_b"), tenant);
    context["org_b"] = b;
  }
  py::object resolution = co_await qo::py::MaybeAwait(strategy.attr("resolve")(conflict, context));
  Plain(r.resolutions, tenant, &PyDict_Type)[conflict_id] = resolution;
  py::object metadata = qo::py::Attr(resolution, "metadata");
  py::object reached = metadata.attr("get")(py::str("reached"), py::bool_(true));
  py::object text = qo::py::Attr(resolution, "resolution");
  if (qo::py::Truthy(reached)) {
    if (Conflict* c = const_cast<Conflict*>(qo::py::AsExactly<Conflict>(conflict))) {
      c->resolution = text;
    } else {
      py::setattr(conflict, "resolution", text);
    }
  }
  if (!r.events.is_none()) {
    py::dict data;
    data["conflict_id"] = conflict_id;
    data["strategy"] = name;
    data["resolution"] = text;
    co_await qo::py::MaybeAwait(r.events.attr("emit")(py::str("swarm.conflict.resolved"), data));
  }
  co_return resolution;
}

void RecordHumanResolution(py::object self, py::object conflict_id, py::object decision, py::object resolved_by,
                           py::object tenant) {
  Resolver& r = State(self);
  py::object conflict = Lookup(Read(r, tenant), conflict_id);
  if (!conflict) Refuse("unknown conflict: " + qo::py::Str(conflict_id));
  py::object metadata = Field(conflict, &Conflict::metadata, "metadata");
  metadata[py::str("human_resolution")] = decision;
  metadata[py::str("resolved_by")] = resolved_by;
}

py::list GetConflicts(py::object self, py::object tenant) {
  return py::reinterpret_steal<py::list>(PyDict_Values(Read(State(self), tenant).ptr()));
}

py::dict Namespaces(py::object self) {
  py::dict out;
  for (auto [ns, bucket] : State(self).conflicts) out[ns] = py::set(py::iter(bucket));
  return out;
}

py::dict DefaultStrategies() {
  py::dict out;
  for (auto [module, cls] : {std::pair{"priority", "PriorityStrategy"}, std::pair{"capability", "CapabilityStrategy"},
                             std::pair{"confidence", "ConfidenceStrategy"}, std::pair{"voting", "VotingStrategy"},
                             std::pair{"policy", "PolicyStrategy"}, std::pair{"mediation", "MediationStrategy"},
                             std::pair{"human", "HumanStrategy"}}) {
    py::object strategy =
        py::module_::import((std::string("quarlo.swarm.conflict.strategies.") + module).c_str()).attr(cls)();
    out[strategy.attr("name")] = strategy;
  }
  return out;
}

}  // namespace
}  // namespace qo::mod::swarm::conflict_resolver

namespace qo::modules {

void BindSwarmConflictInMemory(py::module_& m) {
  namespace c = qo::mod::swarm::conflict_resolver;
  using c::Resolver;
  using qo::py::MakeFast;
  m.doc() = "InMemoryConflictResolver: conflicts between organizations per tenant namespace, detected and resolved.";
  py::module_::import("quarlo.swarm.types.errors");
  py::module_::import("quarlo.swarm.types.models");
  py::module_::import("quarlo.swarm.conflict.strategies");
  py::class_<Resolver> cls(
      m, "InMemoryConflictResolver",
      "Keeps the conflicts between organizations per tenant namespace, detects pairs of organizations whose metadata "
      "\"exclusive_capabilities\" overlap (once per ordered pair), resolves a conflict with the strategy of that "
      "name (the seven built-in ones unless `strategies` is given) and emits \"swarm.conflict.resolved\". "
      "max_conflicts caps a namespace by evicting settled conflicts, oldest first (open ones are never evicted); "
      "max_namespaces caps the namespaces other than the default one. No caller is checked here: access control is "
      "the swarm manager's.",
      qo::py::GcMembers<Resolver, &Resolver::registry, &Resolver::consensus, &Resolver::runtime, &Resolver::policy,
                        &Resolver::events, &Resolver::strategies, &Resolver::max_conflicts, &Resolver::max_namespaces,
                        &Resolver::conflicts, &Resolver::resolutions, &Resolver::seen, &Resolver::evicted_warned,
                        &Resolver::unresolved_warned>());
  cls.def(py::init([](py::object registry, py::object consensus, py::object agent_runtime, py::object policy,
                      py::object events, py::object strategies, py::object max_conflicts, py::object max_namespaces) {
            Resolver r;
            r.registry = registry;
            r.consensus = consensus;
            r.runtime = agent_runtime;
            r.policy = policy;
            r.events = events;
            r.strategies = !strategies.is_none() && qo::py::Truthy(strategies)
                               ? py::reinterpret_borrow<py::dict>(strategies)
                               : c::DefaultStrategies();
            r.max_conflicts = max_conflicts;
            r.max_namespaces = max_namespaces;
            return r;
          }),
          py::arg("registry") = py::none(), py::arg("consensus") = py::none(), py::arg("agent_runtime") = py::none(),
          py::arg("policy") = py::none(), py::arg("events") = py::none(), py::arg("strategies") = py::none(),
          py::arg("max_conflicts") = py::none(), py::arg("max_namespaces") = py::none());
  qo::py::DefFunction(cls, "namespaces", MakeFast("namespaces", &c::Namespaces), "self",
                      "A new map of every namespace to a new set of its conflict ids.");
  qo::py::DefFunction(cls, "add_conflict", MakeFast("add_conflict", &c::AddConflict), "self, conflict, *, tenant=None",
                      "Stores the conflict under its id (keeping an id's place), then applies the conflict cap.");
  qo::py::DefAsync(cls, "detect", MakeFast("detect", &c::Detect), "self, parties=None, *, tenant=None",
                   "Detects new exclusive-capability conflicts (with a registry), then gives the namespace's open "
                   "conflicts, those involving one of `parties` when given.");
  qo::py::DefAsync(cls, "resolve", MakeFast("resolve", &c::Resolve), "self, conflict_id, strategy, *, tenant=None",
                   "Resolves the conflict with the named strategy, stores the resolution, settles the conflict unless "
                   "the resolution's metadata says \"reached\" False, and emits \"swarm.conflict.resolved\".");
  qo::py::DefAsyncImmediate(cls, "record_human_resolution",
                            MakeFast("record_human_resolution", &c::RecordHumanResolution),
                            "self, conflict_id, decision, resolved_by='', *, tenant=None",
                            "Writes \"human_resolution\" and \"resolved_by\" into the conflict's metadata.");
  qo::py::DefAsyncImmediate(cls, "get_conflicts", MakeFast("get_conflicts", &c::GetConflicts), "self, *, tenant=None",
                            "A new list of the namespace's conflicts, open and settled, oldest first.");
  auto prop = [&](const char* name, py::object Resolver::*member) {
    qo::py::DefPlainProperty(cls, name, py::cpp_function([member](py::object self) { return c::State(self).*member; }),
                             "");
  };
  prop("_registry", &Resolver::registry);
  prop("_consensus", &Resolver::consensus);
  prop("_runtime", &Resolver::runtime);
  prop("_policy", &Resolver::policy);
  prop("_events", &Resolver::events);
  prop("_max_conflicts", &Resolver::max_conflicts);
  prop("_max_namespaces", &Resolver::max_namespaces);
  qo::py::DefPlainProperty(cls, "_strategies",
                           py::cpp_function([](py::object self) { return py::object(c::State(self).strategies); }),
                           "Strategy name -> strategy.");
  qo::py::RegisterImplementation(qo::py::Imported(qo::py::ImportName::kSwarmConflictResolver), cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemoryConflictResolver"));
}

}  // namespace qo::modules
