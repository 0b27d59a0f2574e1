// quarlo.memory.repositories: MemoryReadRepository, the read side over one memory store: the
// plan-and-policy selection (find, find_candidates), the pushed-down similarity search, batch
// reads and the newest-first window.
#include <string>

#include "bridge/bridge.hpp"
#include "quarlo/memory/support.hpp"

namespace qo::mod::memory::repositories {

namespace py = pybind11;

py::object AttrOrNone(py::handle obj, const char* name) {
  PyObject* v = PyObject_GetAttrString(obj.ptr(), name);
  if (v != nullptr) return py::reinterpret_steal<py::object>(v);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  return py::none();
}

bool AcceptsUser(py::handle backend, const char* op) {
  py::object fn = AttrOrNone(backend, op);
  if (fn.is_none()) return false;
  static py::handle signature = qo::py::ImportAttr("inspect", "signature");
  py::object sig;
  try {
    sig = signature(fn);
  } catch (py::error_already_set& e) {
    qo::py::RethrowUnlessOrdinary();
    return false;
  }
  py::object params = sig.attr("parameters");
  if (!params.contains("user")) return false;
  py::object kind = params["user"].attr("kind");
  static py::handle var_kw = qo::py::ImportAttr("inspect", "Parameter.VAR_KEYWORD");
  return !kind.equal(var_kw);
}

bool Truthy(py::handle v) {
  int r = PyObject_IsTrue(v.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// The keyword arguments of the store's query for a plan and a policy (no user).
py::dict Selection(py::handle plan, py::handle policy) {
  py::dict kw;
  kw["tenant"] = policy.attr("tenant");
  py::list types;
  for (py::handle t : plan.attr("types")) {
    if (Truthy(policy.attr("is_type_allowed")(t))) types.append(t);
  }
  kw["types"] = types;
  py::object temporal = plan.attr("temporal");
  py::object after = temporal.is_none() ? py::none() : py::object(temporal.attr("after"));
  py::object before = temporal.is_none() ? py::none() : py::object(temporal.attr("before"));
  py::object within = temporal.is_none() ? py::none() : py::object(temporal.attr("within_days"));
  if (within.is_none() || !Truthy(within)) within = policy.attr("max_age");
  kw["after"] = after;
  kw["before"] = before;
  kw["within_days"] = within;
  return kw;
}

py::list KeepUser(py::object found, py::handle user) {
  py::list out;
  if (found.is_none()) return out;
  for (py::handle r : found) {
    if (user.is_none() || py::object(r.attr("user_id")).equal(user)) out.append(r);
  }
  return out;
}

qo::py::Task<py::object> Find(py::object self, py::object plan, py::object policy) {
  py::object backend = self.attr("_backend");
  py::dict kw = Selection(plan, policy);
  py::object user = AttrOrNone(policy, "user");
  bool push = !user.is_none() && Truthy(self.attr("_query_user"));
  if (push) kw["user"] = user;
  py::object call = backend.attr("query")(**kw);
  py::object found = co_await qo::py::Await(std::move(call));
  co_return KeepUser(std::move(found), user);
}

qo::py::Task<py::object> FindCandidates(py::object self, py::object plan, py::object policy) {
  py::object backend = self.attr("_backend");
  py::object user = AttrOrNone(policy, "user");
  bool user_ok = user.is_none() || Truthy(self.attr("_query_user"));
  py::object qc = AttrOrNone(backend, "query_candidates");
  if (!user_ok || qc.is_none()) {
    py::object inner = self.attr("find")(plan, policy);
    py::object found = co_await qo::py::Await(std::move(inner));
    co_return found;
  }
  py::dict kw = Selection(plan, policy);
  if (!user.is_none()) kw["user"] = user;
  py::object call = qc(**kw);
  py::object found = co_await qo::py::Await(std::move(call));
  co_return found.is_none() ? py::object(py::list()) : py::object(py::list(found));
}

bool HasNonTenantConstraint(py::handle plan, py::handle policy, bool user_pushdown) {
  if (!AttrOrNone(policy, "user").is_none() && !user_pushdown) return true;
  static py::handle type = qo::py::ImportAttr("quarlo.memory.types", "MemoryType");
  py::object types = plan.attr("types");
  if (py::len(types) > 0) {
    py::set given(types);
    py::set all(py::reinterpret_borrow<py::object>(type));
    if (!given.equal(all)) return true;
  }
  py::object temporal = plan.attr("temporal");
  if (!temporal.is_none()) {
    for (const char* f : {"after", "before", "within_days"}) {
      if (!py::object(temporal.attr(f)).is_none()) return true;
    }
  }
  if (py::len(policy.attr("allowed_types")) > 0 || py::len(policy.attr("excluded_types")) > 0) return true;
  py::object max_age = policy.attr("max_age");
  return !max_age.is_none() && Truthy(max_age);
}

qo::py::Task<py::object> SearchSemantic(py::object self, py::object embedding, py::object plan, py::object policy) {
  py::object backend = self.attr("_backend");
  py::object search = AttrOrNone(backend, "search");
  bool vector = Truthy(AttrOrNone(backend, "supports_vector_search"));
  bool search_user = Truthy(self.attr("_search_user"));
  if (!vector || search.is_none() || HasNonTenantConstraint(plan, policy, search_user)) co_return py::none();
  py::dict kw;
  py::object tenant = policy.attr("tenant");
  if (tenant.is_none()) {
    py::object filters = plan.attr("filters");
    tenant = filters.is_none() ? py::none() : py::object(filters.attr("get")("tenant"));
  }
  kw["tenant"] = tenant;
  py::object fetch_k = plan.attr("fetch_k");
  kw["limit"] = (fetch_k.is_none() || !Truthy(fetch_k)) ? py::object(plan.attr("top_k")) : fetch_k;
  py::object min_score = plan.attr("min_score");
  if (!min_score.is_none()) kw["score_threshold"] = min_score;
  py::object user = AttrOrNone(policy, "user");
  if (search_user && !user.is_none()) kw["user"] = user;
  py::object call = search(embedding, **kw);
  py::object found = co_await qo::py::Await(std::move(call));
  co_return found;
}

qo::py::Task<py::object> GetBatch(py::object self, py::object ids, py::object tenant) {
  py::object call = self.attr("_backend").attr("get_batch")(ids);
  py::object found = co_await qo::py::Await(std::move(call));
  if (tenant.is_none()) co_return found;
  py::list out;
  for (py::handle r : found) {
    if (r.is_none()) continue;
    if (py::object(r.attr("tenant")).equal(tenant)) out.append(r);
  }
  co_return out;
}

qo::py::Task<py::object> FindOrderedWindow(py::object self, py::object tenant, py::object fetch_limit,
                                           py::object before, py::object user) {
  static py::handle timestamp = qo::py::ImportAttr("quarlo.memory.scoring", "_timestamp");
  py::object backend = self.attr("_backend");
  if (!before.is_none() && !py::object(before.attr("tzinfo")).is_none()) {
    before = before.attr("astimezone")().attr("replace")(py::arg("tzinfo") = py::none());
  }
  py::dict kw;
  kw["tenant"] = tenant;
  py::object call = backend.attr("query")(**kw);
  py::object found = co_await qo::py::Await(std::move(call));
  py::list rows;
  for (py::handle r : found) {
    if (!user.is_none() && !py::object(r.attr("user_id")).equal(user)) continue;
    py::object t = timestamp(r);
    if (!py::object(t.attr("tzinfo")).is_none()) t = t.attr("astimezone")().attr("replace")(py::arg("tzinfo") = py::none());
    if (!before.is_none() && !(t < before)) continue;
    rows.append(py::make_tuple(t, r));
  }
  // Newest first, stable among equal times.
  static py::handle sorted = qo::py::ImportAttr("builtins", "sorted");
  static py::handle itemgetter = qo::py::ImportAttr("operator", "itemgetter");
  py::list ordered = sorted(rows, py::arg("key") = itemgetter(0), py::arg("reverse") = true);
  py::list out;
  for (py::handle p : ordered) {
    if (!fetch_limit.is_none() && static_cast<py::ssize_t>(py::len(out)) >= py::cast<py::ssize_t>(fetch_limit)) break;
    out.append(py::tuple(py::reinterpret_borrow<py::object>(p))[1]);
  }
  co_return out;
}

void Bind(py::module_& m) {
  m.doc() = "The read repository over a memory store.";
  py::dict ns;
  ns["__slots__"] = py::make_tuple("_backend", "_query_user", "_search_user");
  py::object cls = ::qo::mod::memory::support::MakePlainClass(
      m, "MemoryReadRepository", py::tuple(), ns,
      "Reads one memory store for searches: the records a plan and a policy select (tenant, user, allowed types, "
      "time bounds, day window), the store's own similarity search when nothing but the tenant constrains it, "
      "batch reads limited to a tenant and the newest-first window of a tenant. A policy's user is passed to the "
      "store when its query takes one, else applied here.");
  ::qo::mod::memory::support::DefFunction(cls, "__init__", py::cpp_function([](py::object self, py::object backend) {
                                            py::setattr(self, "_backend", backend);
                                            py::setattr(self, "_query_user", py::bool_(AcceptsUser(backend, "query")));
                                            py::setattr(self, "_search_user", py::bool_(AcceptsUser(backend, "search")));
                                          }),
                                          "self, backend", "`backend`: the MemoryBackend to read.");
  qo::py::DefAsync(cls, "find", &Find, "self, plan, policy", "Every record the plan and policy select, unranked.");
  qo::py::DefAsync(cls, "find_candidates", &FindCandidates, "self, plan, policy",
                   "The same selection from the store's candidate query (light ScoringCandidates) when it can take "
                   "the policy's user, else find's records.");
  qo::py::DefAsync(cls, "search_semantic", &SearchSemantic, "self, embedding, plan, policy",
                   "The store's nearest records (at most fetch_k, else top_k) when it can search vectors and nothing "
                   "but the tenant (and a user it takes) constrains the search; None otherwise.");
  qo::py::DefAsync(cls, "get_batch", &GetBatch, "self, ids, tenant=None",
                   "The store's records for `ids`; with a tenant only the present ones of that tenant.");
  qo::py::DefAsync(cls, "find_ordered_window", &FindOrderedWindow,
                   "self, tenant, *, fetch_limit=None, before=None, user=None",
                   "The tenant's records newest first: created strictly before `before`, of `user`, at most "
                   "`fetch_limit`.");
  ::qo::mod::memory::support::DefFunction(
      m, "has_non_tenant_constraint",
      py::cpp_function([](py::object plan, py::object policy, bool user_pushdown) {
        return HasNonTenantConstraint(plan, policy, user_pushdown);
      }),
      "plan, policy, *, user_pushdown",
      "True when anything beyond the tenant (and a user the store's search takes) constrains a search.");
  m.attr("__all__") = py::make_tuple("MemoryReadRepository", "has_non_tenant_constraint");
}

}  // namespace qo::mod::memory::repositories

namespace qo::modules {
void BindMemoryRepositories(pybind11::module_& m) { qo::mod::memory::repositories::Bind(m); }
}  // namespace qo::modules
