// quarlo.runtime.context: RuntimeContext, the state of one request in the pipeline, and the record
// of one recorded stage failure (PipelineError).
#include "bridge/instance.hpp"
#include "quarlo/runtime/state.hpp"

namespace qo::mod::runtime::context {
namespace py = pybind11;
using qo::mod::runtime::Context;

// One recorded stage failure (not the exception of quarlo.runtime.errors).
struct ErrorRecord {
  // The stage as the recorder passed it, not turned into text, so it may be None or any other
  // object.
  py::object stage;
  py::object error_type;
  // Keeps the type the error gave it: a numeric code stays a number, while error_type and message
  // are always text.
  py::object error_code;
  py::object message;
  bool retryable = false;
};

// NewContext and the default of `started_at` both take their time here, so contexts made from C++
// and from Python read the same clock.
py::object UtcNow() { return qo::py::UtcNow(); }

// Makes the dict on first use, because NewContext leaves secret_refs null and it is not one of the
// record's fields. Returns a reference to the member itself, so that register_secret can insert
// through it; code that only looks up, like GetSecret, tests the member for null instead and
// creates nothing.
py::object& SecretRefs(Context& c) {
  if (!c.secret_refs) c.secret_refs = py::dict();
  return c.secret_refs;
}

// A coroutine: `self` and `name` are taken by value so that the frame owns them, and with them the
// Context behind `c`, while it is suspended. The registry is asked before the store, so an
// unregistered name is reported as not found even when no store is set.
qo::py::Task<py::object> GetSecret(py::object self, py::object name) {
  Context& c = qo::mod::runtime::ContextOf(self);
  // The result is a borrowed reference. Null means either "no such key" or "the lookup raised",
  // for example on an unhashable name, and the pending Python error tells the two apart; it has to
  // be tested first, or a real error would be reported as a missing secret.
  PyObject* found = c.secret_refs ? PyDict_GetItemWithError(c.secret_refs.ptr(), name.ptr()) : nullptr;
  if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
  if (found == nullptr) qo::py::ThrowException(qo::mod::runtime::MakeSecretNotFound(name));
  if (!c.secret_store || c.secret_store.is_none()) {
    qo::py::ThrowException(qo::mod::runtime::MakeSecretStoreNotConfigured());
  }
  // Takes a reference of its own, since `found` belongs to the dict: if the name is registered
  // again while this lookup runs, the dict drops the old object and `found` alone would dangle.
  py::object ref = py::reinterpret_borrow<py::object>(found);
  // Held locally for the same reason: set_secret_store may replace the member during the await,
  // and this lookup goes on with the store it started with.
  py::object store = c.secret_store;
  py::object call = ref.attr("resolve")(store);
  // The suspension point. The result is returned and not kept on the context, so the next call
  // asks the store again.
  py::object value = co_await qo::py::Await(std::move(call));
  co_return value;
}

// Looks for the permission itself first and for "*" only in a second pass. Comparison is Python
// equality, so there is no prefix or pattern matching: with ["docs.*"], "docs.read" is refused,
// while ["*"] grants it. A null or None list grants nothing. An error raised by a comparison goes
// on to the caller.
bool HasPermission(const Context& c, py::handle permission) {
  py::handle perms = c.user_permissions;
  if (!perms || perms.is_none()) return false;
  for (py::handle p : perms) {
    if (p.equal(permission)) return true;
  }
  py::str star("*");
  for (py::handle p : perms) {
    if (p.equal(star)) return true;
  }
  return false;
}

// Stops at the first permission that is missing: with ["read"] granted, a request for ["read",
// "write"] fails at "write". An empty request is true without a look at the user's permissions,
// even when those are None.
bool HasPermissionsOf(const Context& c, py::handle permissions) {
  for (py::handle p : permissions) {
    if (!HasPermission(c, p)) return false;
  }
  return true;
}

// Shared by the Python method `record_error` and the C++ RecordError. The append comes last, so if
// reading the code or the text of `error` raises, the list is left as it was.
void RecordErrorOn(Context& c, py::handle stage, py::handle error, bool retryable) {
  ErrorRecord r;
  r.stage = py::reinterpret_borrow<py::object>(stage);
  r.error_type = py::str(qo::py::TypeName(error));
  // An error without `code` and one whose `code` is None both end up as "UNKNOWN".
  py::object code = qo::py::AttrOr(error, "code", py::none());
  r.error_code = code.is_none() ? py::str("UNKNOWN") : code;
  r.message = py::str(error);
  r.retryable = retryable;
  // Covers a context whose `errors` is null or was set to None; an existing list is kept and
  // extended, so earlier failures stay in order.
  if (!c.errors || c.errors.is_none()) c.errors = py::list();
  c.errors.attr("append")(qo::py::NewInstance(std::move(r)));
}

}  // namespace qo::mod::runtime::context

namespace qo::mod::runtime {
namespace runtime_context = qo::mod::runtime::context;

// True for null, None and "". Other types count as non-empty even when Python finds them false,
// such as 0 or an empty list, and so does text made of blanks only.
bool EmptyText(py::handle obj) {
  if (!obj || obj.is_none()) return true;
  return PyUnicode_Check(obj.ptr()) && PyUnicode_GET_LENGTH(obj.ptr()) == 0;
}

// Null means "some other type", which lets RecordError and HasPermissions fall back to calling the
// object's own methods. An instance whose C++ part cannot be reached raises the pending Python
// error instead. The pointer is borrowed and is valid only while `obj` is alive.
Context* ContextOrNull(py::handle obj) {
  if (!qo::py::IsInstance<Context>(obj)) return nullptr;
  Context* c = qo::py::SelfPtr<Context>(obj.ptr());
  if (c == nullptr) throw py::error_already_set();
  return c;
}

// For callers that need the C++ fields and have no fallback: any other type becomes a TypeError
// that names the type and shows the value. The reference lives as long as `obj`.
Context& ContextOf(py::handle obj) {
  Context* c = ContextOrNull(obj);
  if (c == nullptr) {
    // Has to leave the function by throwing, since the return below dereferences `c`.
    qo::py::RaiseBuiltin(PyExc_TypeError,
                         "expected a RuntimeContext, got " + qo::py::TypeName(obj) + " " + qo::py::Repr(obj));
  }
  return *c;
}

// Builds the context directly in C++, past the defaults given in BindRuntimeContext. A
// default-constructed py::object is a null handle and not None, so object fields are filled in by
// hand; a field added to the record with a default needs the same value here. The numeric fields
// keep what Context itself gives them, and secret_refs stays null until SecretRefs makes it.
py::object NewContext(py::object request_id, py::object trace_id) {
  Context c;
  c.request_id = std::move(request_id);
  c.trace_id = std::move(trace_id);
  c.conversation_id = py::none();
  c.session_id = py::none();
  c.user_id = py::none();
  c.user_roles = py::list();
  c.user_permissions = py::list();
  c.user_metadata = py::dict();
  c.current_stage = py::none();
  c.pipeline_id = py::none();
  c.started_at = runtime_context::UtcNow();
  c.capability_type = py::none();
  c.provider_name = py::none();
  c.model_name = py::none();
  c.agent_name = py::none();
  c.extensions = py::dict();
  c.cancellation_token = py::none();
  c.budget = py::none();
  c.errors = py::list();
  c.secret_store = py::none();
  c.request = py::none();
  return qo::py::NewInstance(std::move(c));
}

void RecordError(py::handle context, py::handle stage, py::handle error) {
  if (Context* c = ContextOrNull(context)) {
    runtime_context::RecordErrorOn(*c, stage, error, false);
    return;
  }
  context.attr("record_error")(stage, error);
}

// Like RecordError, works on a Context directly and otherwise asks the object's own method, whose
// answer is taken by truthiness and need not be a bool.
bool HasPermissions(py::handle context, py::handle permissions) {
  if (Context* c = ContextOrNull(context)) return runtime_context::HasPermissionsOf(*c, permissions);
  return qo::py::Truthy(context.attr("has_permissions")(permissions));
}

}  // namespace qo::mod::runtime

namespace qo::modules {

void BindRuntimeContext(py::module_& m) {
  namespace runtime_context = qo::mod::runtime::context;
  using qo::mod::runtime::Context;
  m.doc() = "RuntimeContext: the state of one request as it passes through the request pipeline.";
  // The types the context's fields hold.
  qo::py::ImportModule("quarlo.runtime.budget");
  qo::py::ImportModule("quarlo.runtime.cancellation");
  qo::py::ImportModule("quarlo.runtime.errors");

  // Exposes ErrorRecord under the name PipelineError, the Python class of the objects that
  // RecordErrorOn appends to `errors`.
  qo::py::Record<runtime_context::ErrorRecord>(
      m, "PipelineError",
      "One recorded stage failure: the stage, the error's class name and code (\"UNKNOWN\" when it has none),\n"
      "its text and whether the recorder declared it worth retrying. Not the exception of quarlo.runtime.errors.")
      .field("stage", &runtime_context::ErrorRecord::stage)
      .field("error_type", &runtime_context::ErrorRecord::error_type)
      .field("error_code", &runtime_context::ErrorRecord::error_code)
      .field("message", &runtime_context::ErrorRecord::message)
      .field("retryable", &runtime_context::ErrorRecord::retryable, false);

  qo::py::Record<Context> rec(
      m, "RuntimeContext",
      "The state of one request in the pipeline, handed to every interceptor, hook, strategy and stage,\n"
      "which read and change it in place. Holds the request's identifiers, the user's permissions, the\n"
      "capability chosen, usage figures, the budget and cancellation token, recorded errors and a registry\n"
      "of secret references resolved through a secret store on every use (never shown in its text form).\n"
      "`_request` is the Request the pipeline attached (None until then): a capability reads what\n"
      "Engine.run was given as `context._request.data`.");
  using qo::py::kNewDict;
  using qo::py::kNewList;
  using qo::py::kNone;
  // Only request_id and trace_id lack a default, so they must be given when a context is made. The
  // other defaults mirror the values set in NewContext and have to change together with them.
  rec.field("request_id", &Context::request_id)
      .field("trace_id", &Context::trace_id)
      .field("conversation_id", &Context::conversation_id, kNone)
      .field("session_id", &Context::session_id, kNone)
      .field("user_id", &Context::user_id, kNone)
      .field("user_roles", &Context::user_roles, kNewList)
      .field("user_permissions", &Context::user_permissions, kNewList,
             "Granted permissions; \"*\" grants every permission.")
      .field("user_metadata", &Context::user_metadata, kNewDict)
      .field("current_stage", &Context::current_stage, kNone)
      .field("stage_index", &Context::stage_index, 0LL)
      .field("pipeline_id", &Context::pipeline_id, kNone)
      .field("started_at", &Context::started_at, qo::py::UnshownFactory([] { return runtime_context::UtcNow(); }))
      .field("capability_type", &Context::capability_type, kNone)
      .field("provider_name", &Context::provider_name, kNone)
      .field("model_name", &Context::model_name, kNone)
      .field("agent_name", &Context::agent_name, kNone)
      .field("tokens_input", &Context::tokens_input, 0LL)
      .field("tokens_output", &Context::tokens_output, 0LL)
      .field("total_cost", &Context::total_cost, 0.0)
      .field("latency_ms", &Context::latency_ms, 0.0)
      .field("extensions", &Context::extensions, kNewDict)
      .field("cancellation_token", &Context::cancellation_token, kNone)
      .field("budget", &Context::budget, kNone)
      .field("errors", &Context::errors, kNewList)
      .field("retry_count", &Context::retry_count, 0LL);
  // The members below are added to the class itself and not as record fields, which keeps the
  // registry, the store and `_request` out of the field list above.
  py::class_<Context>& cls = rec.cls();

  // Hands out the live dict, creating it if needed, so an entry put in through this property is
  // found by get_secret too.
  cls.def_property_readonly(
      "_secret_refs", [](Context& c) { return runtime_context::SecretRefs(c); }, "The secret registry: lookup name to SecretRef.");
  // A context built from Python has no store until one is set, so the null handle is turned into
  // None here; `_request` does the same.
  cls.def_property_readonly(
      "_secret_store", [](Context& c) -> py::object { return c.secret_store ? c.secret_store : py::none(); },
      "The store registered secrets resolve through, or None.");
  cls.def_property(
      "_request", [](Context& c) -> py::object { return c.request ? c.request : py::none(); },
      [](Context& c, py::object request) { c.request = std::move(request); },
      "The request being run, attached by the pipeline (None until then).");
  // `ref` is not checked at this point: an object without a `resolve` method is accepted and fails
  // only when get_secret calls it.
  cls.def(
      "register_secret", [](Context& c, py::object name, py::object ref) { runtime_context::SecretRefs(c)[name] = ref; },
      py::arg("name"), py::arg("ref"), "Registers `ref` under the lookup `name`, replacing any earlier one.");
  // Passing None takes the store away again, since GetSecret treats None and null alike.
  cls.def(
      "set_secret_store", [](Context& c, py::object store) { c.secret_store = std::move(store); }, py::arg("store"),
      "Sets the store registered secrets resolve through.");
  qo::py::DefAsync(cls, "get_secret", &runtime_context::GetSecret, "self, name: str",
                   "The value of the secret registered under `name`, asked of the store on every call.\n"
                   "SecretNotFoundError when nothing is registered under `name`, SecretStoreNotConfiguredError\n"
                   "when no store is set.");
  cls.def(
      "record_error",
      [](Context& c, py::object stage, py::object error, bool retryable) {
        runtime_context::RecordErrorOn(c, stage, error, retryable);
      },
      py::arg("stage"), py::arg("error"), py::arg("retryable") = false,
      "Appends a PipelineError record of `error` for `stage` to `errors`.");
  cls.def(
      "has_permission", [](const Context& c, py::object permission) { return runtime_context::HasPermission(c, permission); },
      py::arg("permission"), "True when `permission` or \"*\" is among `user_permissions` (exact match).");
  cls.def(
      "has_permissions",
      [](const Context& c, py::object permissions) { return runtime_context::HasPermissionsOf(c, permissions); },
      py::arg("permissions"), "True when every listed permission is granted (True for an empty list).");
  qo::py::DefPositionalSignature(cls, "register_secret", "self, name, ref");
  qo::py::DefPositionalSignature(cls, "set_secret_store", "self, store");
  qo::py::DefPositionalSignature(cls, "record_error", "self, stage, error, retryable=False");
  qo::py::DefPositionalSignature(cls, "has_permission", "self, permission");
  qo::py::DefPositionalSignature(cls, "has_permissions", "self, permissions");
  m.attr("__all__") = py::list(py::make_tuple("RuntimeContext", "PipelineError"));
}

}  // namespace qo::modules
