// quarlo.swarm.security.in_memory: InMemorySecurityManager, the swarm's permission grants, resource
// patterns and strict switch per tenant namespace, and the bounded per-namespace audit log every
// decision is written to.
#include "quarlo/swarm/security/in_memory.hpp"

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/await_method.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/object_keys.hpp"
#include "lib/swarm/namespace_log.hpp"
#include "lib/swarm/resource_pattern.hpp"
#include "quarlo/core/tenancy.hpp"
#include "quarlo/swarm/buckets.hpp"
#include "quarlo/swarm/security/types.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::swarm::security {
namespace {

// Decides permission and resource questions per organization and tenant namespace, and writes each
// decision to a bounded log before the caller gets the answer. Grants live in two nested dicts; an
// organization without an entry in the one asked about falls back to the strict switch. Python
// calls go through the Decision coroutine, which honours an overridden audit_log, while C++
// callers holding an exact instance use CheckPermission and ValidateAccess directly. Both paths
// share the same deciding functions and end in an audit write. Entries later reads the log back as
// copies.
constexpr const char* kLogger = "quarlo.swarm.security.in_memory";

// Namespace keys are exact str objects (a str subclass is copied to one): hashing and comparing them
// never calls Python code.
struct StrHash {
  // PyObject_Hash returns -1 only on error, which an exact str does not produce, so the result is
  // used without a check.
  std::size_t operator()(const py::object& s) const { return static_cast<std::size_t>(PyObject_Hash(s.ptr())); }
};
struct StrEq {
  bool operator()(const py::object& a, const py::object& b) const {
    // Identity settles the common case without reading text; two separate str objects with equal
    // text still compare as 0 and so name the same log.
    return a.ptr() == b.ptr() || PyUnicode_Compare(a.ptr(), b.ptr()) == 0;
  }
};

// One filed entry: the four values as given (details not copied).
struct Item {
  // Since details is held by reference, a change the caller makes to its dict after the audit call
  // shows up in entries read later; the copy is taken in Snapshot, at read time.
  py::object event_type, actor, target, details;
};

using Log = qo::swarm::NamespaceLog<py::object, Item, StrHash, StrEq>;

// The resolved namespace as an exact str.
py::object Namespace(py::handle tenant) {
  // Converting to an exact str is what lets StrHash and StrEq work without running Python code.
  // Whatever touches the log by namespace has to build its key here.
  return qo::py::ExactText(qo::mod::core::tenancy::ResolveTenant(tenant));
}

// A cap given as an int, or None / 0 (off). Anything else is refused where it is given.
std::int64_t CapValue(py::handle cap, const char* name) {
  // None or 0: no cap; a negative cap holds nothing.
  const std::optional<long long> v = qo::py::ReadCount(cap, name, LLONG_MIN, true);
  // An absent count and a count of 0 both end up as 0, so the log has a single value meaning that
  // the cap is off.
  if (!v) return 0;
  return *v < 0 ? -1 : static_cast<std::int64_t>(*v);
}

}  // namespace

struct SecurityStore {
  py::object strict, max_audit_entries, max_namespaces;
  py::dict permissions;  // namespace -> {organization id -> set of permissions}
  py::dict resources;    // namespace -> {organization id -> list of patterns}
  Log log;

  // The log's initializer reads the two cap members, not the parameters, which have been moved
  // from by then. Members are initialized in declaration order, so log must stay declared after
  // the caps. A cap that CapValue refuses makes the whole construction fail.
  SecurityStore(py::object strict_, py::object max_entries, py::object max_ns)
      : strict(std::move(strict_)),
        max_audit_entries(std::move(max_entries)),
        max_namespaces(std::move(max_ns)),
        log(CapValue(max_audit_entries, "max_audit_entries"), CapValue(max_namespaces, "max_namespaces")) {}

  // Reports each Python reference the store holds to the cyclic collector, including those inside
  // the log. A new object member has to be added both here and in Clear. The null tests matter
  // because Clear leaves the members empty.
  int Traverse(visitproc visit, void* arg) const {
    for (const py::object* o : {&strict, &max_audit_entries, &max_namespaces}) {
      if (*o) Py_VISIT(o->ptr());
    }
    if (permissions) Py_VISIT(permissions.ptr());
    if (resources) Py_VISIT(resources.ptr());
    // The callback cannot break off ForEachHeld, so the first nonzero result is kept in rc and the
    // remaining visits are skipped.
    int rc = 0;
    auto one = [&](const py::object& o) {
      if (rc == 0 && o) rc = visit(o.ptr(), arg);
    };
    log.ForEachHeld([&](const auto& held) {
      // ForEachHeld hands over both entries and bare objects; an Item is unpacked into its four
      // references, and anything else is visited as one object.
      if constexpr (std::is_same_v<std::decay_t<decltype(held)>, Item>) {
        one(held.event_type);
        one(held.actor);
        one(held.target);
        one(held.details);
      } else {
        one(held);
      }
    });
    return rc;
  }
  // Each member is moved out before its references are released. Releasing can run Python
  // finalizers that reach this store again, and they must find it already emptied instead of half
  // destroyed. The old log lives in drop until the function returns.
  void Clear() {
    Log drop = std::move(log);
    log.Clear();
    py::object(std::move(strict));
    py::object(std::move(max_audit_entries));
    py::object(std::move(max_namespaces));
    py::object(std::move(permissions));
    py::object(std::move(resources));
  }
};

namespace {

py::object ReadMap(py::dict& store, py::handle tenant) {
  return qo::mod::swarm::ReadDictBucket(store, tenant);
}

// Opens the namespace's map on first use. No cap is applied here: max_namespaces limits the audit
// logs, not the namespaces that hold grants.
py::object WriteMap(py::dict& store, py::handle tenant) {
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  return qo::py::DictItemOrAdd(store, ns, [] { return py::dict(); });
}

// The switch is kept as the object given and its truth is tested at each decision that needs it,
// so a value whose truth test raises makes that decision raise.
bool Strict(const SecurityStore& s) { return qo::py::Truthy(s.strict); }

// The first grant changes how an organization is judged. With strict mode off and no entry, every
// permission is allowed; once "read" is granted, "write" is refused, because DecidePermission then
// looks only at the set. Granting the same permission twice leaves one element.
void Grant(SecurityStore& s, py::object organization_id, py::object permission, py::object tenant) {
  py::object grants = WriteMap(s.permissions, tenant);
  py::object held = qo::py::DictItemOrAdd(grants, organization_id, [] { return qo::py::Steal(PySet_New(nullptr)); });
  if (PySet_Add(held.ptr(), permission.ptr()) < 0) throw py::error_already_set();
}

// Patterns are not checked for type here; a value that is not a str is stored and raises only when
// DecideAccess reaches it.
void GrantResource(SecurityStore& s, py::object organization_id, py::object pattern, py::object tenant) {
  py::object patterns = WriteMap(s.resources, tenant);
  py::object held = qo::py::DictItemOrAdd(patterns, organization_id, [] { return py::list(); });
  if (PyList_Append(held.ptr(), pattern.ptr()) < 0) throw py::error_already_set();
}

py::list ResourcePatterns(SecurityStore& s, py::object organization_id, py::object tenant) {
  py::object held = qo::py::DictItem(ReadMap(s.resources, tenant), organization_id);
  if (!held) return py::list();
  // A copy is returned so that a caller editing the list does not change what is granted.
  return py::reinterpret_borrow<py::list>(qo::py::Steal(PySequence_List(held.ptr())));
}

// Pure decision without an audit entry; callers write that themselves. The strict switch counts
// only when the organization has no entry in this namespace, and grants in another namespace do
// not help.
bool DecidePermission(SecurityStore& s, py::handle organization_id, py::handle permission, py::handle tenant) {
  py::object held = qo::py::DictItem(ReadMap(s.permissions, tenant), organization_id);
  if (!held) return !Strict(s);
  int in = PySequence_Contains(held.ptr(), permission.ptr());
  if (in < 0) throw py::error_already_set();
  return in == 1;
}

bool DecideAccess(SecurityStore& s, py::handle organization_id, py::handle resource, py::handle tenant) {
  py::object held = qo::py::DictItem(ReadMap(s.resources, tenant), organization_id);
  // The fallback comes before the type check, so a resource that is not a str raises only for an
  // organization that has an entry.
  if (!held) return !Strict(s);
  if (!PyUnicode_Check(resource.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "resource must be str, not " + qo::py::Str(py::type::handle_of(resource).attr("__name__")));
  }
  // The view may point into spill_r, so the string has to live as long as wanted is used, which is
  // until the function returns.
  std::string spill_r;
  const std::string_view wanted = qo::py::Utf8View(resource, spill_r);
  // The granted list is walked in place when it is a list: matching runs no Python code, so it
  // cannot change meanwhile. Anything else is read through a list copy.
  py::object patterns = PyList_CheckExact(held.ptr()) ? held : qo::py::Steal(PySequence_List(held.ptr()));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(patterns.ptr()); ++i) {  // no Python code runs but the raise
    PyObject* pattern = PyList_GET_ITEM(patterns.ptr(), i);
    // Checked pattern by pattern, so an unusable one raises only if no earlier pattern matched.
    if (!PyUnicode_Check(pattern)) {
      qo::py::RaiseBuiltin(PyExc_TypeError, "resource pattern must be str, not " +
                                                qo::py::Str(py::type::handle_of(pattern).attr("__name__")));
    }
    std::string spill_p;
    if (qo::swarm::PatternMatches(qo::py::Utf8View(pattern, spill_p), wanted)) return true;
  }
  // Once patterns exist, no match means refusal, even with strict mode off.
  return false;
}

// A new dict is needed for each decision because the log keeps the reference; a shared one would
// tie separate entries together.
py::dict Verdict(bool allowed) {
  py::dict details;
  details["allowed"] = py::bool_(allowed);
  return details;
}

// Gives the reader an entry with its own details dict, so that adding or removing keys leaves the
// log as it was. For an exact dict the copy is shallow: nested values are still shared with the
// logged entry.
py::object Snapshot(const Item& item) {
  py::object details = PyDict_CheckExact(item.details.ptr()) ? qo::py::Steal(PyDict_Copy(item.details.ptr()))
                                                              : py::object(qo::py::DictCopy(item.details));
  return qo::py::NewInstance(AuditEntry{item.event_type, item.actor, item.target, details});
}

// The namespace's entries from `offset` on, at most `limit` (negative counts as 0; None: no limit).
py::list Entries(SecurityStore& s, py::handle tenant, py::handle offset, py::handle limit) {
  py::object ns = Namespace(tenant);
  // An offset or limit past any log's length saturates: it reads as "none" or "all" of the entries.
  Py_ssize_t from = std::max<Py_ssize_t>(qo::py::ReadCount(offset, "offset", qo::py::kNoFloor), 0);
  Py_ssize_t count = PY_SSIZE_T_MAX;
  // A limit of -5 becomes 0 and yields an empty list. None leaves count at the largest Py_ssize_t.
  if (!limit.is_none()) count = std::max<Py_ssize_t>(qo::py::ReadCount(limit, "limit", qo::py::kNoFloor), 0);
  py::list out;
  const auto* log = s.log.Find(ns);
  if (log == nullptr) return out;
  Py_ssize_t size = static_cast<Py_ssize_t>(log->size());
  // With offset 2, limit 3 and 10 entries, i takes 2, 3 and 4. The test is written as i - from <
  // count because from + count would overflow when there is no limit.
  for (Py_ssize_t i = from; i < size && i - from < count; ++i) out.append(Snapshot((*log)[static_cast<std::size_t>(i)]));
  return out;
}

// Uses the same key conversion as AuditLog, so the count belongs to the log that writes for this
// tenant go to.
py::int_ RetainedFor(SecurityStore& s, py::handle tenant) { return py::int_(s.log.Retained(Namespace(tenant))); }
py::int_ DroppedFor(SecurityStore& s, py::handle tenant) { return py::int_(s.log.Dropped(Namespace(tenant))); }

py::dict NamespaceCounts(SecurityStore& s) {
  py::dict out;
  for (const auto& ns : s.log.namespaces()) out[ns.key] = py::int_(ns.entries.size());
  return out;
}

// Runs both awaitable checks; permission selects the deciding function and the event name. The
// arguments are taken by value so that they live in the coroutine frame across the await, and
// holding self keeps the reference s valid. If deciding raises, nothing is logged; if auditing
// raises, the caller gets the exception and no verdict.
qo::py::Task<py::object> Decision(py::object self, py::object organization_id, py::object subject, py::object tenant,
                                  bool permission) {
  SecurityStore& s = qo::py::Self<SecurityStore>(self);
  bool allowed = permission ? DecidePermission(s, organization_id, subject, tenant)
                            : DecideAccess(s, organization_id, subject, tenant);
  py::str event(permission ? "check_permission" : "validate_access");
  py::dict details = Verdict(allowed);
  // An unpatched instance writes to the log directly and never suspends here. Otherwise audit_log
  // is looked up on the object and awaited, so that a subclass's own version sees the decision
  // too. Such an override must accept four positional arguments and tenant as a keyword.
  if (qo::py::IsUnpatched<SecurityStore>(self)) {
    AuditLog(s, event, organization_id, subject, details, tenant);
  } else {
    static PyObject* audit_log = qo::py::Name("audit_log");
    py::object method = qo::py::Attr(self, audit_log);
    py::object pending = method(event, organization_id, subject, details, py::arg("tenant") = tenant);
    co_await qo::py::Await(std::move(pending));
  }
  co_return py::bool_(allowed);
}

}  // namespace

// Gives null for any object that is not an unpatched built-in manager. Callers need that test
// before using the direct functions below, because those write to the built-in log and would
// bypass an overridden audit_log.
SecurityStore* AsExactSecurityManager(py::handle obj) {
  return const_cast<SecurityStore*>(qo::py::AsUnpatched<SecurityStore>(obj));
}

// Synchronous counterpart of Decision for permissions, with the same order: decide, record,
// return. An exception from the audit write therefore withholds the answer.
bool CheckPermission(SecurityStore& s, py::handle organization_id, py::handle permission, py::handle tenant) {
  bool allowed = DecidePermission(s, organization_id, permission, tenant);
  static PyObject* event = qo::py::Name("check_permission");
  AuditLog(s, event, organization_id, permission, Verdict(allowed), tenant);
  return allowed;
}

// Does for resources what CheckPermission does for permissions, recording the resource as the
// entry's target.
bool ValidateAccess(SecurityStore& s, py::handle organization_id, py::handle resource, py::handle tenant) {
  bool allowed = DecideAccess(s, organization_id, resource, tenant);
  static PyObject* event = qo::py::Name("validate_access");
  AuditLog(s, event, organization_id, resource, Verdict(allowed), tenant);
  return allowed;
}

// A plain query that writes no audit entry and ignores strict mode.
bool HoldsPatterns(SecurityStore& s, py::handle organization_id, py::handle tenant) {
  py::object held = qo::py::DictItem(ReadMap(s.resources, tenant), organization_id);
  if (!held) return false;
  // An entry whose list has been emptied, for example through _resources, counts as holding no
  // patterns.
  return qo::py::Truthy(held);
}

// Whether the module's logger passes warnings (the check logging itself makes first, without
// building the record's arguments).
bool WarningsOn() {
  static PyObject* is_enabled_for = qo::py::Name("isEnabledFor");
  // The number object is released into a static pointer, so it is built once and kept for the life
  // of the process.
  static PyObject* level = qo::py::Steal(PyLong_FromLong(30)).release().ptr();
  py::object on = qo::py::Steal(PyObject_CallMethodOneArg(qo::py::HostLogger(kLogger).ptr(), is_enabled_for, level));
  // The two bool singletons are recognized by address; only another kind of result from a replaced
  // logger needs a full truth test.
  return on.ptr() == Py_True || (on.ptr() != Py_False && qo::py::Truthy(on));
}

void AuditLog(SecurityStore& s, py::handle event_type, py::handle actor, py::handle target, py::handle details,
              py::handle tenant) {
  // The entry is stored before any warning is considered, so a logger that is disabled or raises
  // does not cost the entry. The log applies its caps during Append and reports what was lost.
  py::object ns = Namespace(tenant);
  Log::WriteReport report = s.log.Append(
      ns, Item{py::reinterpret_borrow<py::object>(event_type), py::reinterpret_borrow<py::object>(actor),
               py::reinterpret_borrow<py::object>(target), py::reinterpret_borrow<py::object>(details)});
  // The usual case: nothing was lost that calls for a warning, so no logging call is made at all.
  if (report.dropped_namespaces.empty() && !report.first_overflow) return;
  if (!WarningsOn()) return;
  // Dropped namespaces are named with the number of entries lost, since their logs can no longer
  // be read; ns itself is the namespace being written to.
  for (const auto& [dropped, lost] : report.dropped_namespaces) {
    qo::py::LogWarning(kLogger,
                       "swarm audit log reached max_namespaces=%d; the whole log for namespace %r (%d entries) was "
                       "dropped to make room and is unrecoverable. Read it more often, or raise max_namespaces in "
                       "the swarm config",
                       s.max_namespaces, dropped, py::int_(lost));
  }
  if (report.first_overflow) {
    qo::py::LogWarning(kLogger,
                       "swarm audit log for namespace %r reached max_audit_entries=%d; the oldest entries are being "
                       "evicted and are unrecoverable. Read them more often, or raise max_audit_entries in the swarm "
                       "config",
                       ns, s.max_audit_entries);
  }
}

}  // namespace qo::mod::swarm::security

namespace qo::modules {

void BindSwarmSecurityInMemory(py::module_& m) {
  namespace sec = qo::mod::swarm::security;
  using sec::SecurityStore;
  using qo::py::DefAsyncImmediate;
  using qo::py::DefFunction;
  using qo::py::MakeFast;
  m.doc() = "InMemorySecurityManager: the swarm's grants, resource patterns, strict switch and audit log.";
  // The types module is loaded before the class is bound, and so before any Snapshot has to build
  // an AuditEntry.
  qo::py::ImportModule("quarlo.swarm.security.types");
  qo::py::BindLoggerOnFirstLookup(m, "quarlo.swarm.security.in_memory");
  py::class_<SecurityStore> cls(
      m, "InMemorySecurityManager",
      "Permission grants and resource patterns per organization and tenant namespace, a strict switch, and a bounded "
      "audit log per namespace. An organization holding grants of the kind asked about is judged by them alone; one "
      "holding none is allowed while strict mode is off and refused while it is on. A pattern ending in \"*\" covers "
      "every resource beginning with the rest of it; any other pattern only the identical text. Every decision is "
      "written to the audit log before it is returned. max_audit_entries (an int > 0) caps the entries kept per "
      "namespace, evicting the oldest; max_namespaces (an int > 0) caps the namespace logs, dropping the least "
      "recently written whole; None, 0 or a negative value leaves a cap off. Losses are counted and announced by a "
      "warning on this module's logger.",
      qo::py::GcType<SecurityStore>());
  cls.def(py::init([](py::object strict, py::object max_audit_entries, py::object max_namespaces) {
            return SecurityStore(strict, max_audit_entries, max_namespaces);
          }),
          py::arg("strict") = false, py::arg("max_audit_entries") = py::none(), py::arg("max_namespaces") = py::none());
  // This method and validate_access take self as a Python object, not as a SecurityStore
  // reference, because Decision has to own it across a suspension and test whether it is
  // unpatched.
  qo::py::DefAsync(cls, "check_permission",
                   MakeFast("check_permission", [](py::object self, py::object org, py::object permission, py::object tenant) {
                     return sec::Decision(std::move(self), std::move(org), std::move(permission), std::move(tenant), true);
                   }),
                   "self, organization_id, permission, *, tenant=None",
                   "Whether the organization holds the permission (exact text), or, holding no permission at all in "
                   "the namespace, whether strict mode is off. The decision is audited first.");
  qo::py::DefAsync(cls, "validate_access",
                   MakeFast("validate_access", [](py::object self, py::object org, py::object resource, py::object tenant) {
                     return sec::Decision(std::move(self), std::move(org), std::move(resource), std::move(tenant), false);
                   }),
                   "self, organization_id, resource, *, tenant=None",
                   "Whether one of the organization's patterns covers the resource, or, holding no pattern in the "
                   "namespace, whether strict mode is off. The decision is audited first.");
  // The built-in version that Decision calls directly for an unpatched instance. Called from
  // Python, it files any event the caller names, so the log can hold more than decisions.
  DefAsyncImmediate(cls, "audit_log",
                    MakeFast("audit_log", [](SecurityStore& s, py::object event_type, py::object actor, py::object target,
                                             py::object details, py::object tenant) {
                      sec::AuditLog(s, event_type, actor, target, details, tenant);
                    }),
                    "self, event_type, actor, target, details, *, tenant=None",
                    "Appends one entry (details kept as given) to the namespace's log, then applies the caps.");
  // The object is stored without conversion, and the change itself is not audited. Organizations
  // that already have an entry of the kind asked about are unaffected, since their decisions do
  // not read the switch.
  cls.def("set_strict", [](SecurityStore& s, py::object strict) { s.strict = strict; }, py::arg("strict"),
          "Sets strict mode for every later decision in every namespace.");
  DefFunction(cls, "grant", MakeFast("grant", &sec::Grant), "self, organization_id, permission, *, tenant=None",
              "Grants the permission to the organization in the namespace.");
  DefFunction(cls, "grant_resource", MakeFast("grant_resource", &sec::GrantResource),
              "self, organization_id, pattern, *, tenant=None",
              "Appends the resource pattern to the organization's patterns in the namespace (duplicates kept).");
  DefFunction(cls, "resource_patterns", MakeFast("resource_patterns", &sec::ResourcePatterns),
              "self, organization_id, *, tenant=None",
              "A new list of the organization's patterns in the namespace, in the order granted.");
  DefFunction(cls, "audit_entries",
              MakeFast("audit_entries", [](SecurityStore& s, py::object offset, py::object limit, py::object tenant) {
                return sec::Entries(s, tenant, offset, limit);
              }),
              "self, offset=0, limit=None, *, tenant=None",
              "Copies of the namespace's entries, oldest first, from offset on and at most limit of them (negative "
              "values count as 0).");
  // Same path as audit_entries with offset 0 and no limit, so it copies the whole log on each
  // call; paging through audit_entries avoids that for a long one.
  DefFunction(cls, "get_audit_log",
              MakeFast("get_audit_log", [](SecurityStore& s, py::object tenant) {
                return sec::Entries(s, tenant, py::int_(0), py::none());
              }),
              "self, *, tenant=None", "Copies of every entry of the namespace's log, oldest first.");
  // A property takes no tenant, so this one passes None; audit_retained_for answers for a given
  // tenant.
  qo::py::DefPlainProperty(cls, "audit_retained",
                           [](py::object self) { return sec::RetainedFor(qo::py::Self<SecurityStore>(self), py::none()); },
                           "Entries the default namespace's log holds (not a total over namespaces).");
  qo::py::DefPlainProperty(cls, "audit_dropped",
                           [](py::object self) { return sec::DroppedFor(qo::py::Self<SecurityStore>(self), py::none()); },
                           "Entries the default namespace has lost (not a total over namespaces).");
  qo::py::DefPlainProperty(
      cls, "audit_namespaces_dropped",
      [](py::object self) { return py::int_(qo::py::Self<SecurityStore>(self).log.namespaces_dropped()); },
      "Whole namespace logs dropped by the namespace cap.");
  DefFunction(cls, "audit_retained_for",
              MakeFast("audit_retained_for", [](SecurityStore& s, py::object t) { return sec::RetainedFor(s, t); }),
              "self, tenant", "Entries the namespace's log holds now (0 without a log).");
  DefFunction(cls, "audit_dropped_for",
              MakeFast("audit_dropped_for", [](SecurityStore& s, py::object t) { return sec::DroppedFor(s, t); }),
              "self, tenant", "Entries the namespace has lost, evicted or dropped with its log.");
  DefFunction(cls, "namespaces", MakeFast("namespaces", &sec::NamespaceCounts), "self",
              "A new map of every namespace that has a log to the number of entries it holds, least recently "
              "written first while the namespace cap is on.");
  // Getters return the stored object itself, so the caps and the switch read back exactly as they
  // were given, before CapValue turned the caps into integers. The member pointer is copied into
  // each getter because prop is gone by the time it runs.
  auto prop = [&](const char* name, py::object SecurityStore::*member, const char* doc) {
    qo::py::DefPlainProperty(cls, name, py::cpp_function([member](py::object self) {
                               return py::object(qo::py::Self<SecurityStore>(self).*member);
                             }),
                             doc);
  };
  prop("_strict", &SecurityStore::strict, "The strict switch as given.");
  prop("_max_audit_entries", &SecurityStore::max_audit_entries, "The per-namespace entry cap as given.");
  prop("_max_namespaces", &SecurityStore::max_namespaces, "The namespace cap as given.");
  // Returns the live dict, as _resources does: editing it changes later decisions at once, without
  // passing through grant.
  qo::py::DefPlainProperty(
      cls, "_permissions", [](py::object self) { return py::object(qo::py::Self<SecurityStore>(self).permissions); },
      "Namespace -> {organization id -> set of permissions}.");
  qo::py::DefPlainProperty(
      cls, "_resources", [](py::object self) { return py::object(qo::py::Self<SecurityStore>(self).resources); },
      "Namespace -> {organization id -> list of patterns}.");
  qo::py::DefPlainProperty(
      cls, "_audit_dropped_by_ns",
      [](py::object self) {
        // Built anew on each read from the log's own counters, so editing the result does not
        // change what audit_dropped_for reports.
        py::dict out;
        qo::py::Self<SecurityStore>(self).log.ForEachDropped(
            [&](const py::object& ns, std::uint64_t lost) { out[ns] = py::int_(lost); });
        return out;
      },
      "A snapshot: namespace -> entries it ever lost.");
  // Reads the same counter as audit_namespaces_dropped, so the two cannot disagree.
  qo::py::DefPlainProperty(
      cls, "_namespaces_dropped",
      [](py::object self) { return py::int_(qo::py::Self<SecurityStore>(self).log.namespaces_dropped()); },
      "Whole namespace logs dropped.");
  qo::py::RegisterImplementation(qo::py::Imported(qo::py::ImportName::kSwarmSecurityManagerInterface), cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemorySecurityManager"));
}

}  // namespace qo::modules
