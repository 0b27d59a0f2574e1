// quarlo.memory.policy: MemoryPolicy, the read-side limit of one memory search (types, age, result
// cap, tenant, admitted tenants, user), with its queries and field-by-field merge.
#include "bridge/bridge.hpp"

#include <climits>
#include "quarlo/time_checks.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/names.hpp"

namespace qo::mod::memory::policy {

namespace py = pybind11;

// Holds each limit as a plain Python object, and the functions below read them through the struct
// behind `self`. The queries consult just the two type lists, top_k and allowed_tenants; the other
// fields are carried for the caller and combined by Merge. Merge changes neither input: it calls
// the Python class again, so a merged policy passes the same after-init checks as one built by
// hand. Bind registers the fields first, then those checks, then the methods. The empty value
// differs by field: an empty allowed_types admits every type, while an empty allowed_tenants
// admits no tenant.
struct MemoryPolicy {
  py::object allowed_types, excluded_types, max_age, top_k, tenant, allowed_tenants, permissions, exclude_pii,
      custom_filters, user;
};

namespace {

// PySequence_Contains gives 1, 0, or -1 with a Python error set. The -1 is thrown on, so an item
// whose comparison fails is not taken for an absent one.
bool Holds(py::handle seq, py::handle item) {
  int c = PySequence_Contains(seq.ptr(), item.ptr());
  if (c < 0) throw py::error_already_set();
  return c == 1;
}

// Exclusion is tested first, so a type named in both lists is refused. Both lists are tested for
// truth, so None and an empty list alike restrict nothing.
bool IsTypeAllowed(py::object self, py::object memory_type) {
  MemoryPolicy& p = qo::py::Self<MemoryPolicy>(self);
  if (qo::py::Truthy(p.excluded_types) && Holds(p.excluded_types, memory_type)) return false;
  if (qo::py::Truthy(p.allowed_types) && !Holds(p.allowed_types, memory_type)) return false;
  return true;
}

bool IsTenantAllowed(py::object self, py::object tenant) {
  MemoryPolicy& p = qo::py::Self<MemoryPolicy>(self);
  // A test for None, not for truth: an empty list must go on to Holds, which finds nothing in it
  // and so refuses every tenant.
  if (p.allowed_tenants.is_none()) return true;
  return Holds(p.allowed_tenants, tenant);
}

py::object GetTopK(py::object self, py::object plan_top_k) {
  // Placed before the None test so that the plan's count is checked even when it is returned
  // unchanged.
  qo::py::CheckCount(plan_top_k, "plan_top_k", LLONG_MIN);
  MemoryPolicy& p = qo::py::Self<MemoryPolicy>(self);
  if (p.top_k.is_none()) return plan_top_k;
  // min(top_k, plan_top_k): the first of two equal values.
  int less = PyObject_RichCompareBool(plan_top_k.ptr(), p.top_k.ptr(), Py_LT);
  if (less < 0) throw py::error_already_set();
  // With top_k 5, a plan of 3 gives 3 and a plan of 10 gives 5.
  return less == 1 ? plan_top_k : p.top_k;
}

py::object Merge(py::object self, py::object other) {
  MemoryPolicy& a = qo::py::Self<MemoryPolicy>(self);
  MemoryPolicy& b = qo::py::Self<MemoryPolicy>(other);
  // A falsy value on the other side counts as unset: 0 or an empty list there leaves this policy's
  // value, so a merge cannot clear a field. A set value replaces rather than tightens: top_k 5
  // merged with 50 gives 50.
  auto pick = [](const py::object& mine, const py::object& theirs) { return qo::py::Truthy(theirs) ? theirs : mine; };
  py::dict filters;
  // Updating a new dict leaves both policies' filters untouched. The order decides clashes: {"k":
  // 1} here and {"k": 2} in other give {"k": 2}.
  filters.attr("update")(a.custom_filters);
  filters.attr("update")(b.custom_filters);
  bool pii = qo::py::Truthy(a.exclude_pii) || qo::py::Truthy(b.exclude_pii);
  // Admitted tenants only ever narrow: where this policy admits a set of tenants, the other
  // policy's list keeps only those of them this policy admits, so a merge never opens a tenant
  // that this policy shuts out.
  py::object tenants = a.allowed_tenants;
  if (qo::py::Truthy(b.allowed_tenants)) {
    if (a.allowed_tenants.is_none()) {
      // None admits every tenant, so the other list is already the narrower of the two.
      tenants = b.allowed_tenants;
    } else {
      // Keeps the order and duplicates of other's list: ["x", "y"] here and ["y", "z"] there give
      // ["y"]. With no tenant in common the result is an empty list, not None, and so admits
      // nobody.
      py::list narrowed;
      // Each test reads this policy's whole list: two long lists let threads waiting for the GIL in.
      qo::py::GilTurns turns;
      // The Python iterator holds references to the list and to the current item, so `t` stays
      // valid if another thread edits the list during a turn.
      for (py::handle t : b.allowed_tenants) {
        turns.Step();
        if (Holds(a.allowed_tenants, t)) narrowed.append(t);
      }
      tenants = narrowed;
    }
  }
  // The arguments are positional and must follow the field order set in Bind. The class is looked
  // up by import, not taken from `self`, so the result's type does not depend on a subclass. A
  // user that is falsy but not None still replaces this policy's.
  return qo::py::Imported(qo::py::ImportName::kMemoryPolicy)(pick(a.allowed_types, b.allowed_types), pick(a.excluded_types, b.excluded_types),
                             pick(a.max_age, b.max_age), pick(a.top_k, b.top_k), pick(a.tenant, b.tenant),
                             tenants, pick(a.permissions, b.permissions),
                             py::bool_(pii), filters, b.user.is_none() ? a.user : b.user);
}

void Bind(py::module_& m) {
  m.doc() = "The memory policy: the read-side limits of one memory search.";
  qo::py::Record<MemoryPolicy> rec(m, "MemoryPolicy",
                                   "Which types, how old, how many, which tenant and user a search may read.");
  // This order is also the constructor's positional order, on which Merge relies.
  rec.field("allowed_types", &MemoryPolicy::allowed_types, qo::py::kNewList)
      .field("excluded_types", &MemoryPolicy::excluded_types, qo::py::kNewList)
      .field("max_age", &MemoryPolicy::max_age, qo::py::kNone)
      .field("top_k", &MemoryPolicy::top_k, qo::py::kNone)
      .field("tenant", &MemoryPolicy::tenant, qo::py::kNone)
      .field("allowed_tenants", &MemoryPolicy::allowed_tenants, qo::py::kNone)
      .field("permissions", &MemoryPolicy::permissions, qo::py::kNewList)
      .field("exclude_pii", &MemoryPolicy::exclude_pii, qo::py::Factory([] { return py::bool_(false); }))
      .field("custom_filters", &MemoryPolicy::custom_filters, qo::py::kNewDict)
      .field("user", &MemoryPolicy::user, qo::py::kNone);
  // max_age bounds a search by days as within_days does: NaN bounds nothing and is refused.
  qo::mod::time_checks::CheckTimesAfterInit<MemoryPolicy>(
      m, "MemoryPolicy", [](const MemoryPolicy& p) {
        // Both calls are made for their errors alone: the results are dropped and the fields stay
        // as given.
        qo::py::ReadTime(p.max_age, "MemoryPolicy max_age", qo::py::kKeptAsGiven);
        qo::py::CheckCount(p.top_k, "MemoryPolicy top_k", qo::py::kNoFloor, qo::py::kKeptAsGiven);
      });
  py::object cls = m.attr("MemoryPolicy");
  qo::py::DefEagerFunction(cls, "is_type_allowed", py::cpp_function(&IsTypeAllowed), "self, memory_type",
                       "False when `memory_type` is excluded, or when allowed_types is non-empty and lacks it.");
  qo::py::DefEagerFunction(cls, "is_tenant_allowed", py::cpp_function(&IsTenantAllowed), "self, tenant",
                       "True when allowed_tenants is None or holds `tenant` (an empty list admits none).");
  qo::py::DefEagerFunction(cls, "get_top_k", py::cpp_function(&GetTopK), "self, plan_top_k",
                       "`plan_top_k` when top_k is None, else the smaller of the two.");
  qo::py::DefEagerFunction(cls, "merge", py::cpp_function(&Merge), "self, other",
                       "A new policy, field by field: `other`'s value where it is set (truthy; for user: not "
                       "None), else this policy's; exclude_pii when either is; custom_filters joined, other "
                       "winning. allowed_tenants only narrows: other's tenants that this policy also admits. Long "
                       "tenant lists let other threads run every few tenants, as a Python loop would: other's list is "
                       "read as iterating it reads it.");
  qo::py::DefEagerClassMethod(
      cls, "default", py::cpp_function([](py::object klass) { return klass(); }), "cls",
      "A policy with every field at its default: no restriction.");
  qo::py::DefEagerClassMethod(
      cls, "for_tenant",
      py::cpp_function([](py::object klass, py::object tenant_id, py::object user) {
        // A new list for each call, so no two policies share one. A tenant_id of None gives
        // [None], which admits None alone, whereas a bare None would admit everyone.
        py::list tenants;
        tenants.append(tenant_id);
        return klass(py::arg("tenant") = tenant_id, py::arg("allowed_tenants") = tenants, py::arg("user") = user);
      }),
      "cls, tenant_id, user=None", "A policy confined to `tenant_id` (and `user`, when given).");
  qo::py::SetRecordSignature(m.attr("MemoryPolicy"), 0);
  m.attr("__all__") = py::list(py::make_tuple("MemoryPolicy"));
}

}  // namespace

}  // namespace qo::mod::memory::policy

namespace qo::modules {
void BindMemoryPolicy(pybind11::module_& m) { qo::mod::memory::policy::Bind(m); }
}  // namespace qo::modules
