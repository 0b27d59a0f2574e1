// quarlo.memory.repository: the legacy repository over MemoryEntry records, and
// has_non_tenant_constraint, the test of whether a plan and a policy ask for more than a backend's
// vector search can express. get and delete without a tenant are system operations over every
// tenant (the backend refuses an id held by several tenants).
//
// Concurrency: event loop thread; no mutable state, no locks.
#include "bridge/async.hpp"
#include "bridge/names.hpp"
#include "quarlo/memory/pipeline/steps.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::memory::repository {

namespace py = pybind11;
using qo::py::Task;
namespace steps = qo::mod::memory::pipeline::steps;

// The one piece of state is the backend; each method below fetches it through Of(self), calls it
// once at most and hands its answer on.
struct LegacyRepository {
  py::object backend;
};

namespace {

LegacyRepository& Of(py::handle self) { return qo::py::Self<LegacyRepository>(self); }

// None and falsy values (an empty list, an empty string, 0) alike count as not set. So
// within_days=0 is no time bound, and an empty tenant in a policy counts as no tenant.
bool Set(py::handle value) { return !value.is_none() && qo::py::Truthy(value); }

// Returns at the first restriction found, reading the policy's user, then the plan's types and
// time bounds, then the policy's type lists and maximum age. The user is compared with None
// instead of going through Set, so even an empty user counts as a restriction unless user_pushdown
// is true.
bool HasNonTenantConstraint(py::object plan, py::object policy, bool user_pushdown) {
  if (!py::object(policy.attr("user")).is_none() && !user_pushdown) return true;
  py::object types = plan.attr("types");
  if (Set(types)) {
    // Comparing as sets ignores order and repeats. A plan that names every member of MemoryType
    // equals the full set and restricts nothing, while a list lacking one member makes the answer
    // true.
    py::set given(types);
    py::set all(py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kMemoryType)));
    if (!given.equal(all)) return true;
  }
  py::object temporal = plan.attr("temporal");
  if (Set(temporal.attr("after")) || Set(temporal.attr("before")) || Set(temporal.attr("within_days"))) return true;
  if (Set(policy.attr("allowed_types")) || Set(policy.attr("excluded_types"))) return true;
  return Set(policy.attr("max_age"));
}

// The policy's tenant wins; the plan's filters are read only when the policy has none. With tenant
// "a" in the policy and "b" in the filters the result is "a". The result is None when the filters
// are None or hold no tenant.
py::object TenantFor(py::handle plan, py::handle policy) {
  py::object tenant = policy.attr("tenant");
  if (Set(tenant)) return tenant;
  py::object filters = plan.attr("filters");
  if (filters.is_none()) return py::none();
  return filters.attr("get")("tenant");
}

Task<py::object> Store(py::object self, py::object entry) {
  // The local copy holds its own reference in the coroutine frame, so the backend stays alive
  // while the coroutine is suspended. The other methods do the same.
  py::object backend = Of(self).backend;
  py::object putting = backend.attr("put")(entry);
  // Whatever put answers is dropped; the caller of store gets None.
  co_await qo::py::Await(putting);
  co_return py::none();
}

Task<py::object> Get(py::object self, py::object id) {
  py::object backend = Of(self).backend;
  py::object reading = backend.attr("get")(id);
  py::object entry = co_await qo::py::Await(reading);
  co_return entry;
}

Task<py::object> Delete(py::object self, py::object id) {
  py::object backend = Of(self).backend;
  py::object deleting = backend.attr("delete")(id);
  py::object removed = co_await qo::py::Await(deleting);
  co_return removed;
}

// Narrows the plan's types by the policy, picks the tenant and the age limit, and leaves the
// matching itself to one backend query.
Task<py::object> Find(py::object self, py::object plan, py::object policy) {
  py::object backend = Of(self).backend;
  py::object plan_types = plan.attr("types");
  py::object types = py::none();
  if (Set(plan_types)) {
    py::list allowed;
    // Keeps the plan's order. With types [A, B] and a policy that accepts only B, the query gets
    // [B].
    for (py::handle t : plan_types) {
      if (qo::py::Truthy(policy.attr("is_type_allowed")(t))) allowed.append(t);
    }
    // The policy accepts none of the types the plan names: nothing can match. Passing None here
    // would lift the type restriction altogether.
    if (allowed.empty()) co_return py::list();
    types = allowed;
  }
  py::object temporal = plan.attr("temporal");
  py::object within = temporal.attr("within_days");
  // The plan's own within_days comes first, and the policy's max_age steps in only when that is
  // None or 0. For example, 7 stays 7 whatever max_age says, and None with a max_age of 30 sends
  // 30.
  if (!Set(within)) within = policy.attr("max_age");
  py::object reading = backend.attr("query")(
      py::arg("tenant") = TenantFor(plan, policy), py::arg("types") = types, py::arg("after") = temporal.attr("after"),
      py::arg("before") = temporal.attr("before"), py::arg("within_days") = within);
  py::object found = co_await qo::py::Await(reading);
  co_return found;
}

// None means that no search was made, which a caller can tell apart from an empty list of hits.
// Each early return comes before the backend's search is called.
Task<py::object> SearchSemantic(py::object self, py::object embedding, py::object plan, py::object policy) {
  py::object backend = Of(self).backend;
  // A backend without this attribute is treated as one that has no vector search.
  if (!qo::py::Truthy(qo::py::AttrOr(backend, "supports_vector_search", py::bool_(false)))) co_return py::none();
  py::object search = qo::py::AttrOr(backend, "search", py::none());
  if (search.is_none()) co_return py::none();
  // Only the tenant, a limit and a score threshold are passed to search, so any other restriction
  // would be lost there. Passing false makes a policy with a user count as such a restriction.
  if (HasNonTenantConstraint(plan, policy, false)) co_return py::none();
  py::dict kwargs;
  kwargs["tenant"] = TenantFor(plan, policy);
  py::object fetch_k = plan.attr("fetch_k");
  // fetch_k=50 with top_k=10 gives a limit of 50; fetch_k of None or 0 gives 10. The explicit
  // py::object gives both branches of the conditional one type, as attr() yields an accessor.
  kwargs["limit"] = Set(fetch_k) ? fetch_k : py::object(plan.attr("top_k"));
  py::object min_score = plan.attr("min_score");
  // Tested against None, not with Set, so a threshold of 0.0 is still passed. Without a minimum
  // the argument is left out, and the backend's own default applies.
  if (!min_score.is_none()) kwargs["score_threshold"] = min_score;
  py::object searching = search(embedding, **kwargs);
  py::object hits = co_await qo::py::Await(searching);
  co_return hits;
}

// Unlike Find, this consults no plan or policy: tenant and types go to the query as given, without
// time bounds.
Task<py::object> FindAll(py::object self, py::object tenant, py::object types) {
  py::object backend = Of(self).backend;
  py::object reading = backend.attr("query")(py::arg("tenant") = tenant, py::arg("types") = types);
  py::object found = co_await qo::py::Await(reading);
  co_return found;
}

Task<py::object> Count(py::object self, py::object tenant) {
  py::object backend = Of(self).backend;
  py::object counting = backend.attr("count")(py::arg("tenant") = tenant);
  py::object n = co_await qo::py::Await(counting);
  co_return n;
}

Task<py::object> ClearAll(py::object self, py::object tenant) {
  py::object backend = Of(self).backend;
  py::object clearing = backend.attr("clear")(py::arg("tenant") = tenant);
  py::object n = co_await qo::py::Await(clearing);
  co_return n;
}

void Bind(py::module_& m) {
  m.doc() = "The legacy memory repository over MemoryEntry records, and has_non_tenant_constraint.";
  qo::py::DefEagerFunction(m, "has_non_tenant_constraint", py::cpp_function(&HasNonTenantConstraint),
                       "plan, policy, user_pushdown=False",
                       "True when the plan or the policy restricts more than the tenant (an owner not pushed down, "
                       "a partial type list, time bounds, policy type lists or a maximum age).");
  py::class_<LegacyRepository> cls(
      m, "MemoryRepository",
      "The legacy repository over MemoryEntry records: a thin asynchronous layer over one MemoryBackend. "
      "get and delete pass no tenant (system operations over every tenant).",
      qo::py::GcMembers<LegacyRepository, &LegacyRepository::backend>());
  cls.def(py::init([](py::object backend) {
    LegacyRepository r;
    r.backend = std::move(backend);
    return r;
  }));
  steps::WrapInit(cls, "self, backend");
  cls.def_property_readonly("_backend", [](const LegacyRepository& r) { return r.backend; });
  qo::py::DefAsync(cls, "store", &Store, "self, entry", "Stores the entry through the backend's put.");
  qo::py::DefAsync(cls, "get", &Get, "self, id", "The entry with `id`, or None.");
  qo::py::DefAsync(cls, "delete", &Delete, "self, id", "Removes the entry with `id`; True when one was removed.");
  qo::py::DefAsync(cls, "find", &Find, "self, plan, policy",
                   "The backend's entries for the plan's types the policy allows, its time bounds and the tenant "
                   "of the policy (else of the plan's filters).");
  qo::py::DefAsync(cls, "search_semantic", &SearchSemantic, "self, embedding, plan, policy",
                   "The backend's vector search hits, or None when no semantic search was made.");
  qo::py::DefAsync(cls, "find_all", &FindAll, "self, tenant=None, types=None", "The backend's entries of `tenant`.");
  qo::py::DefAsync(cls, "count", &Count, "self, tenant=None", "The number of entries of `tenant`.");
  qo::py::DefAsync(cls, "clear", &ClearAll, "self, tenant=None", "Removes every entry of `tenant`; how many.");
  // The lambda fixes user_pushdown to false and so takes just the two arguments that the signature
  // text names.
  py::object fn = qo::py::MakeEagerFunction(
      py::cpp_function([](py::object plan, py::object policy) { return HasNonTenantConstraint(plan, policy, false); }),
      "_has_non_tenant_constraint", "MemoryRepository._has_non_tenant_constraint", "quarlo.memory.repository",
      "plan, policy", "has_non_tenant_constraint(plan, policy) without owner push-down.");
  // A plain function stored on a class would receive the instance as its first argument when
  // called through one. The staticmethod wrapper keeps the arguments at plan and policy. The type
  // object is borrowed because it is static and no reference to it is owned here.
  cls.attr("_has_non_tenant_constraint") =
      py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyStaticMethod_Type))(fn);
  m.attr("__all__") = py::make_tuple("MemoryRepository", "has_non_tenant_constraint");
}

}  // namespace

}  // namespace qo::mod::memory::repository

namespace qo::modules {
// Bind sits in an unnamed namespace and has internal linkage; this function is the entry that
// other translation units can link to.
void BindMemoryRepository(pybind11::module_& m) { qo::mod::memory::repository::Bind(m); }
}  // namespace qo::modules
