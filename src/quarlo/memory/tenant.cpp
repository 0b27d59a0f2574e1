// quarlo.memory.tenant: who asks for a memory operation (TenantContext), whether that caller may
// perform a named operation on one stored record (MemoryAccessPolicy), and the record of one audited
// memory operation (MemoryAuditEvent). The policy reads the record's scope and owning ids and the
// caller's ids and permissions; keeping tenants apart is its callers' work, done before they ask.
#include "bridge/bridge.hpp"

namespace qo::mod::memory::tenant {

namespace py = pybind11;

struct TenantContext {
  py::object tenant_id, user_id, session_id, organization_id, permissions, scope_user;
};

struct MemoryAuditEvent {
  py::object event_id, event_type, timestamp, tenant_id, user_id, session_id, memory_id, memory_type, operation,
      success, error_code, request_id, trace_id, input_hash, output_hash;
};

namespace {

const char* const kReadOps[] = {"read", "get", "navigate", "list", "search"};
const char* const kWriteOps[] = {"store", "update", "delete", "archive", "restore", "feedback"};

// Exact text equality with a C string; false for anything that is not a str.
bool IsText(py::handle v, const char* text) {
  if (!PyUnicode_Check(v.ptr())) return false;
  return PyUnicode_CompareWithASCIIString(v.ptr(), text) == 0 && !PyErr_Occurred();
}

bool Holds(py::handle container, const std::string& text) {
  py::str needle(text);
  int c = PySequence_Contains(container.ptr(), needle.ptr());
  if (c < 0) throw py::error_already_set();
  return c == 1;
}

// The operation's name when it is a str, else "" (an operation in neither set).
std::string OperationName(py::handle op) {
  if (!PyUnicode_Check(op.ptr())) return std::string();
  return qo::py::Str(op);
}

template <size_t N>
bool In(const char* const (&set)[N], const std::string& op) {
  for (const char* s : set) {
    if (op == s) return true;
  }
  return false;
}

// The metadata value under `key`, or null when absent (metadata read as a mapping).
py::object MetaGet(py::handle metadata, const char* key) {
  py::object k = py::str(key);
  if (PyDict_Check(metadata.ptr())) {
    PyObject* v = PyDict_GetItemWithError(metadata.ptr(), k.ptr());
    if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return v == nullptr ? py::object() : py::reinterpret_borrow<py::object>(v);
  }
  int has = PySequence_Contains(metadata.ptr(), k.ptr());
  if (has < 0) throw py::error_already_set();
  if (has == 0) return py::object();
  return metadata[k];
}

bool Check(py::object /*self*/, py::object operation, py::object item, py::object context) {
  if (item.is_none()) return false;
  // A record of another tenant is never granted, whatever the scope and permissions: a caller that
  // forgot its own tenant test cannot reach across tenants through the policy.
  py::object record_tenant = qo::py::AttrOr(item, "tenant", py::none());
  if (!qo::py::Equal(record_tenant, context.attr("tenant_id"))) return false;
  py::object permissions = context.attr("permissions");
  // Read for the test alone: a record holding no metadata dict keeps none (a search checks every hit).
  py::object metadata = qo::py::PeekAttr(item, "metadata");
  py::object scope = MetaGet(metadata, "scope");
  if (!scope) scope = py::str("user");
  if (IsText(scope, "system")) return Holds(permissions, "memory:admin");
  if (IsText(scope, "organization")) {
    py::object org = MetaGet(metadata, "organization_id");
    if (!org || org.is_none()) return false;
    py::object mine = context.attr("organization_id");
    if (mine.is_none()) return false;
    return qo::py::Equal(org, mine);
  }
  if (IsText(scope, "user")) {
    if (qo::py::Equal(item.attr("user_id"), context.attr("user_id"))) return true;
    std::string op = OperationName(operation);
    if (In(kReadOps, op)) return Holds(permissions, "memory:read:shared");
    if (In(kWriteOps, op)) return Holds(permissions, "memory:admin") || Holds(permissions, "memory:" + op);
    return Holds(permissions, "memory:admin");
  }
  if (IsText(scope, "session")) {
    py::object record_session = item.attr("session_id");
    if (record_session.is_none()) return false;
    py::object mine = context.attr("session_id");
    if (mine.is_none()) return false;
    return qo::py::Equal(record_session, mine);
  }
  return false;
}

template <size_t N>
py::object FrozenSet(const char* const (&set)[N]) {
  py::list items;
  for (const char* s : set) items.append(py::str(s));
  return qo::py::Steal(PyFrozenSet_New(items.ptr()));
}

void Bind(py::module_& m) {
  m.doc() = "Tenant context, the memory access policy and the memory audit event.";
  auto no = qo::py::Factory([] { return py::bool_(false); });
  qo::py::Record<TenantContext> ctx(
      m, "TenantContext",
      "Who asks for a memory operation: the tenant, the calling user, session and organization, and the "
      "permission strings held. `scope_user` narrows searches to the user's own records.");
  ctx.field("tenant_id", &TenantContext::tenant_id)
      .field("user_id", &TenantContext::user_id, qo::py::kNone)
      .field("session_id", &TenantContext::session_id, qo::py::kNone)
      .field("organization_id", &TenantContext::organization_id, qo::py::kNone)
      .field("permissions", &TenantContext::permissions, qo::py::kNewList)
      .field("scope_user", &TenantContext::scope_user, no);

  qo::py::Record<MemoryAuditEvent> ev(m, "MemoryAuditEvent", "The record of one audited memory operation.");
  ev.field("event_id", &MemoryAuditEvent::event_id)
      .field("event_type", &MemoryAuditEvent::event_type)
      .field("timestamp", &MemoryAuditEvent::timestamp)
      .field("tenant_id", &MemoryAuditEvent::tenant_id)
      .field("user_id", &MemoryAuditEvent::user_id)
      .field("session_id", &MemoryAuditEvent::session_id)
      .field("memory_id", &MemoryAuditEvent::memory_id)
      .field("memory_type", &MemoryAuditEvent::memory_type)
      .field("operation", &MemoryAuditEvent::operation)
      .field("success", &MemoryAuditEvent::success)
      .field("error_code", &MemoryAuditEvent::error_code)
      .field("request_id", &MemoryAuditEvent::request_id)
      .field("trace_id", &MemoryAuditEvent::trace_id)
      .field("input_hash", &MemoryAuditEvent::input_hash, qo::py::kNone)
      .field("output_hash", &MemoryAuditEvent::output_hash, qo::py::kNone);

  m.attr("_READ_OPERATIONS") = FrozenSet(kReadOps);
  m.attr("_WRITE_OPERATIONS") = FrozenSet(kWriteOps);

  py::object policy = qo::py::MakePlainClass(
      m, "MemoryAccessPolicy", py::make_tuple(py::reinterpret_borrow<py::object>((PyObject*)&PyBaseObject_Type)),
      py::dict(),
      "Decides whether a caller may perform a named operation on one stored memory record, from the record's "
      "scope (metadata \"scope\": system, organization, user (the default) or session) and owning ids, and the "
      "caller's ids and permissions. Callers keep tenants apart before they ask; the policy also refuses every "
      "record whose tenant differs from the context's.");
  qo::py::DefEagerFunction(
      policy, "check", py::cpp_function(&Check), "self, operation, item, context",
      "True when `context` may perform `operation` on `item` (a MemoryRecord or None). System-scoped records "
      "need \"memory:admin\"; organization- and session-scoped ones need the same organization or session id; "
      "user-scoped ones are open to their owner, to readers holding \"memory:read:shared\" and to writers "
      "holding \"memory:<operation>\" or \"memory:admin\". A record whose tenant is not the context's "
      "tenant_id, and anything no rule grants, is refused.");
  qo::py::SetRecordSignature(m.attr("TenantContext"), 1);
  qo::py::SetRecordSignature(m.attr("MemoryAuditEvent"), 13);
  m.attr("__all__") = py::list(py::make_tuple("MemoryAccessPolicy", "MemoryAuditEvent", "TenantContext"));
}

}  // namespace

}  // namespace qo::mod::memory::tenant

namespace qo::modules {
void BindMemoryTenant(pybind11::module_& m) { qo::mod::memory::tenant::Bind(m); }
}  // namespace qo::modules
