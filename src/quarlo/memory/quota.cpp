// quarlo.memory.quota: QuotaEnforcer refuses a memory store when the scope's tenant already holds as
// many records, or as many bytes of record content, as the scope allows. It measures through the
// read repository on every call and raises MemoryQuotaError. A check and the store it guards are
// one step only when both run under the tenant's lock (tenant_lock, store_within_quota).
#include "quarlo/errors/memory.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"
#include "quarlo/memory/pipeline/steps.hpp"

namespace qo::mod::memory::quota {

namespace py = pybind11;
using qo::py::Task;

struct QuotaEnforcer {
  py::object read_repo;
  py::object locks;  // weakref.WeakKeyDictionary: event loop -> {tenant id: asyncio.Lock}; null until the first lock
};

namespace {

bool AtLeast(py::handle value, py::handle limit) {
  int ge = PyObject_RichCompareBool(value.ptr(), limit.ptr(), Py_GE);
  if (ge < 0) throw py::error_already_set();
  return ge == 1;
}

// The UTF-8 length of a record's content (a str; anything else fails as str.encode would).
Py_ssize_t ContentBytes(py::handle record) {
  py::object content = record.attr("content");
  if (!PyUnicode_Check(content.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "record content must be str to be measured, got " +
                                              qo::py::TypeName(content));
  }
  if (PyUnicode_IS_ASCII(content.ptr())) return PyUnicode_GET_LENGTH(content.ptr());
  // Lone surrogates have no UTF-8 form; they count as "surrogatepass" writes them (3 bytes each).
  std::string spill;
  return static_cast<Py_ssize_t>(qo::py::Utf8View(content, spill).size());
}

Task<void> Measure(py::object repo, py::object scope) {
  py::object tenant_id = scope.attr("tenant_id");
  py::object max_memories = scope.attr("max_memories");
  py::object max_bytes = scope.attr("max_storage_bytes");
  if (!max_memories.is_none()) {
    py::object counting = repo.attr("count")(tenant_id);
    py::object count = co_await qo::py::Await(counting);
    if (AtLeast(count, max_memories)) {
      qo::py::ThrowException(qo::mod::errors::MakeMemoryQuota(tenant_id, max_memories, count));
    }
  }
  if (!max_bytes.is_none()) {
    py::object reading = repo.attr("find_all")(py::arg("tenant") = tenant_id);
    py::object records = co_await qo::py::Await(reading);
    Py_ssize_t total = 0;
    for (py::handle record : records) total += ContentBytes(record);
    py::int_ used(total);
    if (AtLeast(used, max_bytes)) {
      qo::py::ThrowException(qo::mod::errors::MakeMemoryQuota(tenant_id, max_bytes, used));
    }
  }
}

Task<void> CheckQuota(py::object self, py::object scope) {
  py::object repo = qo::py::Self<QuotaEnforcer>(self).read_repo;
  co_await Measure(std::move(repo), std::move(scope));
}

// The tenant's lock on the running event loop, made on first use.
py::object LockFor(py::object self, py::object tenant_id) {
  QuotaEnforcer& q = qo::py::Self<QuotaEnforcer>(self);
  py::object loop = qo::py::Imported(qo::py::ImportName::kAsyncioGetRunningLoop)();
  // Made with the first lock: most enforcers are built with a container and never take one.
  if (!q.locks) q.locks = qo::py::Imported(qo::py::ImportName::kWeakrefWeakKeyDictionary)();
  py::object per_loop = q.locks.attr("get")(loop);
  if (per_loop.is_none()) {
    per_loop = py::dict();
    q.locks[loop] = per_loop;
  }
  py::dict table = per_loop.cast<py::dict>();
  if (table.contains(tenant_id)) return table[tenant_id];
  py::object lock = qo::py::Imported(qo::py::ImportName::kAsyncioLock)();
  table[tenant_id] = lock;
  return lock;
}

// The lock and the check are the enforcer's own: a subclass's tenant_lock or check_quota is called.
Task<py::object> StoreWithinQuota(py::object self, py::object scope, py::object store) {
  py::object repo = qo::py::Self<QuotaEnforcer>(self).read_repo;
  const bool own_lock = qo::py::KeepsOperations<QuotaEnforcer>(self, {"tenant_lock"});
  const bool own_check = qo::py::KeepsOperations<QuotaEnforcer>(self, {"check_quota"});
  py::object lock = own_lock ? LockFor(self, scope.attr("tenant_id"))
                             : py::object(self.attr("tenant_lock")(scope.attr("tenant_id")));
  py::object acquiring = lock.attr("acquire")();
  co_await qo::py::Await(acquiring);
  py::object result;
  try {
    if (own_check) {
      co_await Measure(repo, scope);
    } else {
      py::object checking = self.attr("check_quota")(scope);
      co_await qo::py::Await(std::move(checking));
    }
    py::object stored = co_await qo::py::CallMaybeAsync(store);
    result = std::move(stored);
  } catch (...) {
    lock.attr("release")();
    throw;
  }
  lock.attr("release")();
  co_return result;
}

void Bind(py::module_& m) {
  m.doc() = "Per-tenant memory quotas on record count and stored content bytes.";
  py::class_<QuotaEnforcer> cls(
      m, "QuotaEnforcer",
      "Refuses a memory store when the scope's tenant already holds `max_memories` records or "
      "`max_storage_bytes` bytes of content (UTF-8), measured through the read repository on every call.\n\n"
      "check_quota alone reserves nothing: two stores that check at the same time may both pass. Run the check "
      "and the store together under the tenant's lock (store_within_quota, or `async with tenant_lock(tenant)`) "
      "so that concurrent stores of one tenant cannot pass a quota.",
      qo::py::GcMembers<QuotaEnforcer, &QuotaEnforcer::read_repo, &QuotaEnforcer::locks>());
  cls.def(py::init([](py::object read_repo) {
            QuotaEnforcer q;
            q.read_repo = std::move(read_repo);
            return q;
          }),
          py::arg("read_repo"));
  pipeline::steps::WrapInit(cls, "self, read_repo");
  cls.def_property_readonly("_read_repo", [](const QuotaEnforcer& q) { return q.read_repo; });
  qo::py::DefAsync(cls, "check_quota", &CheckQuota, "self, scope",
                   "Raises MemoryQuotaError when the tenant holds at least `scope.max_memories` records (counted "
                   "first) or at least `scope.max_storage_bytes` bytes of content; a limit of None skips its "
                   "measure. Errors of the repository pass through.");
  qo::py::DefEagerFunction(cls, "tenant_lock", py::cpp_function(&LockFor), "self, tenant_id",
                       "The asyncio.Lock of `tenant_id` on the running event loop: hold it across check_quota and "
                       "the store it guards.");
  qo::py::DefAsync(cls, "store_within_quota", &StoreWithinQuota, "self, scope, store",
                   "Under the tenant's lock: check_quota(scope), then call `store()` (awaited when it returns an "
                   "awaitable) and return its result. A refusal raises before `store` is called. The lock and the "
                   "check are the enforcer's own tenant_lock and check_quota, a subclass's included.");
  m.attr("__all__") = py::list(py::make_tuple("QuotaEnforcer"));
}

}  // namespace

}  // namespace qo::mod::memory::quota

namespace qo::modules {
void BindMemoryQuota(pybind11::module_& m) { qo::mod::memory::quota::Bind(m); }
}  // namespace qo::modules
