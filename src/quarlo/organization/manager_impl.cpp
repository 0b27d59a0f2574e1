// quarlo.organization.manager_impl: InMemoryOrganizationManager, the organization facade: builds the
// request record of the component that does the work, awaits it and wraps its answer with a status.
#include "quarlo/organization/registry/in_memory.hpp"
#include "quarlo/organization/types/enums.hpp"

#include "bridge/names.hpp"

namespace qo::mod::organization::manager {
namespace {

namespace py = pybind11;
namespace reg = qo::mod::organization::registry;

// Implements an organization facade that keeps no agents, teams or results of its own. Each
// request operation checks the request type, takes references to the components it needs, awaits
// them and wraps the answer in an OrganizationResult; Compose takes ids instead and returns
// nothing. The components are shared Python objects, so changes made through the facade are
// visible to their other holders. The binding function at the end exposes the operations as async
// methods and the components through getters and properties.
struct Manager {
  // The operations call only registry, router, delegation_engine and team_manager; the other three
  // are stored and handed out. The constructor fills these fields by position, so their order
  // matters.
  py::object registry, router, delegation_engine, context_manager, policy_manager, responsibility_manager,
      team_manager;
};


// None and every other falsy value, such as 0, become the fallback text. A truthy value passes
// through as the same object, without conversion to text.
py::object OrEmptyText(py::handle value) {
  if (value.is_none() || !qo::py::Truthy(value)) return py::str("");
  return py::reinterpret_borrow<py::object>(value);
}

// A falsy value, including an empty dict of the caller's, is replaced by a new dict. A non-empty
// map is passed on as the same object, not copied here.
py::object OrNewDict(py::handle value) {
  if (value.is_none() || !qo::py::Truthy(value)) return py::dict();
  return py::reinterpret_borrow<py::object>(value);
}

// Refuses a request that is no OrganizationRequest (a DelegationRequest, say), before anything runs.
void CheckRequest(py::handle request) {
  qo::py::RequireInstance(request, qo::py::Imported(qo::py::ImportName::kOrganizationRequest), "request");
}

// Lists agents by one of two paths: a registry that ExactRegistry recognises is read directly in
// C++, and any other object has its Python all() called and awaited. Both paths ask without
// filters.
qo::py::Task<py::object> ListAgents(py::object registry) {
  if (reg::Registry* r = reg::ExactRegistry(registry)) co_return reg::All(*r, py::none(), py::none(), py::none());
  py::object awaitable = registry.attr("all")();
  py::object agents = co_await qo::py::Await(std::move(awaitable));
  co_return agents;
}

// An agent counts as routable unless its metadata says otherwise: a missing key gives true, and a
// present key is judged by its truth value. So {} is routable, {"routable": False} is not, and
// {"routable": "no"} is, because a non-empty text is truthy.
bool Routable(py::handle agent) {
  py::object metadata = qo::py::Attr(agent, "metadata");
  // Built on the first call and kept for the life of the process; release() gives up the owning
  // handle, so no destructor drops the string at exit.
  static PyObject* key = py::str("routable").release().ptr();
  int has = PySequence_Contains(metadata.ptr(), key);
  // A negative answer means a Python exception is pending, for instance when metadata is None, and
  // it must be thrown before any other Python call.
  if (has < 0) throw py::error_already_set();
  if (has == 0) return true;
  return qo::py::Truthy(py::object(metadata[key]));
}

// Builds the part of the answer that the operations share. Callers attach their own payload, such
// as routing_result or agents, as attributes afterwards.
py::object Result(py::handle request, const char* status) {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kOrganizationResult);
  py::dict kw;
  kw["request_id"] = qo::py::Attr(request, "request_id");
  kw["organization_id"] = qo::py::Attr(request, "organization_id");
  kw["status"] = status;
  return cls(**kw);
}

// Offers the router the current routable agents, then lets it choose. The parameters are taken by
// value, so the coroutine frame keeps self and request alive while it is suspended.
qo::py::Task<py::object> Route(py::object self, py::object request) {
  CheckRequest(request);
  Manager& mgr = qo::py::Self<Manager>(self);
  // Owned copies of the two handles, so the code after a co_await does not read through mgr again.
  py::object registry = mgr.registry, router = mgr.router;
  py::handle routing_request_cls = qo::py::Imported(qo::py::ImportName::kRoutingRequest);
  py::dict kw;
  kw["request_id"] = qo::py::Attr(request, "request_id");
  kw["capability"] = OrEmptyText(qo::py::Attr(request, "capability"));
  kw["domain"] = qo::py::Attr(request, "domain");
  kw["metadata"] = OrNewDict(qo::py::Attr(request, "metadata"));
  // Built before the registry is asked, so a request the RoutingRequest class refuses fails before
  // the router's agents are replaced.
  py::object routing_request = routing_request_cls(**kw);
  // set_agents is optional: a router without it chooses from whatever agents it already knows, and
  // the registry is not listed at all.
  py::object set_agents = qo::py::AttrOr(router, "set_agents", py::none());
  if (!set_agents.is_none()) {
    py::object agents = co_await ListAgents(registry);
    py::list routable;
    for (py::handle agent : agents) {
      if (Routable(agent)) routable.append(agent);
    }
    // A plain call whose return value is dropped, so a router's set_agents has to finish its work
    // synchronously. The list is new for each request and may be empty.
    set_agents(routable);
  }
  py::object awaitable = router.attr("route")(routing_request);
  py::object routing = co_await qo::py::Await(std::move(awaitable));
  // No selected agent is an ordinary outcome, reported as "no_match" with the routing result still
  // attached. An exception from the router is not caught and reaches the caller.
  const bool matched = !qo::py::Attr(routing, "selected_agent").is_none();
  py::object result = Result(request, matched ? "success" : "no_match");
  py::setattr(result, "routing_result", routing);
  co_return result;
}

// Hands the task straight to the engine, without consulting the router, the registry or the policy
// manager.
qo::py::Task<py::object> Delegate(py::object self, py::object request) {
  CheckRequest(request);
  Manager& mgr = qo::py::Self<Manager>(self);
  py::object engine = mgr.delegation_engine;
  py::handle delegation_request_cls = qo::py::Imported(qo::py::ImportName::kDelegationRequest);
  py::dict kw;
  // The request id doubles as the delegation id, which ties the engine's record to the request.
  kw["delegation_id"] = qo::py::Attr(request, "request_id");
  kw["source_agent_id"] = OrEmptyText(qo::py::Attr(request, "source_agent_id"));
  kw["target_agent_id"] = OrEmptyText(qo::py::Attr(request, "target_agent_id"));
  // Passed on unchanged, so a missing capability stays None, unlike the agent ids above, which
  // fall back to text.
  kw["capability"] = qo::py::Attr(request, "capability");
  kw["task_input"] = OrNewDict(qo::py::Attr(request, "task_input"));
  py::object delegation_request = delegation_request_cls(**kw);
  py::object awaitable = engine.attr("delegate")(delegation_request);
  py::object delegation = co_await qo::py::Await(std::move(awaitable));
  py::handle completed = qo::py::Once([&] {
    return qo::py::ToPython(qo::mod::organization::DelegationStatus::kCompleted);
  });
  // Only the completed status is a success; any other status the engine returns gives "failed".
  // The delegation result is attached in both cases, and an exception from the engine propagates
  // instead of becoming a status.
  const bool ok = qo::py::Equal(qo::py::Attr(delegation, "status"), completed);
  py::object result = Result(request, ok ? "success" : "failed");
  py::setattr(result, "delegation_result", delegation);
  co_return result;
}

// Has the same two paths as ListAgents: a direct call for a recognised registry, an awaited
// update() for any other object.
qo::py::Task<void> UpdateAgent(py::object registry, py::object agent_id, py::dict updates) {
  if (reg::Registry* r = reg::ExactRegistry(registry)) {
    reg::Update(*r, agent_id, updates, py::none());
    co_return;
  }
  py::object awaitable = registry.attr("update")(agent_id, updates);
  co_await qo::py::Await(std::move(awaitable));
}

// Writes the link from both ends, parent first. For parent "p" and children ["a", "b"], p gets
// child_agent_ids ["a", "b"], then a and b in turn get parent_agent_id "p". An exception from one
// update ends the run, and the updates made before it stay.
qo::py::Task<void> Compose(py::object self, py::object parent, py::object children) {
  Manager& mgr = qo::py::Self<Manager>(self);
  py::object registry = mgr.registry;
  py::dict parent_update;
  parent_update["child_agent_ids"] = children;
  co_await UpdateAgent(registry, parent, parent_update);
  // A list is iterated as it is; another iterable, such as a tuple, is first turned into a new
  // list.
  py::list ordered(children);
  for (py::handle child : ordered) {
    // A new dict for each child, so no two update calls share one.
    py::dict child_update;
    child_update["parent_agent_id"] = parent;
    co_await UpdateAgent(registry, py::reinterpret_borrow<py::object>(child), child_update);
  }
}

// Lists agents and then teams, one await after the other. Unlike Route it does not filter by
// Routable, so unroutable agents appear too. The status is fixed at "success", and a failing
// component shows as an exception.
qo::py::Task<py::object> Query(py::object self, py::object request) {
  CheckRequest(request);
  Manager& mgr = qo::py::Self<Manager>(self);
  py::object registry = mgr.registry, teams_manager = mgr.team_manager;
  py::object agents = co_await ListAgents(registry);
  py::object awaitable = teams_manager.attr("all")();
  py::object teams = co_await qo::py::Await(std::move(awaitable));
  py::object result = Result(request, "success");
  py::setattr(result, "agents", agents);
  py::setattr(result, "teams", teams);
  co_return result;
}

}  // namespace
}  // namespace qo::mod::organization::manager

namespace qo::modules {

void BindOrganizationManagerImpl(py::module_& m) {
  namespace mg = qo::mod::organization::manager;
  using mg::Manager;
  m.doc() = "InMemoryOrganizationManager: the organization facade over its seven components.";
  qo::py::ImportModule("quarlo.organization.registry.in_memory");
  // GcMembers names the component fields one by one, so a field added to Manager has to be added
  // there as well.
  py::class_<Manager> cls(
      m, "InMemoryOrganizationManager",
      "The organization facade: routes a request to the best routable agent of the registry's default namespace, "
      "delegates a task to a named agent through the delegation engine, links parent and child agents, lists "
      "agents and teams, and hands out the seven components it was built with. Outcomes come back as an "
      "OrganizationResult status: \"success\", \"no_match\" or \"failed\". Its policy manager is advisory: "
      "no operation consults a policy or checks a permission (a delegation goes ahead whatever the policy "
      "manager's rules say); the swarm manager's gate is what enforces policy rules.",
      qo::py::GcMembers<Manager, &Manager::registry, &Manager::router, &Manager::delegation_engine,
                        &Manager::context_manager, &Manager::policy_manager, &Manager::responsibility_manager,
                        &Manager::team_manager>());
  // Manager is filled by position, so the lambda's parameters, the py::arg names and the struct's
  // fields must keep one order. All seven arguments are required.
  cls.def(py::init([](py::object registry, py::object router, py::object engine, py::object context,
                      py::object policy, py::object responsibility, py::object team) {
            return Manager{registry, router, engine, context, policy, responsibility, team};
          }),
          py::arg("agent_registry"), py::arg("capability_router"), py::arg("delegation_engine"),
          py::arg("context_manager"), py::arg("policy_manager"), py::arg("responsibility_manager"),
          py::arg("team_manager"));
  qo::py::DefAsync(cls, "route",
                   qo::py::MakeFast("route", [](py::object self, py::object request) {
                     return mg::Route(std::move(self), std::move(request));
                   }),
                   "self, request",
                   "Routes the request over the registry's routable agents; status \"success\" or \"no_match\" "
                   "with the RoutingResult.");
  qo::py::DefAsync(cls, "delegate",
                   qo::py::MakeFast("delegate", [](py::object self, py::object request) {
                     return mg::Delegate(std::move(self), std::move(request));
                   }),
                   "self, request",
                   "Delegates the task to the request's target agent (no routing); status \"success\" when the "
                   "delegation completed, else \"failed\", with the DelegationResult. A request that is no "
                   "OrganizationRequest (a DelegationRequest is the delegation engine's) raises TypeError before "
                   "anything runs.");
  qo::py::DefAsync(cls, "compose",
                   qo::py::MakeFast("compose", [](py::object self, py::object parent, py::object children) {
                     return mg::Compose(std::move(self), std::move(parent), std::move(children));
                   }),
                   "self, parent_agent_id, child_agent_ids",
                   "Sets the parent's child_agent_ids to the list, then each child's parent_agent_id.");
  qo::py::DefAsync(cls, "query",
                   qo::py::MakeFast("query", [](py::object self, py::object request) {
                     return mg::Query(std::move(self), std::move(request));
                   }),
                   "self, request", "Every listed agent of the default namespace and every team; status \"success\".");
  // Registers one component twice, as a method and as an underscore-prefixed property. Both
  // lambdas capture the member pointer by value and read the field at call time, so they return
  // the same object.
  auto getter = [&](const char* name, const char* field, py::object Manager::*member) {
    qo::py::DefFunction(cls, name, qo::py::MakeFast(name, [member](py::object self) { return qo::py::Self<Manager>(self).*member; }),
                        "self", "The component the manager was built with.");
    qo::py::DefPlainProperty(cls, field, py::cpp_function([member](py::object self) { return qo::py::Self<Manager>(self).*member; }),
                             "The component the manager was built with.");
  };
  getter("get_registry", "_registry", &Manager::registry);
  getter("get_router", "_router", &Manager::router);
  getter("get_delegation_engine", "_delegation_engine", &Manager::delegation_engine);
  getter("get_context_manager", "_context_manager", &Manager::context_manager);
  getter("get_policy_manager", "_policy_manager", &Manager::policy_manager);
  getter("get_responsibility_manager", "_responsibility_manager", &Manager::responsibility_manager);
  getter("get_team_manager", "_team_manager", &Manager::team_manager);
  m.attr("__all__") = py::list(py::make_tuple("InMemoryOrganizationManager"));
}

}  // namespace qo::modules
