// quarlo.memory.repositories: the one path from the memory runtime and pipelines to the configured
// MemoryBackend. MemoryWriteRepository forwards writes; MemoryReadRepository reads records, turns a
// plan and a policy into backend query arguments, pushes the owner filter and a row limit down when
// the backend takes them (decided once per repository) and applies them itself when it cannot.
// Called without a tenant the repositories act as system operations over every tenant.
//
// Concurrency: event loop thread; no mutable state after construction, no locks.
#include "bridge/await_method.hpp"
#include "bridge/async.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"
#include "quarlo/memory/pipeline/steps.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::memory::repositories {

namespace py = pybind11;
using qo::py::Task;
namespace steps = qo::mod::memory::pipeline::steps;

// Holds nothing but the backend; the tenant comes with the record or the call, so one instance
// serves several tenants.
struct MemoryWriteRepository {
  py::object backend;
};

// The two flags are separate because a backend's `query` may take `user` while its `search` does
// not, or the other way round. They are read from the signatures at construction, so replacing a
// backend method afterwards does not change them.
struct MemoryReadRepository {
  py::object backend;
  bool takes_user = false;
  bool search_takes_user = false;
};

// Both halves are kept as Python objects, so the properties hand out the same two instances on
// each read.
struct MemoryRepository {
  py::object write, read;
};

namespace {

// The reference points into the Python object behind `self`. The coroutines below copy what they
// need from it before their first await.
template <class T>
T& Of(py::handle self) { return qo::py::Self<T>(self); }

bool ReadAcceptsUser(py::object method);

// Whether `method` takes a `user` filter. A bound method's answer depends only on its function, so it
// is kept per function: repositories are made per pipeline and per container, and reading a
// signature costs far more than the rest of a repository's construction.
bool AcceptsUser(py::object method) {
  // A backend without the method ends up here with None, which reads as not taking the filter.
  if (method.is_none()) return false;
  PyObject* function = PyMethod_Check(method.ptr()) ? PyMethod_GET_FUNCTION(method.ptr()) : nullptr;
  // Anything but a bound method, such as a plain function or a callable object, is not cached and
  // has its signature read on each call.
  if (function == nullptr) return ReadAcceptsUser(method);
  // The dict holds a strong reference to each function used as a key, so a function cannot be
  // freed and its identity reused by another that would then get the wrong answer.
  py::handle cache = qo::py::Once([&] { return py::dict(); });
  PyObject* hit = PyDict_GetItemWithError(cache.ptr(), function);
  // A null result means either an absent key or a failed lookup; only the error indicator tells
  // them apart.
  if (hit == nullptr && PyErr_Occurred()) throw py::error_already_set();
  // The cache stores only the True and False singletons, so comparing pointers is enough.
  if (hit != nullptr) return hit == Py_True;
  bool accepts = ReadAcceptsUser(method);
  if (PyDict_SetItem(cache.ptr(), function, accepts ? Py_True : Py_False) != 0) throw py::error_already_set();
  return accepts;
}

// Looks for a parameter named `user` that is not a catch-all. `query(self, tenant=None,
// user=None)` gives true; `query(self, **kwargs)` gives false because no parameter has that name;
// `query(self, **user)` gives false because of its kind.
bool ReadAcceptsUser(py::object method) {
  py::object parameter;
  try {
    py::object sig = qo::py::Imported(qo::py::ImportName::kInspectSignature)(method);
    parameter = sig.attr(qo::py::Name("parameters")).attr(qo::py::Name("get"))("user");
  } catch (py::error_already_set&) {
    // Some callables have no readable signature and make inspect raise. An error that
    // RethrowUnlessOrdinary lets pass is taken as "does not take `user`", so the repository does
    // the owner filtering itself where it can.
    qo::py::RethrowUnlessOrdinary();
    return false;
  }
  if (parameter.is_none()) return false;
  py::object var_keyword = qo::py::Imported(qo::py::ImportName::kInspectParameter).attr(qo::py::Name("VAR_KEYWORD"));
  return !py::object(parameter.attr(qo::py::Name("kind"))).equal(var_keyword);
}

bool QueryAcceptsUser(py::object backend) { return AcceptsUser(qo::py::AttrOr(backend, "query", py::none())); }
bool SearchAcceptsUser(py::object backend) { return AcceptsUser(qo::py::AttrOr(backend, "search", py::none())); }

// A record time as a naive local date-time: an aware one is converted to the host's zone.
py::object NaiveLocal(py::object when) {
  if (when.is_none()) return when;
  py::object tz = qo::py::AttrOr(when, "tzinfo", py::none());
  // A tzinfo whose utcoffset() is None still leaves a date-time naive by Python's rules, so such a
  // value is returned as it is.
  if (tz.is_none() || py::object(when.attr(qo::py::Name("utcoffset"))()).is_none()) return when;
  // astimezone() without an argument converts to the host's zone, and replace then drops the zone
  // without moving the clock. On a host two hours ahead of UTC, 12:00 UTC becomes a naive 14:00.
  // Dropping the zone first would lose the instant.
  return when.attr(qo::py::Name("astimezone"))().attr(qo::py::Name("replace"))(py::arg("tzinfo") = py::none());
}

// --- write ---

Task<py::object> Put(py::object self, py::object record) {
  py::object backend = Of<MemoryWriteRepository>(self).backend;
  static PyObject* const kPut = qo::py::Name("put");
  co_await qo::py::AwaitMethod(backend, kPut, record);
  co_return py::none();
}

Task<py::object> Delete(py::object self, py::object id, py::object tenant) {
  py::object backend = Of<MemoryWriteRepository>(self).backend;
  // The tenant is passed by keyword even when it is None, so the backend itself sees that the call
  // names no tenant.
  py::object deleting = backend.attr(qo::py::Name("delete"))(id, py::arg("tenant") = tenant);
  py::object removed = co_await qo::py::Await(deleting);
  co_return removed;
}

// --- read ---

Task<py::object> Get(py::object self, py::object id, py::object tenant) {
  py::object backend = Of<MemoryReadRepository>(self).backend;
  static PyObject* const kGet = qo::py::Name("get");
  static PyObject* const kTenant = qo::py::Name("tenant");
  py::object record = co_await qo::py::AwaitMethodKeyword(backend, kGet, kTenant, tenant, id);
  co_return record;
}

// The backend's get_batch receives only the ids, so the tenant is checked here on the records that
// come back.
Task<py::object> GetBatch(py::object self, py::object ids, py::object tenant) {
  py::object backend = Of<MemoryReadRepository>(self).backend;
  py::object reading = backend.attr(qo::py::Name("get_batch"))(ids);
  py::object found = co_await qo::py::Await(reading);
  // Without a tenant the backend's answer is passed on untouched, including any None entries it
  // holds.
  if (tenant.is_none()) co_return found;
  py::list kept;
  // For tenant "a" and an answer of [record of "a", None, record of "b"], only the first is kept.
  // A record without a `tenant` attribute reads as None and does not match.
  for (py::handle record : found) {
    if (record.is_none()) continue;
    if (qo::py::AttrOr(record, "tenant", py::none()).equal(tenant)) kept.append(record);
  }
  co_return kept;
}

Task<py::object> Count(py::object self, py::object tenant) {
  py::object backend = Of<MemoryReadRepository>(self).backend;
  py::object counting = backend.attr(qo::py::Name("count"))(py::arg("tenant") = tenant);
  py::object n = co_await qo::py::Await(counting);
  co_return n;
}

Task<py::object> FindAll(py::object self, py::object tenant) {
  py::object backend = Of<MemoryReadRepository>(self).backend;
  // Only the tenant is passed: no types, time bounds or limit narrow the result.
  py::object reading = backend.attr(qo::py::Name("query"))(py::arg("tenant") = tenant);
  py::object records = co_await qo::py::Await(reading);
  co_return records;
}

// Builds a new list in the order given. A record without `user_id` reads as None, so callers test
// that `user` is not None first; with None this would select the ownerless records instead.
py::list KeepOwner(py::handle records, py::handle user) {
  py::list kept;
  for (py::handle record : records) {
    if (qo::py::AttrOr(record, "user_id", py::none()).equal(user)) kept.append(record);
  }
  return kept;
}

// Pushes down what the backend can take, then filters by owner where needed, applies the time
// bound, sorts and cuts. The cut must come last: cutting before the sort could drop newer records
// in favour of older ones.
Task<py::object> FindOrderedWindow(py::object self, py::object tenant, py::object fetch_limit, py::object before,
                                   py::object user) {
  MemoryReadRepository& r = Of<MemoryReadRepository>(self);
  py::object backend = r.backend;
  bool takes_user = r.takes_user;
  // Normalised once, before both uses: the ISO text sent to the backend then carries no offset,
  // and the comparison below is between naive values. Python raises TypeError when a naive and an
  // aware date-time are ordered.
  if (!before.is_none()) before = NaiveLocal(before);
  // A limit may be pushed down only if the backend returns rows in order; otherwise its first rows
  // need not be the newest. A backend without this attribute counts as unordered and is queried
  // without a limit.
  bool ordered = qo::py::Truthy(qo::py::AttrOr(backend, "supports_ordered_query", py::bool_(false)));
  py::dict kwargs;
  kwargs["tenant"] = tenant;
  if (!before.is_none()) kwargs["before"] = before.attr(qo::py::Name("isoformat"))();
  if (ordered && !fetch_limit.is_none()) {
    // The filter below is strict, so a row stamped exactly `before` would be dropped if the
    // backend returned it. The extra row makes up for one such record: with a limit of 20 the
    // backend is asked for 21, and the final cut brings the result back to 20.
    kwargs["limit"] = before.is_none() ? fetch_limit : py::object(fetch_limit + py::int_(1));
  }
  // The key is added only for a backend that declares it; passing it to another could fail the
  // call with an unexpected keyword.
  if (!user.is_none() && takes_user) kwargs["user"] = user;
  py::object reading = backend.attr(qo::py::Name("query"))(**kwargs);
  py::object found = co_await qo::py::Await(reading);
  py::list records(found);
  // Making the window's records may have spent the loop's slice: the filters then start on a loop
  // step of their own, and give the loop a pass once they have run for a slice.
  qo::py::LoopSlicer slicer;
  co_await slicer.Pass();
  // Runs only when the filter was not pushed down. A backend that was given `user` is relied on
  // for it.
  if (!user.is_none() && !takes_user) records = KeepOwner(records, user);
  // Record times are compared as naive local date-times, so a zone-aware stamp among naive ones
  // orders by the instant it names instead of failing the comparison.
  if (!before.is_none()) {
    py::list earlier;
    // By index, the size read again each step and the record held while it is read: a record's
    // created_at, its comparison or another task run at a pass may change the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.ptr()); ++i) {
      py::object record = qo::py::Borrow(PyList_GET_ITEM(records.ptr(), i));
      co_await slicer.Pass();
      py::object created = NaiveLocal(record.attr(qo::py::Name("created_at")));
      // Gives 1 for true, 0 for false and -1 with a Python error set. A record created exactly at
      // `before` gives 0 and is left out, so a caller can page back by passing the last time it
      // saw.
      int lt = PyObject_RichCompareBool(created.ptr(), before.ptr(), Py_LT);
      if (lt < 0) throw py::error_already_set();
      if (lt == 1) earlier.append(record);
    }
    records = earlier;
  }
  // The time is compared first and the id only on a tie. With the reversed sort, (10:00, "a"),
  // (10:00, "b") and (09:00, "c") come out as b, a, c. The sort runs even when the backend claims
  // an order, which fixes how ties fall.
  py::cpp_function key([](py::object record) {
    return py::make_tuple(NaiveLocal(record.attr(qo::py::Name("created_at"))), record.attr(qo::py::Name("id")));
  });
  records.attr(qo::py::Name("sort"))(py::arg("key") = key, py::arg("reverse") = true);
  if (!fetch_limit.is_none()) {
    // A slice tolerates a limit larger than the list, and a limit of 0 gives an empty list.
    py::object cut = records[py::slice(py::none(), fetch_limit, py::none())];
    co_return cut;
  }
  co_return records;
}

// Shared by `find` and the candidate query, so both see the same tenant, types and time bounds.
// These five keys are present even when their value is None, while `user` appears only when
// `push_user` is set.
py::dict QueryArguments(py::handle plan, py::handle policy, bool push_user) {
  py::dict kwargs;
  kwargs["tenant"] = policy.attr(qo::py::Name("tenant"));
  kwargs["types"] = plan.attr(qo::py::Name("types"));
  py::object temporal = plan.attr(qo::py::Name("temporal"));
  kwargs["after"] = temporal.attr(qo::py::Name("after"));
  kwargs["before"] = temporal.attr(qo::py::Name("before"));
  kwargs["within_days"] = temporal.attr(qo::py::Name("within_days"));
  if (push_user) kwargs["user"] = policy.attr(qo::py::Name("user"));
  return kwargs;
}

Task<py::object> Find(py::object self, py::object plan, py::object policy) {
  MemoryReadRepository& r = Of<MemoryReadRepository>(self);
  py::object backend = r.backend;
  py::object user = policy.attr(qo::py::Name("user"));
  // Three cases follow from this: no user means no owner filter; a user the backend takes goes
  // into the query; any other user is filtered from the answer below.
  bool push = !user.is_none() && r.takes_user;
  py::dict kwargs = QueryArguments(plan, policy, push);
  py::object reading = backend.attr(qo::py::Name("query"))(**kwargs);
  py::object records = co_await qo::py::Await(reading);
  // The query ran without the owner, so its answer may hold other users' records, and these must
  // be removed before returning.
  if (!user.is_none() && !push) co_return KeepOwner(records, user);
  co_return records;
}

// The backend's candidate query, or None where it does not stand for the backend's query: a
// backend without one, or whose query is a subclass's own while the candidate query is inherited
// (it would read the rows past the subclass's query).
py::object CandidateQuery(py::handle backend) {
  if (!qo::py::OptionalOperationFits(backend, "query_candidates", {"query"})) return py::none();
  return qo::py::AttrOr(backend, "query_candidates", py::none());
}

Task<py::object> FindCandidates(py::object self, py::object plan, py::object policy) {
  MemoryReadRepository& r = Of<MemoryReadRepository>(self);
  py::object backend = r.backend;
  py::object user = policy.attr(qo::py::Name("user"));
  bool push = !user.is_none() && r.takes_user;
  py::object candidates = CandidateQuery(backend);
  // The light rows are returned without an owner check here, so they may be used only if there is
  // no user or the backend filters by it. In the other cases the full records from `find` are
  // used, which are filtered.
  if ((!user.is_none() && !push) || candidates.is_none()) {
    // The answer is find's: a subclass's own find when it has one.
    if (!qo::py::KeepsOperations<MemoryReadRepository>(self, {"find"})) {
      py::object finding = self.attr(qo::py::Name("find"))(plan, policy);
      py::object records = co_await qo::py::Await(std::move(finding));
      co_return records;
    }
    py::object records = co_await Find(self, plan, policy);
    co_return records;
  }
  py::dict kwargs = QueryArguments(plan, policy, push);
  py::object reading = candidates(**kwargs);
  py::object rows = co_await qo::py::Await(reading);
  co_return rows;
}

// None tells the caller that no search was run, which differs from an empty answer, where the
// backend searched and found nothing. The conditions are checked before the backend is called, so
// a refusal costs no search.
Task<py::object> SearchSemantic(py::object self, py::object embedding, py::object plan, py::object policy) {
  MemoryReadRepository& r = Of<MemoryReadRepository>(self);
  py::object backend = r.backend;
  bool search_takes_user = r.search_takes_user;
  // Vector search is opt-in: a backend without this attribute counts as not supporting it, even if
  // it has a `search` method.
  if (!qo::py::Truthy(qo::py::AttrOr(backend, "supports_vector_search", py::bool_(false)))) co_return py::none();
  py::object search = qo::py::AttrOr(backend, "search", py::none());
  if (search.is_none()) co_return py::none();
  py::object user = policy.attr(qo::py::Name("user"));
  bool push = !user.is_none() && search_takes_user;
  // The check is told whether `user` will go along with the search. A truthy answer stops the
  // search, because the hits are returned below exactly as the backend gives them, with no filter
  // applied afterwards.
  py::object constrained = qo::py::Imported(qo::py::ImportName::kMemoryRepositoryHasNonTenantConstraint)(
      plan, policy, py::arg("user_pushdown") = push);
  if (qo::py::Truthy(constrained)) co_return py::none();
  py::object tenant = policy.attr(qo::py::Name("tenant"));
  // An empty tenant is treated like None, and the plan's filters are asked next. With a policy
  // tenant of "" and filters of {"tenant": "a"}, the search runs for "a"; without filters the
  // tenant is None.
  if (tenant.is_none() || !qo::py::Truthy(tenant)) {
    py::object filters = plan.attr(qo::py::Name("filters"));
    tenant = filters.is_none() ? py::object(py::none()) : py::object(filters.attr(qo::py::Name("get"))("tenant"));
  }
  py::dict kwargs;
  kwargs["tenant"] = tenant;
  py::object fetch_k = plan.attr(qo::py::Name("fetch_k"));
  // A `fetch_k` of None or 0 falls back to `top_k`. With `top_k` 10, a `fetch_k` of 50 asks for 50
  // hits and a `fetch_k` of 0 asks for 10.
  kwargs["limit"] = (!fetch_k.is_none() && qo::py::Truthy(fetch_k)) ? fetch_k : py::object(plan.attr(qo::py::Name("top_k")));
  py::object min_score = plan.attr(qo::py::Name("min_score"));
  // Tested for None rather than truth, so a threshold of 0 is still passed on.
  if (!min_score.is_none()) kwargs["score_threshold"] = min_score;
  if (push) kwargs["user"] = user;
  py::object searching = search(embedding, **kwargs);
  py::object hits = co_await qo::py::Await(searching);
  co_return hits;
}

// Goes through the Python class rather than the struct, so the constructor bound below runs and
// works out the two flags for this backend.
py::object MakeRead(py::object backend) {
  return qo::py::Imported(qo::py::ImportName::kMemoryReadRepository)(backend);
}

void Bind(py::module_& m) {
  m.doc() = "The memory read and write repositories over a MemoryBackend.";
  py::class_<MemoryWriteRepository> write(
      m, "MemoryWriteRepository",
      "Forwards writes to the backend: store and update both put the whole record.",
      qo::py::GcMembers<MemoryWriteRepository, &MemoryWriteRepository::backend>());
  write.def(py::init([](py::object backend) {
    MemoryWriteRepository w;
    w.backend = std::move(backend);
    return w;
  }));
  steps::WrapInit(write, "self, backend");
  write.def_property_readonly("_backend", [](const MemoryWriteRepository& w) { return w.backend; });
  qo::py::DefAsync(write, "store", &Put, "self, record", "Stores the record through the backend's put.");
  qo::py::DefAsync(write, "update", &Put, "self, record",
                   "Writes the record over the stored one through the backend's put (stores it when new).");
  qo::py::DefAsync(write, "delete", &Delete, "self, id, tenant=None",
                   "Removes the record with `id` from `tenant` and returns the backend's answer. Without a tenant "
                   "it is a system operation over every tenant (the backend refuses an id held by several).");

  py::class_<MemoryReadRepository> read(
      m, "MemoryReadRepository",
      "Reads through the backend: records, batches, counts, plan-driven queries, navigation windows and the "
      "decision whether a vector search may be handed to the backend. A tenant of None reads every tenant "
      "(a system operation).",
      qo::py::GcMembers<MemoryReadRepository, &MemoryReadRepository::backend>());
  read.def(py::init([](py::object backend) {
    MemoryReadRepository r;
    // Both flags must be read before the move on the line that sets `r.backend`, since `backend`
    // is empty after it.
    r.takes_user = QueryAcceptsUser(backend);
    r.search_takes_user = SearchAcceptsUser(backend);
    r.backend = std::move(backend);
    return r;
  }));
  steps::WrapInit(read, "self, backend");
  read.def_property_readonly("_backend", [](const MemoryReadRepository& r) { return r.backend; });
  read.def_property_readonly("_backend_takes_user", [](const MemoryReadRepository& r) { return r.takes_user; });
  read.def_property_readonly("_search_takes_user", [](const MemoryReadRepository& r) { return r.search_takes_user; });
  qo::py::DefAsync(read, "get", &Get, "self, id, tenant=None", "The live record `id` of `tenant`, or None.");
  qo::py::DefAsync(read, "get_batch", &GetBatch, "self, ids, tenant=None",
                   "The records found for `ids` in the backend's order; with a tenant, only that tenant's.");
  qo::py::DefAsync(read, "count", &Count, "self, tenant=None", "The number of live records of `tenant`.");
  qo::py::DefAsync(read, "find_all", &FindAll, "self, tenant=None", "Every live record of `tenant`.");
  qo::py::DefAsync(read, "find_ordered_window", &FindOrderedWindow,
                   "self, *, tenant=None, fetch_limit=None, before=None, user=None",
                   "The newest records of `tenant` created strictly before `before` (owned by `user` when given), "
                   "newest first, ties by greater id, at most `fetch_limit`.");
  qo::py::DefAsync(read, "find", &Find, "self, plan, policy",
                   "The records of policy.tenant matching the plan's types and time bounds, owned by policy.user "
                   "when set.");
  qo::py::DefAsync(read, "find_candidates", &FindCandidates, "self, plan, policy",
                   "Like find, but may answer the backend's light scoring rows: from the backend's query_candidates "
                   "where its class gives query_candidates at least as deep as query (a subclass that overrides "
                   "query alone has its query called) and the owner filter can be passed to it; else find's "
                   "answer.");
  qo::py::DefAsync(read, "search_semantic", &SearchSemantic, "self, embedding, plan, policy",
                   "The backend's vector search hits, or None when the search is not handed to the backend.");

  py::class_<MemoryRepository> both(
      m, "MemoryRepository",
      "One MemoryWriteRepository (`write`) and one MemoryReadRepository (`read`) over "
      "the same backend.",
      qo::py::GcMembers<MemoryRepository, &MemoryRepository::write, &MemoryRepository::read>());
  both.def(py::init([](py::object backend) {
    MemoryRepository r;
    // Each half is built by calling its own class with the same backend object, so a write through
    // one and a read through the other reach the same store.
    r.write = qo::py::Imported(qo::py::ImportName::kMemoryWriteRepository)(backend);
    r.read = MakeRead(backend);
    return r;
  }));
  steps::WrapInit(both, "self, backend");
  both.def_property_readonly("write", [](const MemoryRepository& r) { return r.write; },
                             "The MemoryWriteRepository over the backend, made once at construction.");
  both.def_property_readonly("read", [](const MemoryRepository& r) { return r.read; },
                             "The MemoryReadRepository over the backend, made once at construction.");

  // The Python function runs the same C++ code as the constructor, so it shares the per-function
  // cache with it.
  qo::py::DefEagerFunction(m, "_accepts_user", py::cpp_function(&AcceptsUser), "method",
                       "Whether `method` declares a parameter named `user` (a **kwargs catch-all does not count).");
  qo::py::DefEagerFunction(m, "_query_accepts_user", py::cpp_function(&QueryAcceptsUser), "backend",
                       "Whether the backend's query takes `user`.");
  qo::py::DefEagerFunction(m, "_search_accepts_user", py::cpp_function(&SearchAcceptsUser), "backend",
                       "Whether the backend's search takes `user`.");
  m.attr(qo::py::Name("__all__")) = py::make_tuple("MemoryReadRepository", "MemoryRepository", "MemoryWriteRepository");
}

}  // namespace

}  // namespace qo::mod::memory::repositories

namespace qo::modules {
void BindMemoryRepositories(pybind11::module_& m) { qo::mod::memory::repositories::Bind(m); }
}  // namespace qo::modules
