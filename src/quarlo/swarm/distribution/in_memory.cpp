// quarlo.swarm.distribution.in_memory: InMemoryTaskDistributor: assigns a task to one eligible
// organization by a named strategy, takes a load slot on it, records the assignment per tenant and
// releases the slot when the assignment is completed.
//
// Concurrency: event loop thread, GIL held. After the strategy's await, the chosen organization is
// tested again and its slot taken with nothing awaited in between, so concurrent distributions never
// take a slot past an organization's max_concurrent.
#include "bridge/names.hpp"
#include "quarlo/organization/strategies.hpp"
#include "quarlo/core/tenancy.hpp"
#include "bridge/instance.hpp"
#include "quarlo/swarm/buckets.hpp"
#include "quarlo/swarm/distribution/strategies/strategy.hpp"
#include "quarlo/swarm/types/models.hpp"

namespace qo::mod::swarm::distribution {
namespace {

namespace py = pybind11;

// Holds the distributor's state and moves a task through it. Distribute filters the organizations
// with Eligible, lets the strategy found by Resolve choose one, raises its current_load and files
// the assignment; Complete finds that assignment by id and lowers the load again. The maps
// by_task, by_id and orgs are keyed by tenant namespace first, then by task id or assignment id,
// and Open and Read reach the tenant's bucket in them. The ids in by_id and orgs are stored
// together, which lets Complete get from an assignment to the organization holding its slot.
struct Distributor {
  py::object default_name, extensions, events, registry;
  py::dict strategies, by_task, by_id, orgs;
};

// The reference points into the Python object, so a coroutine that uses it must keep `self` alive;
// Distribute and Complete take `self` by value for this.
Distributor& State(py::handle self) { return qo::py::Self<Distributor>(self); }

// The text form of a strategy name: a DistributionStrategyType member gives its value (str() of a
// str-mixin member is "DistributionStrategyType.LOAD"), other text stays as it is, anything else
// is rendered with str().
py::object StrategyText(py::handle value) {
  // The member test has to precede the text test: a str-mixin member passes PyUnicode_Check too
  // and would be returned as the member instead of its plain value.
  int member = PyObject_IsInstance(value.ptr(), qo::py::Imported(qo::py::ImportName::kDistributionStrategyType).ptr());
  // PyObject_IsInstance answers -1 with a Python error set when the check itself raises; that
  // error is passed on here.
  if (member < 0) throw py::error_already_set();
  if (member == 1) return qo::py::Attr(value, "value");
  if (PyUnicode_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
  return py::str(value);
}

// Distribute uses this for the buckets it writes to, while the lookups in GetAssignments and
// Complete go through Read.
py::object Open(py::dict& map, py::handle tenant) {
  return qo::mod::swarm::OpenDictBucket(map, tenant, py::none(), py::str("namespace"));
}

py::object Read(py::dict& map, py::handle tenant) {
  return qo::mod::swarm::ReadDictBucket(map, tenant);
}

py::object TaskStatusMember(const char* name) { return qo::py::Imported(qo::py::ImportName::kTaskStatus).attr(name); }

// The four tests of eligibility, in order (RequiredCapabilities answers the last as Python's set
// intersection would).
bool Eligible(py::handle org, const RequiredCapabilities& required) {
  using Descriptor = qo::mod::swarm::models::OrganizationDescriptor;
  // Only the exact built-in type takes this path. A Python subclass may override an attribute with
  // a property, which a direct field read would miss. Both paths must keep the same tests in the
  // same order.
  if (const Descriptor* d = qo::py::AsExactly<Descriptor>(org)) {
    // The built-in record: its fields read directly (each holds exactly what it was given).
    if (d->available.ptr() != Py_True && !qo::py::Truthy(d->available)) return false;
    if (!IsActiveStatus(d->status)) return false;
    if (!BelowLimit(d->current_load, d->max_concurrent)) return false;
    // A task that requires nothing accepts an organization whatever its capabilities. Otherwise
    // one shared capability is enough: an organization with {"a"} qualifies for a task that
    // requires {"a", "b"}.
    return required.empty() || required.SharedWith(d->capabilities);
  }
  // These reads go through Python attributes, so a property may run user code or raise. Each
  // attribute is read only after the earlier tests have passed.
  if (!qo::py::Truthy(qo::py::Attr(org, "available"))) return false;
  if (!IsActiveStatus(qo::py::Attr(org, "status"))) return false;
  if (!BelowLimit(qo::py::Attr(org, "current_load"), qo::py::Attr(org, "max_concurrent"))) return false;
  return required.empty() || required.SharedWith(qo::py::Attr(org, "capabilities"));
}

// Being noreturn, it lets callers carry on without an else branch, as Distribute does after its
// tests of the candidates and the strategy.
[[noreturn]] void Refuse(const std::string& message) {
  qo::py::Raise(qo::py::Imported(qo::py::ImportName::kDistributionError), py::str(message));
}

// Extensions are asked first, so one can replace a table strategy of the same name. None means
// that neither source knows the name; Distribute turns that into a refusal.
py::object Resolve(Distributor& d, py::handle name) {
  if (!d.extensions.is_none()) {
    py::object found = d.extensions.attr("get_distribution")(name);
    if (!found.is_none()) return found;
  }
  py::object entry = qo::py::DictItem(d.strategies, name);
  // DictItem gives a null object for a missing key. It is mapped to None because `_resolve` hands
  // this result to Python.
  return entry ? entry : py::object(py::none());
}

// Without an events object the coroutine ends at once, so callers need not test for one. The
// action is appended to a fixed prefix: "completed" is emitted as "swarm.distribution.completed".
qo::py::Task<void> Emit(py::object events, py::object action, py::object data) {
  if (events.is_none()) co_return;
  py::object awaitable = events.attr("emit")(py::str("swarm.distribution.") + py::str(action), data);
  co_await qo::py::MaybeAwait(std::move(awaitable));
}

// Works in three stages: collect the eligible candidates, let the strategy choose, then test the
// choice again and record it. The strategy's select is the one await before the records are made,
// so that is where other calls can change the loads. Each refusal comes before the first write to
// the organization, the task or the maps.
qo::py::Task<py::object> Distribute(py::object self, py::object task, py::object organizations, py::object tenant) {
  Distributor& d = State(self);
  // Built once and used for each candidate and again for the re-test after the await.
  const RequiredCapabilities required(qo::py::Attr(task, "required_capabilities"));
  py::list candidates;
  auto consider = [&](py::handle org) {
    if (Eligible(org, required) && PyList_Append(candidates.ptr(), org.ptr()) < 0) throw py::error_already_set();
  };
  if (PyList_CheckExact(organizations.ptr())) {
    // Read in place; the length is read afresh, as a property read on a user's descriptor may run code.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(organizations.ptr()); ++i) {
      // PyList_GET_ITEM only borrows. The owned reference keeps the organization alive if user
      // code run by Eligible removes it from the list.
      py::object org = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(organizations.ptr(), i));
      consider(org);
    }
  } else {
    // Other iterables, such as a tuple, a list subclass or a generator, go through Python's
    // iterator protocol.
    for (py::handle org : organizations) consider(org);
  }
  py::object task_id = qo::py::Attr(task, "task_id");
  // Tested before the strategy is looked up, so a strategy is not called with an empty list. When
  // no organization is eligible, an unknown strategy name goes unreported.
  if (candidates.empty()) Refuse("no eligible organization for task " + qo::py::Str(task_id));
  py::object metadata = qo::py::Attr(task, "metadata");
  // The task's own entry takes precedence over the distributor's default, which is used when the
  // key is absent.
  py::object named = metadata.attr("get")("distribution_strategy", d.default_name);
  py::object name = StrategyText(named);
  py::object strategy = Resolve(d, name);
  if (strategy.is_none()) Refuse("unknown distribution strategy: " + qo::py::Str(name));
  py::object awaitable = strategy.attr("select")(task, candidates);
  py::object chosen = co_await qo::py::MaybeAwait(std::move(awaitable));
  // From here to the records, nothing suspends: the re-test and the slot are one step.
  if (!Eligible(chosen, required)) {
    // Say two calls both saw an organization at load 0 of 1 and both strategies chose it. The
    // first to resume takes the slot; the second finds 1/1 here and is refused instead of raising
    // the load to 2. No other candidate is tried.
    Refuse("organization " + qo::py::Str(qo::py::Attr(chosen, "organization_id")) + " became ineligible for task " +
           qo::py::Str(task_id) + " while the distribution strategy was selecting (load " +
           qo::py::Str(qo::py::Attr(chosen, "current_load")) + "/" + qo::py::Str(qo::py::Attr(chosen, "max_concurrent")) +
           ")");
  }
  // The tenant's three buckets are opened before the slot is taken: a tenant that resolve_tenant
  // refuses fails here, with the descriptor, the task and every map as they were.
  py::object tasks = Open(d.by_task, tenant);
  py::object by_id = Open(d.by_id, tenant);
  py::object pins = Open(d.orgs, tenant);
  py::object org_id = qo::py::Attr(chosen, "organization_id");
  // Read after the re-test with no suspension in between, so a slot taken by another call during
  // the strategy's await is already counted.
  py::object load = qo::py::Attr(chosen, "current_load");
  py::setattr(chosen, "current_load", load + py::int_(1));
  py::object assigned = TaskStatusMember("ASSIGNED");
  py::setattr(task, "status", assigned);
  py::setattr(task, "assigned_organization_id", org_id);
  py::dict kw;
  // The text of a random UUID. It is the key in both by_id and pins, so the two entries can be
  // found from one id.
  kw["assignment_id"] = py::str(qo::py::Imported(qo::py::ImportName::kUuidUuid4)());
  kw["task_id"] = task_id;
  kw["organization_id"] = org_id;
  kw["status"] = assigned;
  py::object assignment = qo::py::Imported(qo::py::ImportName::kTaskAssignment)(**kw);
  // A task that is distributed again gets a further entry in the same list. Appending keeps the
  // list oldest first, as get_assignments promises.
  py::object listed = qo::py::DictItemOrAdd(tasks, task_id, [] { return py::list(); });
  listed.attr("append")(assignment);
  py::object assignment_id = kw["assignment_id"];
  by_id[assignment_id] = assignment;
  // Pins the very object whose load was raised, so that Complete can lower it there when no
  // registry supplies the organization.
  pins[assignment_id] = chosen;
  py::dict data;
  data["task_id"] = task_id;
  data["organization_id"] = org_id;
  data["strategy"] = name;
  // Emitted last, with the slot and the records in place, so a listener that asks for the task's
  // assignments finds the new one.
  co_await Emit(d.events, py::str("distributed"), data);
  co_return assignment;
}

// A known task gives the stored list itself, so later distributions show up in it and a caller's
// edits reach the records. An unknown task gives a new empty list that is not stored.
py::object GetAssignments(Distributor& d, py::object task_id, py::object tenant) {
  py::object listed = qo::py::DictItem(Read(d.by_task, tenant), task_id);
  return listed ? listed : py::object(py::list());
}

// Writes the outcome to the assignment first, then finds the organization, through the registry or
// else the pin, and takes one off its load. The assignment stays in the maps and can still be
// looked up afterwards.
qo::py::Task<py::object> Complete(py::object self, py::object assignment_id, py::object output, py::object status,
                                  py::object tenant) {
  Distributor& d = State(self);
  py::object assignment = qo::py::DictItem(Read(d.by_id, tenant), assignment_id);
  // The lookup covers just the tenant's own bucket, so an id stored under another namespace is
  // refused as unknown too, before anything is changed.
  if (!assignment) Refuse("unknown assignment: " + qo::py::Str(assignment_id));
  py::setattr(assignment, "status", status);
  // None, an empty dict and a value that is not a dict are all replaced by a new empty dict, so
  // the stored output is a dict in each case.
  const bool given = PyDict_Check(output.ptr()) && PyDict_GET_SIZE(output.ptr()) > 0;
  py::setattr(assignment, "output", given ? output : py::dict());
  py::object holder = py::none();
  py::object registry = d.registry;
  if (!registry.is_none()) {
    // The registry is asked by organization id, so the load is lowered on the record it returns,
    // which need not be the object pinned by Distribute.
    py::object awaitable = registry.attr("get")(qo::py::Attr(assignment, "organization_id"), py::arg("tenant") = tenant);
    holder = co_await qo::py::Await(std::move(awaitable));
  }
  // Reached with None when there is no registry or when the registry answers None; the pin then
  // supplies the organization.
  if (holder.is_none()) {
    py::object pinned = qo::py::DictItem(Read(d.orgs, tenant), assignment_id);
    if (pinned) holder = pinned;
  }
  if (!holder.is_none()) {
    // The load is read after the registry's await, so slots taken or released in the meantime are
    // counted.
    py::object load = qo::py::Attr(holder, "current_load") - py::int_(1);
    py::object zero = py::int_(0);
    // Clamps at zero: a load of 2 becomes 1, while a load of 0 would give -1 and is stored as 0.
    py::setattr(holder, "current_load", PyObject_RichCompareBool(load.ptr(), zero.ptr(), Py_LT) == 1 ? zero : load);
  }
  py::dict data;
  data["assignment_id"] = assignment_id;
  data["status"] = status;
  co_await Emit(d.events, py::str("completed"), data);
  co_return assignment;
}

// Used for each distributor that is built without a table of its own. The dict it returns is the
// one Resolve searches after the extensions.
py::dict DefaultStrategies() {
  return qo::mod::organization::StrategyTable({
      qo::py::ImportName::kDistributionCapabilityStrategy,
      qo::py::ImportName::kDistributionCostStrategy,
      qo::py::ImportName::kDistributionPriorityStrategy,
      qo::py::ImportName::kDistributionLatencyStrategy,
      qo::py::ImportName::kDistributionLoadStrategy,
      qo::py::ImportName::kDistributionAvailabilityStrategy,
      qo::py::ImportName::kDistributionConfidenceStrategy,
      qo::py::ImportName::kDistributionRoundRobinStrategy,
      qo::py::ImportName::kDistributionRandomStrategy,
  });
}

}  // namespace
}  // namespace qo::mod::swarm::distribution

namespace qo::modules {

void BindSwarmDistributionInMemory(py::module_& m) {
  namespace swarm_distribution = qo::mod::swarm::distribution;
  using swarm_distribution::Distributor;
  using swarm_distribution::TaskStatusMember;
  m.doc() = "InMemoryTaskDistributor: assigns swarm tasks to organizations and keeps their load slots.";
  qo::py::ImportModule("quarlo.swarm.types.models");
  py::class_<Distributor> cls(
      m, "InMemoryTaskDistributor",
      "Assigns a task to one eligible organization (available, active, below max_concurrent, sharing a required "
      "capability when the task names any) chosen by the strategy the task's metadata entry \"distribution_strategy\" "
      "names (default `default`), takes a load slot on it and records the assignment per tenant; "
      "complete_assignment releases the slot. Refusals raise DistributionError.",
      qo::py::GcMembers<Distributor, &Distributor::default_name, &Distributor::extensions, &Distributor::events,
                        &Distributor::registry, &Distributor::strategies, &Distributor::by_task, &Distributor::by_id,
                        &Distributor::orgs>());
  cls.def(py::init([](py::object strategies, py::object default_name, py::object extensions, py::object events,
                      py::object registry) {
            Distributor dist;
            // An explicit None selects "capability". Other values are reduced to text once, here,
            // because Resolve looks strategies up by their text name.
            dist.default_name = default_name.is_none() ? py::str("capability") : swarm_distribution::StrategyText(default_name);
            dist.extensions = extensions;
            dist.events = events;
            dist.registry = registry;
            // A non-empty table is kept by reference, not copied, so changes the caller makes to
            // it later take effect. None and an empty dict both lead to the built-in table.
            dist.strategies = !strategies.is_none() && qo::py::Truthy(strategies)
                                  ? py::reinterpret_borrow<py::dict>(strategies)
                                  : swarm_distribution::DefaultStrategies();
            return dist;
          }),
          py::arg("strategies") = py::none(),
          py::arg("default") = qo::py::Imported(qo::py::ImportName::kDistributionStrategyType).attr("CAPABILITY"),
          py::arg("extensions") = py::none(), py::arg("events") = py::none(), py::arg("registry") = py::none());
  qo::py::DefAsync(cls, "distribute",
                   qo::py::MakeFast("distribute", [](py::object self, py::object task, py::object orgs, py::object tenant) {
                     return swarm_distribution::Distribute(std::move(self), std::move(task), std::move(orgs), std::move(tenant));
                   }),
                   "self, task, organizations, *, tenant=None",
                   "Assigns the task to one eligible organization of the list and gives the TaskAssignment.");
  qo::py::DefAsyncImmediate(cls, "get_assignments",
                            qo::py::MakeFast("get_assignments", [](py::object self, py::object id, py::object tenant) {
                              return swarm_distribution::GetAssignments(swarm_distribution::State(self), id, tenant);
                            }),
                            "self, task_id, *, tenant=None", "The task's assignments, oldest first (the stored list).");
  qo::py::DefAsync(cls, "complete_assignment",
                   qo::py::MakeFast("complete_assignment", [](py::object self, py::object id, py::object output,
                                                              py::object status, py::object tenant) {
                     return swarm_distribution::Complete(std::move(self), std::move(id), std::move(output), std::move(status),
                                        std::move(tenant));
                   }),
                   "self, assignment_id, output=None, status=None, *, tenant=None",
                   "Sets the assignment's status and output and releases its organization's load slot.");
  // The status defaults to TaskStatus.COMPLETED itself.
  cls.attr("complete_assignment").attr("__defaults__") = py::make_tuple(py::none(), TaskStatusMember("COMPLETED"));
  qo::py::DefFunction(cls, "_resolve",
                      qo::py::MakeFast("_resolve", [](py::object self, py::object name) { return swarm_distribution::Resolve(swarm_distribution::State(self), name); }),
                      "self, name", "The extension or table strategy of that name, or None.");
  qo::py::DefFunction(cls, "namespaces",
                      qo::py::MakeFast("namespaces", [](py::object self) {
                        py::dict out;
                        // Iterating a bucket gives its keys, the assignment ids. They are copied
                        // into a new set, so the caller can change the result without touching
                        // by_id.
                        for (auto [ns, bucket] : swarm_distribution::State(self).by_id) out[ns] = py::set(py::iter(bucket));
                        return out;
                      }),
                      "self", "A new map of each namespace to a new set of its assignment ids.");
  // One row per Python accessor: its name, the map it serves and whether it goes through Open or
  // Read. by_task, by_id and orgs each get one accessor of either sort from the same loop.
  struct Accessor {
    const char* name;
    py::dict Distributor::*map;
    bool write;
  };
  for (Accessor a : {Accessor{"_tasks", &Distributor::by_task, true}, Accessor{"_read_tasks", &Distributor::by_task, false},
                     Accessor{"_assignments", &Distributor::by_id, true},
                     Accessor{"_read_assignments", &Distributor::by_id, false},
                     Accessor{"_pinned", &Distributor::orgs, true}, Accessor{"_read_pinned", &Distributor::orgs, false}}) {
    // Copied into locals so that the lambda captures plain values; the loop's Accessor no longer
    // exists when Python calls the method.
    auto map = a.map;
    bool write = a.write;
    qo::py::DefFunction(cls, a.name, qo::py::MakeFast(a.name, [map, write](py::object self, py::object tenant) {
                          Distributor& dist = swarm_distribution::State(self);
                          return write ? swarm_distribution::Open(dist.*map, tenant) : swarm_distribution::Read(dist.*map, tenant);
                        }),
                        "self, tenant", "The tenant's bucket of this map.");
  }
  // The member pointer is captured by value because the getter lives on in the class after this
  // function and its parameters are gone.
  auto prop = [&](const char* name, py::object Distributor::*member) {
    qo::py::DefPlainProperty(cls, name, py::cpp_function([member](py::object self) { return swarm_distribution::State(self).*member; }), "");
  };
  prop("_default", &Distributor::default_name);
  prop("_extensions", &Distributor::extensions);
  prop("_events", &Distributor::events);
  prop("_registry", &Distributor::registry);
  qo::py::DefAsync(cls, "_emit",
                   qo::py::MakeFast("_emit", [](py::object self, py::object action, py::object data) {
                     return swarm_distribution::Emit(swarm_distribution::State(self).events, std::move(action), std::move(data));
                   }),
                   "self, action, data", "Emits \"swarm.distribution.<action>\" with the data (nothing without events).");
  // The getter hands out the live dict, not a copy, so a change made through it reaches the
  // distributor.
  auto map_prop = [&](const char* name, py::dict Distributor::*member, const char* doc) {
    qo::py::DefPlainProperty(cls, name,
                             py::cpp_function([member](py::object self) { return py::object(swarm_distribution::State(self).*member); }),
                             doc);
  };
  map_prop("_by_task", &Distributor::by_task, "Namespace -> {task id -> its assignments, oldest first}.");
  map_prop("_by_id", &Distributor::by_id, "Namespace -> {assignment id -> assignment}.");
  map_prop("_orgs", &Distributor::orgs, "Namespace -> {assignment id -> the descriptor holding its slot}.");
  qo::py::DefPlainProperty(cls, "_strategies",
                           py::cpp_function([](py::object self) { return py::object(swarm_distribution::State(self).strategies); }),
                           "Strategy name -> strategy.");
  // Runs the same test as Distribute, building RequiredCapabilities anew on each call.
  qo::py::DefFunction(m, "_eligible",
                      qo::py::MakeFast("_eligible", [](py::object org, py::object required) {
                        return swarm_distribution::Eligible(org, swarm_distribution::RequiredCapabilities(required));
                      }),
                      "org, required", "Whether the organization may take a task requiring `required`.");
  // Makes the class pass isinstance checks against the imported base without inheriting from it.
  qo::py::Imported(qo::py::ImportName::kSwarmTaskDistributor).attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemoryTaskDistributor"));
}

}  // namespace qo::modules
