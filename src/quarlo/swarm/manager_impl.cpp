// quarlo.swarm.manager_impl: InMemorySwarmManager, the governed front door of the swarm. Every
// governed call first obtains the component it needs, then passes the gate (policy rules, permission
// grants and resource patterns, one audit entry per decision), then goes to the component with the
// same tenant. The module also holds resource_for and the gate's published tables.
//
// Concurrency: event loop thread, GIL held. No lock and no task: the gate's checks and the component
// call are separate awaits, so other calls on the same manager may run between them. The built-in
// policy, security and session managers are reached in C++ (they never suspend); any other
// component is called and awaited as Python would.
#include <string>
#include <utility>

#include "bridge/await_method.hpp"
#include "bridge/names.hpp"
#include "quarlo/core/tenancy.hpp"
#include "quarlo/swarm/policy/in_memory.hpp"
#include "quarlo/swarm/security/in_memory.hpp"
#include "quarlo/swarm/session/in_memory.hpp"
#include "quarlo/swarm/types/models.hpp"

namespace qo::mod::swarm::manager_impl {
namespace {

namespace py = pybind11;
using qo::mod::swarm::models::SwarmRequest;
using qo::mod::swarm::models::SwarmResult;
using qo::py::ImportName;
using qo::py::Imported;
using qo::py::MappingItem;
using qo::py::Name;
using qo::py::PyAwaiter;
using qo::py::Steal;
using qo::py::Task;
using qo::py::Truthy;

// Routes each swarm operation through one gate and on to the component that does the work. The
// struct holds only references to the components it was built with; a None field means that the
// part is absent. An operation checks its input and its component, awaits Guard, and then calls
// the component, turning the answer or a known error into a result record. Messaging and
// registration have no request record of their own, so they build one for the gate and raise on
// refusal, where the request operations return a denied result.
struct Manager {
  py::object registry, collaboration, distribution, consensus, conflict, session, communication, policy, security,
      events, default_strategy;
};

// COMMUNICATION_EVENTS: the event name of each governed communication verb, made on first use and kept.
constexpr const char* kCommunicationVerbs[] = {"send",      "broadcast", "multicast",   "publish",     "subscribe",
                                                "unsubscribe", "reply",   "await_reply", "get_messages"};

// Maps "send" to "communication.send" and so on. The binding code walks the same verb array to
// fill GOVERNED_OPERATIONS, so a verb added to the array gets both its event name and its governed
// entry.
py::handle CommunicationEvents() {
  return qo::py::Once([] {
    py::dict made;
    for (const char* verb : kCommunicationVerbs) {
      made[py::str(verb)] = py::str(std::string("communication.") + verb);
    }
    return made;
  });
}

// Python's str(value), so None becomes "None" and an integer its digits.
py::object Text(py::handle value) { return Steal(PyObject_Str(value.ptr())); }

// Joins the prefix and str(value). PyUnicode_Concat takes only str operands, hence the conversion:
// Concat("send:", 7) gives "send:7", and a None value gives "send:None".
py::object Concat(const char* prefix, py::handle value) {
  py::str head(prefix);
  py::object tail = Text(value);
  return Steal(PyUnicode_Concat(head.ptr(), tail.ptr()));
}

// The fields of a request the manager reads.
struct RequestView {
  // Owning references, so the view stays valid while a coroutine is suspended, even if the request
  // drops a field meanwhile. The objects are shared and not copied: a change made inside the
  // metadata dict shows through the view.
  py::object request_id, organization_id, participants, task, metadata;
};

// Takes a snapshot of the five fields. A request whose type is exactly SwarmRequest is read
// straight from its C++ record; anything else, a subclass included, goes through Python attribute
// lookup, so overridden attributes count. A missing attribute raises.
RequestView Read(py::handle request) {
  if (const SwarmRequest* r = qo::py::AsExactly<SwarmRequest>(request)) {
    return {r->request_id, r->organization_id, r->participants, r->task, r->metadata};
  }
  return {qo::py::Attr(request, "request_id"), qo::py::Attr(request, "organization_id"),
          qo::py::Attr(request, "participants"), qo::py::Attr(request, "task"), qo::py::Attr(request, "metadata")};
}

// Refuses a request the manager cannot read, before anything runs: a record other than a
// SwarmRequest (a CollaborationRequest, say), or one whose task is no Task (a dict of task input).
void CheckRequest(py::handle request) {
  const SwarmRequest* exact = qo::py::AsExactly<SwarmRequest>(request);
  // An exact SwarmRequest needs no instance check. Another type is checked against the Python
  // class, which lets subclasses pass.
  if (exact == nullptr) qo::py::RequireInstance(request, Imported(ImportName::kSwarmRequest), "request");
  py::object task = exact != nullptr ? exact->task : qo::py::Attr(request, "task");
  // None is accepted because only distribute needs a task, and it makes that check itself.
  qo::py::RequireInstance(task, Imported(ImportName::kSwarmTask), "request.task", /*none_ok=*/true);
}

// The request's metadata when it is a non-empty mapping, else a new empty one.
py::object Metadata(const RequestView& r) { return Truthy(r.metadata) ? r.metadata : py::object(py::dict()); }

// The name under which the gate checks and audits the caller. A missing or empty organization
// becomes the empty string, so an unnamed caller is judged by whatever grants that empty name
// holds.
py::object Actor(const RequestView& r) {
  return Truthy(r.organization_id) ? r.organization_id : py::reinterpret_borrow<py::object>(Name(""));
}

// Makes a stand-alone request for calls that get none from their caller, namely messaging and
// registration, so that they pass through the same Guard as the request operations.
py::object NewRequest(py::object request_id, py::object organization_id, py::object metadata) {
  return qo::py::NewInstance(SwarmRequest{std::move(request_id), py::str(""), std::move(organization_id), py::none(),
                                          py::none(), std::move(metadata)});
}

// A C++ default argument is evaluated at each call, so every result made without metadata starts
// from its own new dict and never shares one with another result.
py::object NewResult(py::object request_id, py::object status, py::object output, py::object metadata = py::dict()) {
  return qo::py::NewInstance(SwarmResult{std::move(request_id), std::move(status), std::move(output), std::move(metadata)});
}

py::object NewResult(py::object request_id, const char* status, py::object output, py::object metadata = py::dict()) {
  return NewResult(std::move(request_id), py::object(py::str(status)), std::move(output), std::move(metadata));
}

// Names the thing a request acts on, for matching against the caller's resource patterns. The name
// has to be built from the same fields the operation later acts on, otherwise the gate would judge
// one resource while the component touches another. RESOURCE_SHAPES and the docstring of
// resource_for describe these forms and must be changed along with them.
py::object ResourceFor(py::handle operation, const RequestView& r) {
  py::object meta = Truthy(r.metadata) ? r.metadata : py::object(py::dict());
  if (qo::py::TextEqual(operation, Name("distribute"))) {
    // With no task there is no id to add, so the bare prefix is returned instead of an attribute
    // error.
    if (r.task.is_none()) return py::str("swarm/task/");
    return Concat("swarm/task/", qo::py::Attr(r.task, "task_id"));
  }
  if (qo::py::TextEqual(operation, Name("collaborate"))) return Concat("swarm/session/", r.request_id);
  if (qo::py::TextEqual(operation, Name("reach_consensus"))) {
    py::object id = MappingItem(meta, "proposal_id");
    // An absent or empty proposal_id falls back to the request id, the same rule ReachConsensus
    // uses to name the proposal. With request id "r1" and metadata {"proposal_id": ""}, both
    // settle on "r1" and the resource is "swarm/proposal/r1".
    return Concat("swarm/proposal/", id && Truthy(id) ? id : r.request_id);
  }
  if (qo::py::TextEqual(operation, Name("resolve_conflict"))) {
    py::object id = MappingItem(meta, "conflict_id");
    // Only a missing entry gives the bare prefix. The operation itself refuses a missing or empty
    // conflict id, but not until the gate has let the request through.
    return id ? Concat("swarm/conflict/", id) : py::object(py::str("swarm/conflict/"));
  }
  if (qo::py::TextEqual(operation, Name("register")) || qo::py::TextEqual(operation, Name("unregister"))) {
    return Truthy(r.organization_id) ? Concat("swarm/organization/", r.organization_id)
                                     : py::object(py::str("swarm/organization/"));
  }
  if (qo::py::TextEqual(operation, Name("query"))) return py::str("swarm/registry");
  // For messaging the request id already holds the verb and its object: "publish:news" gives
  // "swarm/communication/publish:news".
  if (qo::py::TextEqual(operation, Name("communication"))) return Concat("swarm/communication/", r.request_id);
  // An operation without a form of its own still gets a distinct name: "archive" with request id
  // "r1" gives "swarm/archive/r1".
  py::object head = Concat("swarm/", operation);
  py::object slash = Concat("/", r.request_id);
  return Steal(PyUnicode_Concat(head.ptr(), slash.ptr()));
}

// The policy context of one gate call: the request's metadata, then the gate's own fields.
py::dict PolicyContext(const RequestView& r, py::handle operation, py::handle tenant) {
  static PyObject* const organization_id = Name("organization_id");
  static PyObject* const operation_key = Name("operation");
  static PyObject* const participants_key = Name("participants");
  static PyObject* const tenant_key = Name("tenant");
  py::dict ctx;
  // The metadata goes into a new dict first and the gate's fields are written over it, so the
  // order matters: metadata {"operation": "query"} on a distribute request still leaves the policy
  // seeing "distribute". The request's own metadata is not modified.
  if (Truthy(r.metadata) && PyDict_Merge(ctx.ptr(), r.metadata.ptr(), 1) < 0) throw py::error_already_set();
  PyDict_SetItem(ctx.ptr(), organization_id, r.organization_id.ptr());
  PyDict_SetItem(ctx.ptr(), operation_key, operation.ptr());
  // Rules get a list even when the request has no participants, so they need not handle None.
  py::object participants = Truthy(r.participants) ? r.participants : py::object(py::list());
  PyDict_SetItem(ctx.ptr(), participants_key, participants.ptr());
  PyDict_SetItem(ctx.ptr(), tenant_key, tenant.ptr());
  // The "task" entry is written only for a request that carries a task, and then replaces a "task"
  // from the metadata. Without a request task, the metadata's own "task" entry stays in the
  // context.
  if (!r.task.is_none()) {
    py::dict task;
    task[Name("task_id")] = qo::py::Attr(r.task, "task_id");
    task[Name("required_capabilities")] = qo::py::Attr(r.task, "required_capabilities");
    py::object task_meta = qo::py::Attr(r.task, "metadata");
    if (Truthy(task_meta) && PyDict_Merge(task.ptr(), task_meta.ptr(), 1) < 0) throw py::error_already_set();
    PyDict_SetItem(ctx.ptr(), Name("task"), task.ptr());
  }
  return ctx;
}

// Marked noreturn so that callers such as Require need no return after the refusal.
[[noreturn]] void RaiseSwarmError(py::handle message) { qo::py::Raise(Imported(ImportName::kSwarmError), message); }

// Hands the component back as an owning reference, which the calling coroutine keeps while it is
// suspended. Operations call this before the gate, so a missing component raises, for example
// "registry component not configured", without any policy being asked or any audit entry written.
py::object Require(py::handle component, const char* name) {
  if (component.is_none()) RaiseSwarmError(py::str(std::string(name) + " component not configured"));
  return py::reinterpret_borrow<py::object>(component);
}

// Refuses a tenant resolve_tenant refuses, before anything is evaluated; the tenant itself goes on
// unchanged.
void CheckTenant(py::handle tenant) { (void)qo::mod::core::tenancy::ResolveTenant(tenant); }

// obj.<name>(args..., tenant=tenant), awaited.
template <class... Args>
PyAwaiter Call(py::handle obj, PyObject* name, py::handle tenant, Args&&... args) {
  // The tenant is passed by keyword even when it is None, so a component must accept a `tenant`
  // argument on each method called this way.
  static PyObject* const tenant_key = Name("tenant");
  return qo::py::AwaitMethodKeyword(obj, name, tenant_key, tenant, std::forward<Args>(args)...);
}
// Overload for a name given as text. The text goes to Name, so it must be a literal and not a
// buffer that is later freed or rewritten.
template <class... Args>
PyAwaiter Call(py::handle obj, const char* name, py::handle tenant, Args&&... args) {
  return Call(obj, Name(name), tenant, std::forward<Args>(args)...);
}

// The interned str of a literal as an object (REQUIRES: a literal, as for qo::py::Name).
py::object Interned(const char* literal) { return py::reinterpret_borrow<py::object>(Name(literal)); }

// "swarm." + event, kept for the events the gate names (a few dozen at most: the governed operations
// and the messaging verbs), made anew for any other.
py::object EventType(py::handle event) {
  // One dict for the life of the process, shared by all managers. Once returns the stored object,
  // so the raw pointer stays valid after the statement ends.
  PyObject* const made = qo::py::Once([&] { return qo::py::Steal(PyDict_New()); }).ptr();  // event -> its audit event type, for good
  // The cache is used for exact str keys only; a str subclass could bring its own hash or
  // equality, and its text is made anew.
  if (PyUnicode_CheckExact(event.ptr())) {
    PyObject* found = PyDict_GetItemWithError(made, event.ptr());
    if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
    // A null result means either "not present" or "lookup failed", and only the pending Python
    // error tells the two apart.
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  py::object text = Concat("swarm.", event);
  // The limit of 64 entries keeps the dict from growing without end, because `_audit` can be
  // called from Python with any event name. Past the limit the text is still correct, it is just
  // built again on each call.
  if (PyUnicode_CheckExact(event.ptr()) && PyDict_GET_SIZE(made) < 64 &&
      PyDict_SetItem(made, event.ptr(), text.ptr()) < 0) {
    throw py::error_already_set();
  }
  return text;
}

// The gate audit entry; ready at once for the built-in security manager.
PyAwaiter Audit(Manager& m, py::handle event, const RequestView& r, const char* verdict, py::handle tenant) {
  // Audit entries go through the security manager, so a manager built without one decides on
  // policy alone and records nothing.
  if (m.security.is_none()) return PyAwaiter::Ready(py::none());
  py::object event_type = EventType(event);
  py::object actor = Actor(r);
  static PyObject* const verdict_key = Name("verdict");
  py::dict details;
  // The text is copied into a Python string here, before the function returns, so the caller's
  // buffer need not live until the awaiter is finished. An entry's details look like {"verdict":
  // "allowed"}.
  py::str verdict_text(verdict);
  if (PyDict_SetItem(details.ptr(), verdict_key, verdict_text.ptr()) < 0) throw py::error_already_set();
  // The built-in manager is written to directly and the awaiter is already complete, so awaiting
  // the audit does not give other calls a turn on this path.
  if (auto* store = qo::mod::swarm::security::AsExactSecurityManager(m.security)) {
    qo::mod::swarm::security::AuditLog(*store, event_type, actor, r.request_id, details, tenant);
    return PyAwaiter::Ready(py::none());
  }
  // Another security manager gets its `audit_log` called with keywords only. The five names are
  // those of the SecurityManager interface, and the returned awaitable is handed to the caller to
  // await.
  py::object method = qo::py::Attr(m.security, "audit_log");
  py::dict kwargs;
  kwargs["event_type"] = event_type;
  kwargs["actor"] = actor;
  kwargs["target"] = r.request_id;
  kwargs["details"] = details;
  kwargs["tenant"] = tenant;
  return PyAwaiter(Steal(PyObject_Call(method.ptr(), py::tuple().ptr(), kwargs.ptr())));
}

// Gives the refusal as an ordinary result with status "denied" and output {"reason": ...}.
// RefusalMessage reads the same "reason" key when a refusal has to become an exception.
py::object Denied(const RequestView& r, py::object reason) {
  py::dict output;
  output[Name("reason")] = reason;
  return NewResult(r.request_id, "denied", output);
}

// _guard: None when the call may proceed, the denied result otherwise.
Task<py::object> Guard(py::object self, py::object request, py::object operation, py::object tenant, py::object event) {
  // Decides one call in a fixed order: policy, then permission, then resource patterns. The first
  // refusal is audited and returned, and later checks are not asked, so a decision leaves one
  // audit entry. The arguments are taken by value because the coroutine frame must own them;
  // `self` in the frame keeps the Manager behind this reference alive across each await.
  Manager& m = qo::py::Self<Manager>(self);
  // The operation is what policy and permission are judged on; the event only names the audit
  // entry. Sending a message is judged as "communication" but audited as
  // "swarm.communication.send". Without an event the operation's name serves for both.
  py::object event_name = Truthy(event) ? event : operation;
  RequestView r = Read(request);
  py::dict ctx = PolicyContext(r, operation, tenant);
  // Without a policy manager this step is skipped and the call goes on to the security checks.
  if (!m.policy.is_none()) {
    bool allowed;
    if (auto* store = qo::mod::swarm::policy::AsExactPolicyManager(m.policy)) {
      // The built-in policy manager answers without suspending; any other one is awaited and its
      // answer is reduced to Python truth, so None or 0 denies.
      allowed = qo::mod::swarm::policy::EvaluatePolicy(*store, operation, ctx, tenant);
    } else {
      py::object verdict = co_await Call(m.policy, "evaluate", tenant, operation, ctx);
      allowed = Truthy(verdict);
    }
    if (!allowed) {
      py::object written = co_await Audit(m, event_name, r, "denied", tenant);
      co_return Denied(r, Concat("policy denied ", operation));
    }
  }
  // Policy rules see the organization as given, possibly None, while the security manager is asked
  // about this name, in which None has become the empty string.
  py::object actor = Actor(r);
  py::object security = m.security;
  if (!security.is_none()) {
    // The lookup is made once and picks the direct or the Python route for all three security
    // questions below. The local reference above keeps the object behind `store` alive for the
    // rest of the coroutine.
    auto* store = qo::mod::swarm::security::AsExactSecurityManager(security);
    bool permitted;
    if (store != nullptr) {
      // The permission asked for is the operation itself, so the rule types of the policy manager
      // and the permission names of the security manager share one vocabulary.
      permitted = qo::mod::swarm::security::CheckPermission(*store, actor, operation, tenant);
    } else {
      py::object verdict = co_await Call(security, "check_permission", tenant, actor, operation);
      permitted = Truthy(verdict);
    }
    if (!permitted) {
      py::object written = co_await Audit(m, event_name, r, "denied", tenant);
      co_return Denied(r, Concat("permission denied for ", operation));
    }
    // Patterns narrow a permission instead of giving one. An organization without patterns is not
    // limited by resource; as soon as it holds one, the request's resource must match. With the
    // single pattern "swarm/task/t1", a distribute for task t1 passes this step and one for t2 is
    // denied.
    bool has_patterns;
    if (store != nullptr) {
      has_patterns = qo::mod::swarm::security::HoldsPatterns(*store, actor, tenant);
    } else {
      // `resource_patterns` is a plain method of the interface, so its result is used directly and
      // not awaited.
      py::object method = qo::py::Attr(security, "resource_patterns");
      py::dict kwargs;
      kwargs["tenant"] = tenant;
      py::object patterns = Steal(PyObject_Call(method.ptr(), py::make_tuple(actor).ptr(), kwargs.ptr()));
      has_patterns = Truthy(patterns);
    }
    if (has_patterns) {
      // The resource name is built only when there are patterns to match, which spares other calls
      // the work and any attribute error from reading the task.
      py::object resource = ResourceFor(operation, r);
      bool inside;
      if (store != nullptr) {
        inside = qo::mod::swarm::security::ValidateAccess(*store, actor, resource, tenant);
      } else {
        py::object verdict = co_await Call(security, "validate_access", tenant, actor, resource);
        inside = Truthy(verdict);
      }
      if (!inside) {
        py::object written = co_await Audit(m, event_name, r, "denied", tenant);
        // Reads for example: resource swarm/task/t2 is outside the patterns granted to 'acme'. The
        // repr makes an empty actor visible as ''.
        std::string reason = "resource " + qo::py::Str(resource) + " is outside the patterns granted to " +
                             qo::py::Repr(actor);
        co_return Denied(r, py::str(reason));
      }
    }
  }
  // Written before the component runs, so "allowed" records the gate's decision and not the
  // success of the operation. With a security manager configured, a failure of this write
  // propagates and stops the call.
  py::object written = co_await Audit(m, event_name, r, "allowed", tenant);
  co_return py::none();
}

// Turns a denied result into exception text: the recorded reason when there is one, else the
// operation's name with " denied", as in "communication denied".
py::object RefusalMessage(py::handle result, py::handle operation) {
  py::object output = qo::py::Attr(result, "output");
  py::object reason = MappingItem(output, "reason");
  if (reason) return Text(reason);
  py::object head = Text(operation);
  py::str tail(" denied");
  return Steal(PyUnicode_Concat(head.ptr(), tail.ptr()));
}

// The gate for calls whose return value is no SwarmResult and so cannot carry a denial. Guard has
// already written the audit entry when the SwarmError is raised, and a return means that the call
// may proceed.
Task<py::object> GuardOrRaise(py::object self, py::object request, py::object operation, py::object tenant,
                              py::object event) {
  py::object refused = co_await Guard(self, request, operation, tenant, event);
  if (!refused.is_none()) RaiseSwarmError(RefusalMessage(refused, operation));
  co_return py::none();
}

Task<py::object> GuardCommunication(py::object self, py::object actor, py::object request_id, py::object verb,
                                    py::object tenant) {
  // An empty actor becomes None here, and Actor turns it into the empty string again for the
  // security checks, so policy rules see None for every unnamed sender.
  py::object organization_id = Truthy(actor) ? actor : py::object(py::none());
  // The request carries no metadata, so neither the message content nor the receivers of a
  // broadcast reach the policy context. Rules can judge the actor, operation, participants and
  // tenant only.
  py::object request = NewRequest(request_id, organization_id, py::none());
  // The lookup comes before the gate: an unknown verb raises KeyError with nothing evaluated and
  // nothing audited.
  py::object event = Steal(PyObject_GetItem(CommunicationEvents().ptr(), verb.ptr()));
  py::object done = co_await GuardOrRaise(self, request, Interned("communication"), tenant, event);
  co_return py::none();
}

Task<py::object> AuditTask(py::object self, py::object event, py::object request, py::object verdict, py::object tenant) {
  Manager& m = qo::py::Self<Manager>(self);
  RequestView r = Read(request);
  // Any object is accepted as verdict and written as its str. The string lives in the coroutine
  // frame, so the pointer passed on is valid while Audit runs.
  std::string text = qo::py::Str(verdict);
  py::object written = co_await Audit(m, event, r, text.c_str(), tenant);
  co_return py::none();
}

// ---- collaboration and distribution ---------------------------------------------------------------

Task<py::object> Collaborate(py::object self, py::object request, py::object tenant) {
  // The cheap refusals come first: wrong request type, missing engine, bad tenant. They raise
  // before the gate and leave no audit entry. Only after the gate does the method build the
  // engine's request, file a session and run the engine.
  CheckRequest(request);
  Manager& m = qo::py::Self<Manager>(self);
  py::object engine = Require(m.collaboration, "collaboration");
  CheckTenant(tenant);
  py::object refused = co_await Guard(self, request, Interned("collaborate"), tenant, py::none());
  if (!refused.is_none()) co_return refused;
  RequestView r = Read(request);
  py::object meta = Metadata(r);
  py::object chosen = MappingItem(meta, "strategy");
  // Metadata "strategy" wins over the manager's default, and the chosen value goes through the
  // strategy type's constructor. This happens before the session is made, so a value the
  // constructor refuses leaves no session behind.
  py::object strategy = Imported(ImportName::kCollaborationStrategyType)(chosen ? chosen : m.default_strategy);
  py::object participants = Truthy(r.participants) ? r.participants : py::object(py::list());
  py::object task;
  // The request's task wins. A metadata "task" entry is used only when the request has none, and
  // with neither the engine gets an empty dict.
  if (!r.task.is_none()) {
    task = qo::py::Attr(r.task, "input_data");
  } else {
    task = MappingItem(meta, "task");
    if (!task) task = py::dict();
  }
  py::object organization_id = Truthy(r.organization_id) ? r.organization_id : py::object(py::str(""));
  // The engine has its own request type, so the fields are copied over one by one. A non-empty
  // metadata mapping is passed as the same object, to the engine's request and to the session
  // record alike.
  py::object collab_request = Imported(ImportName::kSwarmCollaborationRequest)(
      py::arg("request_id") = r.request_id, py::arg("organization_id") = organization_id,
      py::arg("strategy") = strategy, py::arg("participants") = participants, py::arg("task") = task,
      py::arg("metadata") = meta);
  // Stays a null reference when no session manager is configured; the later status updates test
  // for that.
  py::object session;
  py::handle status_enum = Imported(ImportName::kSwarmSessionStatus);
  if (!m.session.is_none()) {
    // The session takes the request id as its own, so it can be looked up by the id the caller
    // chose. It is filed as ACTIVE before the engine starts, which makes a running collaboration
    // visible to `query`.
    session = Imported(ImportName::kSwarmCollaborationSession)(
        py::arg("session_id") = r.request_id, py::arg("status") = status_enum.attr("ACTIVE"),
        py::arg("participants") = participants, py::arg("strategy") = strategy, py::arg("metadata") = meta);
    if (auto* store = qo::mod::swarm::session::AsExactSessionManager(m.session)) {
      qo::mod::swarm::session::CreateSession(*store, session, tenant);
    } else {
      py::object created = co_await Call(m.session, "create", tenant, session);
    }
  }
  py::object result;
  try {
    py::object got = co_await Call(engine, "collaborate", tenant, collab_request);
    result = std::move(got);
  } catch (...) {
    // A run that never answered must not stay active in the session store for good.
    if (session) {
      // A failing status update is cleared so that it cannot take the place of the engine's
      // exception, which the bare rethrow passes on. No await could stand here, as C++ forbids
      // co_await inside a catch handler.
      if (PyObject_SetAttrString(session.ptr(), "status", status_enum.attr("FAILED").ptr()) < 0) PyErr_Clear();
    }
    throw;
  }
  py::object status = qo::py::Attr(result, "status");
  // Only the engine status "failed" gives FAILED; any other status, "partial" for example, ends
  // the session as COMPLETED. The status is set on the record made above, without a further call
  // to the session manager.
  if (session) py::setattr(session, "status", status_enum.attr(qo::py::TextEqual(status, Name("failed")) ? "FAILED" : "COMPLETED"));
  co_return NewResult(r.request_id, status, qo::py::Attr(result, "output"), qo::py::Attr(result, "metadata"));
}

// Picks no organization itself: it fetches the registry's list for the tenant and leaves the
// choice to the distributor. That is why both components are required, although only the
// distributor gives the answer.
Task<py::object> Distribute(py::object self, py::object request, py::object tenant) {
  CheckRequest(request);
  Manager& m = qo::py::Self<Manager>(self);
  py::object distributor = Require(m.distribution, "distribution");
  py::object registry = Require(m.registry, "registry");
  CheckTenant(tenant);
  RequestView r = Read(request);
  // Checked before the gate, so a request without a task raises and leaves no audit entry.
  if (r.task.is_none()) RaiseSwarmError(py::str("distribute requires request.task"));
  py::object refused = co_await Guard(self, request, Interned("distribute"), tenant, py::none());
  if (!refused.is_none()) co_return refused;
  // Read after the gate, so a refused caller costs no registry call. It stands outside the try
  // block: a registry error reaches the caller as it is and is not reported as "failed".
  py::object organizations = co_await Call(registry, "list_organizations", tenant);
  py::object assignment;
  py::object error;
  try {
    py::object got = co_await Call(distributor, "distribute", tenant, r.task, organizations);
    assignment = std::move(got);
  } catch (py::error_already_set& e) {
    // A DistributionError is an expected outcome and becomes a "failed" result with its text. Any
    // other exception is a defect or an outage and goes on to the caller.
    if (!e.matches(Imported(ImportName::kDistributionError))) throw;
    error = Text(e.value());
  }
  // `error` is null unless the handler filled it, and an error with empty text still counts,
  // because the reference is tested and not the string.
  if (error) {
    py::dict output;
    output["error"] = error;
    co_return NewResult(r.request_id, "failed", output);
  }
  py::dict output;
  output["assignment_id"] = qo::py::Attr(assignment, "assignment_id");
  output["organization_id"] = qo::py::Attr(assignment, "organization_id");
  co_return NewResult(r.request_id, "assigned", output);
}

// ---- consensus and conflicts ----------------------------------------------------------------------

py::object BuildVote(py::handle proposal_id, py::handle raw) {
  // Makes the vote as Python's Vote(proposal_id=..., **raw) would, with the same kinds of
  // TypeError. For raw {"voter": "a"} the constructor receives proposal_id and voter; fields it
  // does not accept are left for it to refuse.
  py::handle vote_cls = Imported(ImportName::kSwarmVote);
  // A dict passes at once, and another object passes when it has `keys`, Python's own test for **
  // unpacking.
  if (!PyDict_Check(raw.ptr()) && !qo::py::HasAttr(raw, "keys")) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "Vote() argument after ** must be a mapping, not " +
                                              qo::py::Str(py::type::handle_of(raw).attr("__name__")));
  }
  // A copy, so adding the proposal id does not alter the caller's vote, and the same metadata can
  // be used for another request.
  py::dict kwargs = qo::py::DictCopy(raw);
  // A vote may not name a proposal itself. Refusing the key keeps each ballot on the proposal the
  // gate has judged.
  if (PyDict_Contains(kwargs.ptr(), Name("proposal_id")) == 1) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "Vote() got multiple values for keyword argument 'proposal_id'");
  }
  kwargs[Name("proposal_id")] = proposal_id;
  return Steal(PyObject_Call(vote_cls.ptr(), py::tuple().ptr(), kwargs.ptr()));
}

// Shared by consensus and conflict handling: the status is "failed" and the output holds the
// error's text under "error".
py::object Failed(const RequestView& r, py::object message) {
  py::dict output;
  output["error"] = message;
  return NewResult(r.request_id, "failed", output);
}

// Runs a whole vote in one call: file the proposal, cast the votes one after another, ask for the
// decision. There is no rollback. If the second of three votes is refused, the first stays cast,
// the third is never sent and no decision is asked for.
Task<py::object> ReachConsensus(py::object self, py::object request, py::object tenant) {
  CheckRequest(request);
  Manager& m = qo::py::Self<Manager>(self);
  py::object engine = Require(m.consensus, "consensus");
  CheckTenant(tenant);
  py::object refused = co_await Guard(self, request, Interned("reach_consensus"), tenant, py::none());
  if (!refused.is_none()) co_return refused;
  RequestView r = Read(request);
  py::object meta = Metadata(r);
  py::object chosen = MappingItem(meta, "proposal_id");
  // Must stay in step with ResourceFor, which applies the same fallback; otherwise the pattern
  // check would cover another proposal than the one opened here.
  py::object proposal_id = chosen && Truthy(chosen) ? chosen : r.request_id;
  // The proposal gets the request's whole metadata, "votes" included, because strategies read
  // their parameters from there.
  py::object proposal = Imported(ImportName::kSwarmProposal)(py::arg("proposal_id") = proposal_id,
                                                               py::arg("metadata") = meta);
  // Outside any try block: a ConsensusError from filing the proposal is raised to the caller,
  // while one from voting or deciding becomes a "failed" result.
  py::object opened = co_await Call(engine, "propose", tenant, proposal);
  py::object votes = MappingItem(meta, "votes");
  py::handle consensus_error = Imported(ImportName::kConsensusError);
  py::object error;
  // Without a "votes" entry the loop is skipped and the decision is asked for at once.
  if (votes) {
    py::object items = Steal(PyObject_GetIter(votes.ptr()));
    while (true) {
      PyObject* next = PyIter_Next(items.ptr());
      // PyIter_Next gives null both at the end and on an error. Without the check, a generator
      // that raises halfway would look like a shorter list of votes.
      if (next == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        break;
      }
      py::object raw = py::reinterpret_steal<py::object>(next);
      // Built outside the try block, so a malformed vote raises TypeError instead of giving a
      // "failed" result. Votes before it have already been cast.
      py::object vote = BuildVote(proposal_id, raw);
      try {
        py::object cast = co_await Call(engine, "vote", tenant, vote);
      } catch (py::error_already_set& e) {
        if (!e.matches(consensus_error)) throw;
        error = Text(e.value());
      }
      // Stops at the first refused vote and returns its error.
      if (error) co_return Failed(r, error);
    }
  }
  py::object outcome;
  try {
    py::object got = co_await Call(engine, "get_result", tenant, proposal_id);
    outcome = std::move(got);
  } catch (py::error_already_set& e) {
    if (!e.matches(consensus_error)) throw;
    error = Text(e.value());
  }
  if (error) co_return Failed(r, error);
  py::object reached = qo::py::Attr(outcome, "reached");
  py::dict output;
  output["decision"] = qo::py::Attr(outcome, "decision");
  output["reached"] = reached;
  output["tally"] = qo::py::Attr(outcome, "tally");
  output["total_votes"] = qo::py::Attr(outcome, "total_votes");
  // Not reaching a decision is no error: the output has the same four fields either way, and only
  // the status and the `reached` value differ.
  co_return NewResult(r.request_id, Truthy(reached) ? "reached" : "pending", output);
}

// Passes a conflict id and a strategy name to the resolver and reports its answer. The resolver's
// own error type gives "failed"; an answer that leaves the conflict open gives "pending".
Task<py::object> ResolveConflict(py::object self, py::object request, py::object tenant) {
  CheckRequest(request);
  Manager& m = qo::py::Self<Manager>(self);
  py::object resolver = Require(m.conflict, "conflict");
  CheckTenant(tenant);
  py::object refused = co_await Guard(self, request, Interned("resolve_conflict"), tenant, py::none());
  if (!refused.is_none()) co_return refused;
  RequestView r = Read(request);
  py::object meta = Metadata(r);
  py::object conflict_id = MappingItem(meta, "conflict_id");
  // Checked after the gate, so an allowed request without a conflict id leaves an "allowed" audit
  // entry and then raises SwarmError.
  if (!conflict_id || !Truthy(conflict_id)) RaiseSwarmError(py::str("resolve_conflict requires metadata['conflict_id']"));
  py::object named = MappingItem(meta, "strategy");
  // The name is converted to str, so the resolver and the result's "strategy" field both see text.
  // "priority" is used when the metadata has no "strategy" entry.
  py::object strategy = named ? Text(named) : py::object(py::str("priority"));
  py::object resolution;
  py::object error;
  try {
    static PyObject* const resolve = Name("resolve");
    py::object got = co_await Call(resolver, resolve, tenant, conflict_id, strategy);
    resolution = std::move(got);
  } catch (py::error_already_set& e) {
    if (!e.matches(Imported(ImportName::kConflictResolutionError))) throw;
    error = Text(e.value());
  }
  if (error) co_return Failed(r, error);
  py::object res_meta = qo::py::Attr(resolution, "metadata");
  py::object reached = Truthy(res_meta) ? MappingItem(res_meta, "reached") : py::object();
  // The conflict counts as settled unless the resolution says otherwise: no metadata or no
  // "reached" entry gives "resolved", {"reached": False} gives "pending" and {"reached": True}
  // gives "resolved".
  bool settled = !reached || Truthy(reached);
  py::dict output;
  output["resolution"] = qo::py::Attr(resolution, "resolution");
  output["strategy"] = strategy;
  co_return NewResult(r.request_id, settled ? "resolved" : "pending", output);
}

// ---- registration and query -----------------------------------------------------------------------

Task<py::object> RegisterOrganization(py::object self, py::object descriptor, py::object tenant) {
  // Gates a registration as an act of the organization being registered. For the id "acme" the
  // request id is "register:acme", the actor "acme" and the resource "swarm/organization/acme".
  Manager& m = qo::py::Self<Manager>(self);
  py::object registry = Require(m.registry, "registry");
  CheckTenant(tenant);
  py::object id = qo::py::Attr(descriptor, "organization_id");
  // Only a non-empty str counts as a name. Any other id is passed to the gate as None, so the
  // checks run for the empty actor, while the request id still shows the value given.
  bool named = PyUnicode_Check(id.ptr()) && PyUnicode_GET_LENGTH(id.ptr()) > 0;
  py::dict meta;
  // Puts the claimed capabilities into the policy context, so a rule can judge a registration by
  // them.
  meta["capabilities"] = qo::py::Attr(descriptor, "capabilities");
  py::object request = NewRequest(Concat("register:", id), named ? id : py::object(py::none()), meta);
  py::str rule("register");
  py::object allowed = co_await GuardOrRaise(self, request, rule, tenant, py::none());
  py::object failure;
  try {
    py::object done = co_await Call(registry, "register", tenant, descriptor);
  } catch (py::error_already_set& e) {
    if (!e.matches(Imported(ImportName::kSwarmError))) throw;
    // Kept for later because the audit must be awaited and C++ allows no co_await in a catch
    // handler. Errors outside the SwarmError family pass straight through without a second audit
    // entry.
    failure = e.value();
  }
  if (failure) {
    // The entry follows the "allowed" one for the same call. Its verdict carries the class name of
    // the exception, for example "failed:SwarmError", and the exception itself is then raised
    // again.
    std::string verdict = "failed:" + qo::py::Str(py::type::handle_of(failure).attr("__name__"));
    RequestView r = Read(request);
    py::object written = co_await Audit(m, rule, r, verdict.c_str(), tenant);
    qo::py::ThrowException(failure);
  }
  co_return py::none();
}

Task<py::object> UnregisterOrganization(py::object self, py::object organization_id, py::object tenant) {
  Manager& m = qo::py::Self<Manager>(self);
  py::object registry = Require(m.registry, "registry");
  CheckTenant(tenant);
  // The request carries no metadata, so a policy rule sees the organization and the operation but
  // no capabilities, unlike at registration.
  py::object request = NewRequest(Concat("unregister:", organization_id),
                                  Truthy(organization_id) ? organization_id : py::object(py::none()), py::none());
  py::object allowed = co_await GuardOrRaise(self, request, Interned("unregister"), tenant, py::none());
  py::object done = co_await Call(registry, "unregister", tenant, organization_id);
  co_return py::none();
}

// Needs no component at all: each missing one counts as empty, so a manager with only a registry
// still answers. The parts are fetched one after another with awaits between them, so the counts
// may belong to slightly different moments.
Task<py::object> Query(py::object self, py::object request, py::object tenant) {
  CheckRequest(request);
  Manager& m = qo::py::Self<Manager>(self);
  CheckTenant(tenant);
  py::object refused = co_await Guard(self, request, Interned("query"), tenant, py::none());
  if (!refused.is_none()) co_return refused;
  py::object organizations = py::list();
  if (!m.registry.is_none()) {
    py::object got = co_await Call(m.registry, "list_organizations", tenant);
    organizations = std::move(got);
  }
  py::object sessions = py::list();
  if (!m.session.is_none()) {
    if (auto* store = qo::mod::swarm::session::AsExactSessionManager(m.session)) {
      sessions = qo::mod::swarm::session::ListSessions(*store, py::none(), tenant);
    } else {
      // The None is the status filter and selects sessions of every status, the same as on the
      // direct route above.
      py::object got = co_await Call(m.session, "list_sessions", tenant, py::none());
      sessions = std::move(got);
    }
  }
  py::object conflicts = py::list();
  if (!m.conflict.is_none()) {
    py::object got = co_await Call(m.conflict, "get_conflicts", tenant);
    conflicts = std::move(got);
  }
  py::list ids;
  // Takes the ids out while walking the list, so the result holds plain ids and not the registry's
  // descriptors.
  for (py::handle o : organizations) ids.append(qo::py::Attr(o, "organization_id"));
  py::dict output;
  output["organization_count"] = py::int_(py::len(ids));
  output["organizations"] = ids;
  output["session_count"] = py::int_(py::len(sessions));
  output["conflict_count"] = py::int_(py::len(conflicts));
  co_return NewResult(Read(request).request_id, "success", output);
}

// ---- messaging ------------------------------------------------------------------------------------

// The gated messaging call: the gate's communication entry, then comm.<name>(*args, **kwargs,
// tenant=tenant), its result returned (or dropped).
Task<py::object> Relay(py::object self, py::object communication, py::object actor, py::object request_id,
                       const char* verb, py::object tenant, const char* name, py::tuple args, py::dict kwargs,
                       bool drop) {
  // A null verb means that the call is not gated; Subscribers is the caller that uses this.
  // Otherwise a refusal is raised here, before the component's method is even looked up.
  if (verb != nullptr) {
    py::object allowed = co_await GuardCommunication(self, actor, request_id, py::str(verb), tenant);
  }
  py::object method = qo::py::Attr(communication, Name(name));
  // Written into the dict the caller passed in, so callers must hand over a dict made for this
  // call.
  kwargs["tenant"] = tenant;
  py::object pending = Steal(PyObject_Call(method.ptr(), args.ptr(), kwargs.ptr()));
  py::object result = co_await qo::py::Await(std::move(pending));
  // With `drop` set the component's answer is discarded and the caller gets None.
  co_return drop ? py::object(py::none()) : result;
}

py::object SenderOf(py::handle envelope) { return qo::py::Attr(qo::py::Attr(envelope, "message"), "sender_id"); }

// The messaging wrappers are plain functions, not coroutines: they check the component and tenant,
// put together a request id and return Relay's task. The pointers given to Relay must outlive that
// task, which holds for string literals. For a message from "a" to "b" the gate sees actor "a" and
// the resource "swarm/communication/send:b".
Task<py::object> Send(py::object self, py::object envelope, py::object tenant) {
  py::object comm = Require(qo::py::Self<Manager>(self).communication, "communication");
  CheckTenant(tenant);
  py::object message = qo::py::Attr(envelope, "message");
  return Relay(self, comm, qo::py::Attr(message, "sender_id"), Concat("send:", qo::py::Attr(message, "receiver_id")),
               "send", tenant, "send", py::make_tuple(envelope), py::dict(), false);
}

// Serves broadcast and multicast. `verb` is both the gate's verb and the name of the component's
// method, so it must be a literal that fits both roles.
Task<py::object> Broadcast(py::object self, py::object sender_id, py::object content, py::object receiver_ids,
                           py::object tenant, const char* verb) {
  py::object comm = Require(qo::py::Self<Manager>(self).communication, "communication");
  CheckTenant(tenant);
  py::dict kwargs;
  kwargs["sender_id"] = sender_id;
  kwargs["content"] = content;
  kwargs["receiver_ids"] = receiver_ids;
  // The local string may end with this function, because Concat copies it into a Python string
  // before the task is created. The resource names the sender, not the receivers:
  // "swarm/communication/broadcast:acme".
  std::string prefix = std::string(verb) + ":";
  return Relay(self, comm, sender_id, Concat(prefix.c_str(), sender_id), verb, tenant, verb, py::tuple(), kwargs,
               false);
}

// The topic goes into the request id, so a resource pattern can limit which topics an organization
// may join.
Task<py::object> Subscribe(py::object self, py::object topic, py::object subscriber_id, py::object tenant) {
  py::object comm = Require(qo::py::Self<Manager>(self).communication, "communication");
  CheckTenant(tenant);
  return Relay(self, comm, subscriber_id, Concat("subscribe:", topic), "subscribe", tenant, "subscribe",
               py::make_tuple(topic, subscriber_id), py::dict(), false);
}

// The gate sees the subscription id and not the topic. Whether the subscription belongs to the
// subscriber is for the component to decide, which is why both ids are passed on.
Task<py::object> Unsubscribe(py::object self, py::object subscription_id, py::object subscriber_id, py::object tenant) {
  py::object comm = Require(qo::py::Self<Manager>(self).communication, "communication");
  CheckTenant(tenant);
  return Relay(self, comm, subscriber_id, Concat("unsubscribe:", subscription_id), "unsubscribe", tenant, "unsubscribe",
               py::make_tuple(subscription_id, subscriber_id), py::dict(), true);
}

// Passes no verb, so policy, permissions and audit are skipped. The component and the tenant are
// still checked.
Task<py::object> Subscribers(py::object self, py::object topic, py::object tenant) {
  py::object comm = Require(qo::py::Self<Manager>(self).communication, "communication");
  CheckTenant(tenant);
  return Relay(self, comm, py::none(), py::none(), nullptr, tenant, "subscribers", py::make_tuple(topic), py::dict(),
               false);
}

// Gated on the topic, as subscribing is: "publish:news" and "subscribe:news" are separate
// resources, so reading and writing a topic can be granted apart.
Task<py::object> Publish(py::object self, py::object topic, py::object sender_id, py::object content, py::object tenant) {
  py::object comm = Require(qo::py::Self<Manager>(self).communication, "communication");
  CheckTenant(tenant);
  return Relay(self, comm, sender_id, Concat("publish:", topic), "publish", tenant, "publish",
               py::make_tuple(topic, sender_id, content), py::dict(), false);
}

// The actor is the sender written in the reply envelope, and the resource names the exchange, as
// in "reply:c1".
Task<py::object> Reply(py::object self, py::object envelope, py::object correlation_id, py::object tenant) {
  py::object comm = Require(qo::py::Self<Manager>(self).communication, "communication");
  CheckTenant(tenant);
  return Relay(self, comm, SenderOf(envelope), Concat("reply:", correlation_id), "reply", tenant, "reply",
               py::make_tuple(envelope, correlation_id), py::dict(), false);
}

Task<py::object> AwaitReply(py::object self, py::object correlation_id, py::object requester_id, py::object timeout,
                            py::object tenant) {
  // The timeout is read before anything else and the value read is not used; the caller's own
  // object goes on to the component.
  qo::py::ReadTime(timeout, "timeout", qo::py::kKeptAsGiven);
  py::object comm = Require(qo::py::Self<Manager>(self).communication, "communication");
  CheckTenant(tenant);
  return Relay(self, comm, requester_id, Concat("await_reply:", correlation_id), "await_reply", tenant, "await_reply",
               py::make_tuple(correlation_id, requester_id, timeout), py::dict(), false);
}

// Uses the label "inbox:" in the request id where the verb is "get_messages", so a pattern has to
// match "swarm/communication/inbox:acme", while the audit event is
// "swarm.communication.get_messages".
Task<py::object> GetMessages(py::object self, py::object organization_id, py::object tenant) {
  py::object comm = Require(qo::py::Self<Manager>(self).communication, "communication");
  CheckTenant(tenant);
  return Relay(self, comm, organization_id, Concat("inbox:", organization_id), "get_messages", tenant, "get_messages",
               py::make_tuple(organization_id), py::dict(), false);
}

// Looks at the four working engines only. A manager with just a registry, policy and communication
// reports false, and a configured engine counts without being called.
bool HealthCheck(Manager& m) {
  return !m.collaboration.is_none() || !m.distribution.is_none() || !m.consensus.is_none() || !m.conflict.is_none();
}

// ---- the module's tables --------------------------------------------------------------------------

py::dict Table(std::initializer_list<std::pair<const char*, const char*>> rows) {
  // Rows keep their order in the dict, and a repeated key would keep the value of its last row.
  py::dict out;
  for (const auto& [key, value] : rows) out[py::str(key)] = py::str(value);
  return out;
}

}  // namespace
}  // namespace qo::mod::swarm::manager_impl

namespace qo::modules {

// Fills the Python module when it is loaded: the published tables, resource_for, then the manager
// class with its methods and properties. The tables other than COMMUNICATION_EVENTS are
// descriptions that the gate's code does not read, so a change in Guard, PolicyContext or
// ResourceFor has to be carried over to them by hand.
void BindSwarmManagerImpl(py::module_& m) {
  namespace mi = qo::mod::swarm::manager_impl;
  using mi::Manager;
  using qo::py::DefAsync;
  using qo::py::MakeFast;
  m.doc() = "InMemorySwarmManager: the governed swarm facade, its gate and the gate's tables.";
  // Loads the record module first, since the code below works with its record classes.
  qo::py::ImportModule("quarlo.swarm.types.models");

  // The gate's tables.
  py::dict governed = mi::Table({{"collaborate", "collaborate"},
                                 {"distribute", "distribute"},
                                 {"reach_consensus", "reach_consensus"},
                                 {"resolve_conflict", "resolve_conflict"},
                                 {"query", "query"},
                                 {"register_organization", "register"},
                                 {"unregister_organization", "unregister"}});
  // All messaging verbs share one rule type, so a grant of "communication" covers sending as well
  // as reading an inbox. Telling verbs apart takes resource patterns. Seven named operations and
  // nine verbs make sixteen entries.
  for (const char* verb : mi::kCommunicationVerbs) governed[py::str(verb)] = py::str("communication");
  m.attr("GOVERNED_OPERATIONS") = governed;
  // This is the very dict GuardCommunication looks verbs up in, not a copy, so changing it from
  // Python changes which verbs the gate knows.
  m.attr("COMMUNICATION_EVENTS") = mi::CommunicationEvents();
  m.attr("EVALUATED_RULE_TYPES") = py::frozenset(py::make_tuple("conflict"));
  m.attr("EXEMPT_OPERATIONS") = mi::Table(
      {{"subscribers",
        "a read of who is listening on a topic. Subscribing IS gated, so the set this returns is already the product "
        "of governed writes; gating the read as well would only hide the roster from the operator auditing it"},
       {"health_check",
        "reports whether components are wired at all. It reads no swarm state and returns no organization data, and "
        "an unreachable health check is how a gate misconfiguration becomes undiagnosable"}});
  m.attr("RESOURCE_SHAPES") = mi::Table({{"collaborate", "swarm/session/<request_id>"},
                                         {"distribute", "swarm/task/<task_id>"},
                                         {"reach_consensus", "swarm/proposal/<proposal_id, defaults to request_id>"},
                                         {"resolve_conflict", "swarm/conflict/<conflict_id>"},
                                         {"query", "swarm/registry"},
                                         {"register", "swarm/organization/<organization_id>"},
                                         {"unregister", "swarm/organization/<organization_id>"},
                                         {"communication", "swarm/communication/<verb>:<topic or peer>"}});
  // Describes what PolicyContext builds. The dotted "task." names stand for keys of the nested
  // "task" dict and are not keys of the context itself.
  m.attr("GUARD_CONTEXT_FIELDS") = mi::Table(
      {{"organization_id",
        "the calling organization, or None when the caller named none. Under strict security the unnamed caller is "
        "refused unless the empty principal itself holds a grant"},
       {"operation", "the rule_type being evaluated \xe2\x80\x94 see GOVERNED_OPERATIONS"},
       {"participants", "the collaboration participants, [] for other operations"},
       {"tenant", "the namespace the call addresses, None for the shared default"},
       {"task.task_id", "the distributed task's id (distribute only)"},
       {"task.required_capabilities", "capabilities the distributed task demands (distribute only)"}});
  m.attr("UNGUARDED_COMPONENT_PATHS") = mi::Table(
      {{"conflicts.add_conflict",
        "registers a conflict for later resolution. resolve_conflict IS gated, so a conflict nobody may resolve is "
        "inert state, not an action \xe2\x80\x94 but it is unguarded state growth. Not yet routed through the manager"},
       {"distribution.complete_assignment",
        "releases the load slot the caller's own distribute() took. Refusing it would strand an organization at "
        "max_concurrent forever, which is a worse failure than the ungoverned release. Not yet routed through the "
        "manager"}});

  // Reads the request by attributes and checks nothing, so an object that has the five fields will
  // do. It lets a caller see in advance which name the gate will match.
  qo::py::DefFunction(m, "resource_for",
                      MakeFast("resource_for", [](py::object operation, py::object request) {
                        return mi::ResourceFor(operation, mi::Read(request));
                      }),
                      "operation, request",
                      "The resource name a gated request is matched against: swarm/session/<request_id>, "
                      "swarm/task/<task_id>, swarm/proposal/<proposal_id or request_id>, swarm/conflict/<conflict_id>, "
                      "swarm/registry, swarm/organization/<organization_id>, swarm/communication/<request_id>, or "
                      "swarm/<operation>/<request_id>.");

  // The class lists each of its eleven references for Python's garbage collector. A component may
  // refer back to the manager, and a cycle through a field left out of this list could not be
  // found and freed, so a new field must be added here too.
  py::class_<Manager> cls(
      m, "InMemorySwarmManager",
      "The governed swarm facade. Each operation obtains the component it needs (SwarmError \"<name> component not "
      "configured\" when it was built without it), passes the gate (the policy manager's rules of the operation's "
      "rule type, then the security manager's permission grant for that rule type and, when the caller holds "
      "resource patterns, the request's resource name; one audit entry per decision), and only then calls the "
      "component with the same tenant. The caller is the request's organization_id as given: it is not "
      "authenticated here. Every component is held as the very object given; the manager keeps no swarm state. "
      "The rule types the gate asks the policy manager about are the governed operations': \"collaborate\", "
      "\"distribute\", \"reach_consensus\", \"resolve_conflict\", \"query\", \"register\" "
      "(register_organization), \"unregister\" and \"communication\" (send, broadcast, multicast, publish, "
      "subscribe, unsubscribe, reply, await_reply, get_messages); subscribers and health_check are not gated. "
      "With the service container's swarm, a collaboration's participants are delegated to as organization "
      "agents: each participant id must be the agent_id of an agent registered with the organization manager's "
      "agent registry, or that participant's turn fails.",
      qo::py::GcMembers<Manager, &Manager::registry, &Manager::collaboration, &Manager::distribution,
                        &Manager::consensus, &Manager::conflict, &Manager::session, &Manager::communication,
                        &Manager::policy, &Manager::security, &Manager::events, &Manager::default_strategy>());
  // Looked up once while the module loads, so the strategy type must be importable by then. The
  // value becomes the constructor's default.
  py::object peer_to_peer = py::reinterpret_borrow<py::object>(
      qo::py::Imported(qo::py::ImportName::kCollaborationStrategyType)).attr("PEER_TO_PEER");
  // The braces fill Manager in declaration order, so the parameters must follow the order of its
  // fields. All fields have the same type, and a swapped pair would compile without complaint.
  cls.def(py::init([](py::object registry, py::object collaboration, py::object distribution, py::object consensus,
                      py::object conflict, py::object session, py::object communication, py::object policy,
                      py::object security, py::object events, py::object default_strategy) {
            return Manager{registry, collaboration, distribution, consensus, conflict, session, communication,
                           policy,   security,      events,       default_strategy};
          }),
          py::arg("registry") = py::none(), py::arg("collaboration") = py::none(), py::arg("distribution") = py::none(),
          py::arg("consensus") = py::none(), py::arg("conflict") = py::none(), py::arg("session") = py::none(),
          py::arg("communication") = py::none(), py::arg("policy") = py::none(), py::arg("security") = py::none(),
          py::arg("events") = py::none(), py::arg("default_collaboration_strategy") = peer_to_peer);

  DefAsync(cls, "collaborate", MakeFast("collaborate", &mi::Collaborate), "self, request, *, tenant=None",
           "Runs the request's collaboration through the engine, tracked as an ACTIVE session (when a session "
           "manager is configured) that ends COMPLETED, or FAILED when the run failed or raised. The result carries "
           "the engine's status, output and metadata; a refusal is the gate's denied result. The collaboration's "
           "task is the request task's input_data (metadata \"task\" when the request carries no task), never its "
           "description: with the service container's swarm a participant's agent receives the \"input\" entry as "
           "its text and the other entries as JSON context. A request that is no SwarmRequest (a "
           "CollaborationRequest is the collaboration engine's), or whose task is no Task, raises TypeError before "
           "anything runs.");
  DefAsync(cls, "distribute", MakeFast("distribute", &mi::Distribute), "self, request, *, tenant=None",
           "Hands the request's task to one organization of the registry chosen by the distributor: status "
           "\"assigned\" with the assignment_id and organization_id, \"failed\" with the distributor's error, or the "
           "gate's denied result.");
  DefAsync(cls, "reach_consensus", MakeFast("reach_consensus", &mi::ReachConsensus), "self, request, *, tenant=None",
           "Opens the proposal (metadata \"proposal_id\", default request_id), casts the metadata's \"votes\" in order "
           "and reports the engine's decision: \"reached\" or \"pending\" with decision, reached, tally and "
           "total_votes; \"failed\" with the engine's ConsensusError.");
  DefAsync(cls, "resolve_conflict", MakeFast("resolve_conflict", &mi::ResolveConflict), "self, request, *, tenant=None",
           "Resolves metadata[\"conflict_id\"] with metadata[\"strategy\"] (default \"priority\"): \"resolved\" or "
           "\"pending\" with the resolution and strategy; \"failed\" with the resolver's ConflictResolutionError.");
  DefAsync(cls, "send",
           MakeFast("send", [](py::object self, py::object envelope, py::object tenant) {
             return mi::Send(std::move(self), std::move(envelope), std::move(tenant));
           }),
           "self, envelope, *, tenant=None", "Sends the envelope, gated as its sender towards its receiver.");
  // Broadcast takes the verb as an extra argument, so this lambda and the one for multicast fix it
  // and give Python a callable with the published parameters.
  DefAsync(cls, "broadcast",
           MakeFast("broadcast", [](py::object self, py::object sender, py::object content, py::object receivers,
                                    py::object tenant) {
             return mi::Broadcast(std::move(self), std::move(sender), std::move(content), std::move(receivers),
                                  std::move(tenant), "broadcast");
           }),
           "self, sender_id, content, receiver_ids=None, *, tenant=None",
           "One message per receiver (default: every registered organization but the sender), gated as the sender.");
  DefAsync(cls, "multicast",
           MakeFast("multicast", [](py::object self, py::object sender, py::object content, py::object receivers,
                                    py::object tenant) {
             return mi::Broadcast(std::move(self), std::move(sender), std::move(content), std::move(receivers),
                                  std::move(tenant), "multicast");
           }),
           "self, sender_id, content, receiver_ids, *, tenant=None",
           "One message per listed receiver, gated as the sender.");
  DefAsync(cls, "subscribe", MakeFast("subscribe", &mi::Subscribe), "self, topic, subscriber_id, *, tenant=None",
           "Subscribes the subscriber to the topic, gated as the subscriber on the topic.");
  DefAsync(cls, "unsubscribe", MakeFast("unsubscribe", &mi::Unsubscribe),
           "self, subscription_id, subscriber_id, *, tenant=None",
           "Removes the subscriber's subscription, gated as the subscriber on the subscription.");
  DefAsync(cls, "subscribers", MakeFast("subscribers", &mi::Subscribers), "self, topic, *, tenant=None",
           "The topic's subscriber ids; not gated (see EXEMPT_OPERATIONS).");
  DefAsync(cls, "publish", MakeFast("publish", &mi::Publish), "self, topic, sender_id, content, *, tenant=None",
           "One message per subscriber of the topic, gated as the sender on the topic.");
  DefAsync(cls, "reply", MakeFast("reply", &mi::Reply), "self, envelope, correlation_id, *, tenant=None",
           "Answers the open exchange, gated as the envelope's sender on the exchange.");
  DefAsync(cls, "await_reply", MakeFast("await_reply", &mi::AwaitReply),
           "self, correlation_id, requester_id, timeout=30.0, *, tenant=None",
           "The exchange's reply, waiting at most timeout seconds, gated as the requester on the exchange.");
  DefAsync(cls, "get_messages", MakeFast("get_messages", &mi::GetMessages), "self, organization_id, *, tenant=None",
           "The organization's unexpired messages, gated as the organization on its inbox.");
  DefAsync(cls, "register_organization", MakeFast("register_organization", &mi::RegisterOrganization),
           "self, descriptor, *, tenant=None",
           "Registers the descriptor, gated as the organization itself; a registry error of the SwarmError family "
           "is audited as \"failed:<error class>\" and raised again.");
  DefAsync(cls, "unregister_organization", MakeFast("unregister_organization", &mi::UnregisterOrganization),
           "self, organization_id, *, tenant=None", "Removes the organization, gated as the organization itself.");
  DefAsync(cls, "query", MakeFast("query", &mi::Query), "self, request, *, tenant=None",
           "Status \"success\" with organization_count, organizations, session_count and conflict_count of the "
           "namespace (a missing component counts as empty), or the gate's denied result.");
  // HealthCheck returns a bool and not a Task, so it is bound as a coroutine method whose answer
  // is ready at once.
  qo::py::DefAsyncImmediate(cls, "health_check", MakeFast("health_check", &mi::HealthCheck), "self",
                            "True when at least one of the collaboration engine, task distributor, consensus engine "
                            "and conflict resolver is configured. Not gated.");

  // Public properties hand out the component and raise SwarmError when it is None. Calls made on
  // the returned object go straight to the component and do not pass Guard. The property name and
  // the name in the error can differ: `conflicts` reports "conflict component not configured".
  auto accessor = [&](const char* name, py::object Manager::*member, const char* required, const char* doc) {
    qo::py::DefPlainProperty(cls, name, py::cpp_function([member, required](py::object self) {
                               return mi::Require(qo::py::Self<Manager>(self).*member, required);
                             }),
                             doc);
  };
  accessor("registry", &Manager::registry, "registry", "The organization registry itself.");
  accessor("conflicts", &Manager::conflict, "conflict", "The conflict resolver itself.");
  accessor("communication", &Manager::communication, "communication", "The communication runtime itself.");
  accessor("distribution", &Manager::distribution, "distribution", "The task distributor itself.");
  accessor("policy", &Manager::policy, "policy", "The policy manager itself.");
  accessor("security", &Manager::security, "security", "The security manager itself.");
  // The first argument, self, is not used. The temporary string behind the pointer lives until the
  // return expression is complete, and Require copies the text before that.
  qo::py::DefFunction(cls, "_require",
                      MakeFast("_require", [](py::object, py::object component, py::object name) {
                        return mi::Require(component, qo::py::Str(name).c_str());
                      }),
                      "self, component, name",
                      "The component when it is not None; SwarmError \"<name> component not configured\" otherwise.");
  // Guard needs all five arguments, and the signature text supplies the defaults: with `event`
  // left out it receives None and audits under the operation's name.
  DefAsync(cls, "_guard",
           MakeFast("_guard", [](py::object self, py::object request, py::object operation, py::object tenant,
                                 py::object event) {
             return mi::Guard(std::move(self), std::move(request), std::move(operation), std::move(tenant),
                              std::move(event));
           }),
           "self, request, operation, tenant=None, *, event=None",
           "None when the gate lets the call through, the denied result otherwise; audits the verdict.");
  DefAsync(cls, "_guard_or_raise",
           MakeFast("_guard_or_raise", [](py::object self, py::object request, py::object operation, py::object tenant,
                                          py::object event) {
             return mi::GuardOrRaise(std::move(self), std::move(request), std::move(operation), std::move(tenant),
                                     std::move(event));
           }),
           "self, request, operation, tenant=None, *, event=None",
           "The gate, raising SwarmError with the refusal's reason.");
  DefAsync(cls, "_guard_communication",
           MakeFast("_guard_communication", [](py::object self, py::object actor, py::object request_id,
                                               py::object verb, py::object tenant) {
             return mi::GuardCommunication(std::move(self), std::move(actor), std::move(request_id), std::move(verb),
                                           std::move(tenant));
           }),
           "self, *, actor, request_id, verb, tenant=None",
           "The gate for a messaging verb (KeyError for a verb COMMUNICATION_EVENTS lacks), raising on refusal.");
  DefAsync(cls, "_audit", MakeFast("_audit", &mi::AuditTask), "self, event, request, verdict, tenant=None",
           "Writes one gate audit entry (\"swarm.\" + event) through the security manager, when there is one.");
  // Unlike the public properties, these underscored ones never raise for a missing component: they
  // give None, so they can be used to see how a manager was wired.
  auto field = [&](const char* name, py::object Manager::*member) {
    qo::py::DefPlainProperty(cls, name, py::cpp_function([member](py::object self) {
                               return py::object(qo::py::Self<Manager>(self).*member);
                             }),
                             "The component as given to the constructor.");
  };
  field("_registry", &Manager::registry);
  field("_collaboration", &Manager::collaboration);
  field("_distribution", &Manager::distribution);
  field("_consensus", &Manager::consensus);
  field("_conflict", &Manager::conflict);
  field("_session", &Manager::session);
  field("_communication", &Manager::communication);
  field("_policy", &Manager::policy);
  field("_security", &Manager::security);
  field("_events", &Manager::events);
  field("_default_collaboration_strategy", &Manager::default_strategy);
  // The class above is not derived from SwarmManager in its declaration, so its link to the
  // abstract class is made here, once all its methods are defined.
  qo::py::RegisterImplementation(qo::py::Imported(qo::py::ImportName::kSwarmManager), cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemorySwarmManager", "resource_for"));
}

}  // namespace qo::modules
