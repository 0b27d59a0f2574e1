// quarlo.rag.cache: a cache in front of a retrieval step. Keys lie under the tenant's retrieval
// namespace prefix, so the knowledge runtime's invalidation of a tenant drops them too; a cache that
// fails on reading or writing degrades to plain retrieval.
//
// Concurrency: event loop thread, GIL held; suspends on the provider's get and set and on the
// retrieval. No lock: two concurrent misses of one key both retrieve and both write.
#include "bridge/lazy_names.hpp"
#include "lib/cache/keys.hpp"
#include "quarlo/rag/retrieval_flow.hpp"
#include "quarlo/core/tenancy.hpp"

namespace qo::mod::rag::cache {

namespace py = pybind11;

namespace {

// Puts a read-through layer between a caller and its retrieval callable. GetOrRetrieve derives a
// key with MakeKey, asks the provider for it, and on None or an ordinary failure awaits the
// callable and writes the result back under that same key. The provider and the ttl are set at
// construction and read by each call, so what calls share is whatever the provider stores. Bind
// also exposes the key derivation to Python.
constexpr const char* kLogger = "quarlo.rag.cache";

struct RagCache {
  py::object cache, ttl;
};

// The digest covers query, top_k and policy_hash, while the tenant enters only through the prefix:
// the same request from two tenants has the same last 16 digits. GetOrRetrieve calls this outside
// its try blocks, so a request that cannot be serialised or a tenant that cannot be resolved
// raises to the caller instead of falling back to retrieval.
py::str MakeKey(py::handle query, py::handle top_k, py::handle policy_hash, py::handle tenant) {
  py::dict request;
  request["query"] = query;
  request["top_k"] = top_k;
  request["policy"] = policy_hash;
  qo::py::JsonOptions options;
  // Sorted keys fix the text's member order as policy, query, top_k, so the digest does not depend
  // on the order of the assignments above.
  options.sort_keys = true;
  std::string text = qo::py::DumpJson(request, options);
  py::object resolved = qo::mod::core::tenancy::ResolveTenant(tenant);
  std::string key = qo::RetrievalNamespacePrefix(qo::py::Utf8Strict(resolved, "tenant"));
  key += "rag:";
  // Sixteen hex digits keep 64 of the digest's 256 bits. Changing this count, or the members of
  // the request, changes the keys, and entries stored before are no longer found.
  key += qo::Sha256Hex(text).substr(0, 16);
  return py::str(key);
}

qo::py::Task<py::object> GetOrRetrieve(py::object self, py::object query, py::object retrieve_fn, py::object top_k,
                                       py::object policy_hash, py::object tenant) {
  const RagCache& c = qo::py::Self<RagCache>(self);
  // Owned references taken before the first suspension, so the read and the write of one call use
  // the same provider and ttl.
  py::object cache = c.cache, ttl = c.ttl;
  // Without a provider no key is made, so the tenant is not resolved either.
  if (cache.is_none()) {
    py::object pending = retrieve_fn();
    co_return co_await qo::py::Await(std::move(pending));
  }
  py::str key = MakeKey(query, top_k, policy_hash, tenant);
  try {
    py::object pending = cache.attr("get")(key);
    py::object value = co_await qo::py::Await(std::move(pending));
    // None is the miss signal. An empty list counts as a hit, whereas a retrieval that returned
    // None is stored but runs again on the next call.
    if (!value.is_none()) {
      qo::py::LogDebug(kLogger, "RAG cache hit for query: %s", query[py::slice(0, 50, 1)]);
      co_return value;
    }
  } catch (py::error_already_set& e) {
    // An ordinary read error is logged and control falls through to the retrieval, as on a miss;
    // any other leaves here before retrieve_fn is called.
    if (!qo::py::IsOrdinary(e)) throw;
    qo::py::LogWarning(kLogger, "RAG cache read failed: %s", e.value());
  }
  // Outside both try blocks: an error of the retrieval reaches the caller and nothing is written.
  py::object pending = retrieve_fn();
  py::object result = co_await qo::py::Await(std::move(pending));
  try {
    py::object writing = cache.attr("set")(key, result, py::arg("ttl") = ttl);
    // The write is awaited before returning, so a slow provider delays the caller; an ordinary
    // failure here still leaves the result to be returned.
    co_await qo::py::Await(std::move(writing));
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e)) throw;
    qo::py::LogWarning(kLogger, "RAG cache write failed: %s", e.value());
  }
  co_return result;
}

void Bind(py::module_& m) {
  m.doc() = "The RAG result cache: RAGCacheIntegration.";
  qo::py::BindLoggerOnFirstLookup(m, kLogger);
  py::class_<RagCache> cls(m, "RAGCacheIntegration",
                           "Returns a retrieval result stored earlier for the same query, top_k, policy and tenant, "
                           "or runs the retrieval and stores its result with a time to live.",
                           qo::py::GcMembers<RagCache, &RagCache::cache, &RagCache::ttl>());
  // ReadTime serves only as a check, its result being dropped: None and negative values pass, and
  // the object is stored as given for the provider to interpret.
  cls.def(py::init([](py::object cache_provider, py::object ttl_seconds) {
    (void)qo::py::ReadTime(ttl_seconds, "ttl_seconds", {.none_ok = true, .negative_ok = true});
    return RagCache{cache_provider, ttl_seconds};
  }));
  qo::py::PythonInit(cls, "cache_provider=None, ttl_seconds=300",
                     "`cache_provider` is any object with asynchronous get and set (None turns caching off); every "
                     "write passes ttl=ttl_seconds.");
  cls.def_property_readonly("_cache", [](RagCache& c) { return c.cache; });
  cls.def_property_readonly("_ttl", [](RagCache& c) { return c.ttl; });
  qo::py::DefAsync(cls, "get_or_retrieve", qo::py::MakeFast("get_or_retrieve", &GetOrRetrieve),
                   "self, query: str, retrieve_fn: Callable[[], Awaitable[Any]], top_k: int = 5, "
                   "policy_hash: str | None = None, tenant: str | None = None",
                   "The stored result for the key, or the result of awaiting retrieve_fn() (stored on every miss).\n"
                   "Read and write failures are logged and fall back to retrieval; retrieval errors propagate.");
  qo::py::DefFunction(cls, "_make_key",
                      [](py::handle, py::handle query, py::handle top_k, py::handle policy_hash, py::handle tenant) {
                        return MakeKey(query, top_k, policy_hash, tenant);
                      },
                      "self, query, top_k, policy_hash, tenant=None",
                      "The tenant's retrieval namespace prefix, 'rag:' and 16 hex digits of the request's digest.");
  m.attr("__all__") = py::list(py::make_tuple("RAGCacheIntegration"));
}

}  // namespace

}  // namespace qo::mod::rag::cache

namespace qo::modules {
void BindRagCache(pybind11::module_& m) { qo::mod::rag::cache::Bind(m); }
}  // namespace qo::modules
