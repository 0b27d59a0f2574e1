// quarlo.runtime.knowledge.integration.cache: KnowledgeCacheIntegration, a facade over one cache
// provider for knowledge data: policy-scoped keys, reads that announce hits as "cache.hit", writes
// with the policy's time-to-live, and the invalidation of a source's or chunk's entries, also on the
// emitter's invalidation events.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/core/tenancy.hpp"

namespace qo::mod::runtime::knowledge::integration::cache {

namespace py = pybind11;
using qo::py::Task;

namespace {

// Forwards cache operations to a provider object and adds a policy's key scope and time-to-live
// and an emitter's events around them. Calls arrive in two ways: through the bound methods, or
// from the emitter, whose two subscribed handlers unpack the event and await the same invalidation
// coroutines. Reads, writes and single deletions use the caller's key as it stands, so a key is
// policy-scoped only if the caller built it with make_key.
struct Integration {
  py::object provider, policy, emitter;
};

Integration& State(py::handle self) { return qo::py::Self<Integration>(self); }

py::handle KeysClass() { return qo::py::Imported(qo::py::ImportName::kKnowledgeCacheKeys); }

// Hands the parts to the generator as one list, in call order. InvalidateSource uses it too, with
// a single part, to build its prefix.
py::object MakeKey(py::object self, py::args parts) {
  py::list list;
  for (py::handle p : parts) list.append(p);
  return qo::py::Imported(qo::py::ImportName::kCacheKeyGenerator).attr("make_key")(State(self).policy, list);
}

Task<py::object> Get(py::object self, py::object key) {
  Integration& s = State(self);
  // Local copies own their references, so both objects stay alive in the coroutine while it is
  // suspended.
  py::object provider = s.provider, emitter = s.emitter;
  py::object call = qo::py::Attr(provider, "get")(key);
  py::object value = co_await qo::py::Await(std::move(call));
  // Only None counts as a miss: a cached 0 or "" is a hit and is announced, while a stored None
  // looks just like an absent entry.
  if (!value.is_none() && !emitter.is_none()) {
    py::dict data;
    data["key"] = key;
    py::object emit = qo::py::Attr(emitter, "emit")("cache.hit", data);
    // The announcement is awaited before the value is returned, so an exception from emit reaches
    // the caller in place of the cached value.
    co_await qo::py::Await(std::move(emit));
  }
  co_return value;
}

Task<py::object> Set(py::object self, py::object key, py::object value, py::object ttl) {
  Integration& s = State(self);
  py::object provider = s.provider;
  (void)qo::py::ReadTime(ttl, "ttl", {.none_ok = true, .negative_ok = true});
  // Only None selects the policy's value: a ttl of 0 goes to the provider as 0. The check above
  // discards its result, so the provider receives the caller's own object.
  py::object effective = ttl.is_none() ? qo::py::Attr(s.policy, "ttl") : ttl;
  py::object call = qo::py::Attr(provider, "set")(key, value, effective);
  co_await qo::py::Await(std::move(call));
  co_return py::none();
}

Task<py::object> Delete(py::object self, py::object key) {
  py::object provider = State(self).provider;
  py::object call = qo::py::Attr(provider, "delete")(key);
  co_await qo::py::Await(std::move(call));
  co_return py::none();
}

// Matches None and the empty str only; other values, such as the number 0, count as ids.
bool EmptyId(py::handle id) { return id.is_none() || (PyUnicode_Check(id.ptr()) && PyUnicode_GET_LENGTH(id.ptr()) == 0); }

Task<py::object> InvalidateSource(py::object self, py::object source_id, py::object tenant) {
  // The id ends up in a prefix deletion, which can remove many entries, so an empty one stops here
  // before any prefix is built.
  if (EmptyId(source_id)) co_return py::none();
  py::object provider = State(self).provider;
  // Tenant and source id are joined into one part, which confines the prefix to that tenant's
  // entries for the source.
  py::object scoped = qo::mod::core::tenancy::ScopedKey(qo::mod::core::tenancy::ResolveTenant(tenant), source_id);
  py::object prefix = MakeKey(self, py::make_tuple(scoped));
  py::object drop = qo::py::Attr(provider, "delete_prefix")(prefix);
  co_await qo::py::Await(std::move(drop));
  // The metadata key comes from a different key class than the prefix, so that entry is deleted by
  // its own key. The two deletions are separate steps: if the first raises, the metadata entry
  // stays.
  py::object key = KeysClass().attr("source_metadata")(source_id, py::arg("tenant") = tenant);
  py::object del = qo::py::Attr(provider, "delete")(key);
  co_await qo::py::Await(std::move(del));
  co_return py::none();
}

// One chunk has one content entry, so a single key is deleted and no prefix is involved.
Task<py::object> InvalidateChunk(py::object self, py::object chunk_id, py::object tenant) {
  if (EmptyId(chunk_id)) co_return py::none();
  py::object provider = State(self).provider;
  py::object key = KeysClass().attr("chunk_content")(chunk_id, py::arg("tenant") = tenant);
  py::object del = qo::py::Attr(provider, "delete")(key);
  co_await qo::py::Await(std::move(del));
  co_return py::none();
}

py::object DataOf(py::handle event) { return qo::py::Attr(event, "data"); }

Task<py::object> OnInvalidateSource(py::object self, py::object event) {
  py::object data = DataOf(event);
  // A missing "source_id" becomes "", which InvalidateSource ignores, so an incomplete event
  // deletes nothing. A missing "tenant" becomes None, the same as a direct call without one.
  py::object id = data.attr("get")("source_id", "");
  py::object tenant = data.attr("get")("tenant", py::none());
  co_await InvalidateSource(self, id, tenant);
  co_return py::none();
}

Task<py::object> OnInvalidateChunk(py::object self, py::object event) {
  py::object data = DataOf(event);
  py::object id = data.attr("get")("chunk_id", "");
  py::object tenant = data.attr("get")("tenant", py::none());
  co_await InvalidateChunk(self, id, tenant);
  co_return py::none();
}

void Bind(py::module_& m) {
  m.doc() = "KnowledgeCacheIntegration: a knowledge facade over a cache provider.";
  py::class_<Integration> cls(m, "KnowledgeCacheIntegration",
                              "Policy-scoped keys, reads announced as \"cache.hit\" events, writes with the policy's\n"
                              "time-to-live, and invalidation of a source's or chunk's entries (also on the emitter's\n"
                              "\"knowledge.source.invalidated\" and \"knowledge.chunk.invalidated\" events).",
                              qo::py::GcMembers<Integration, &Integration::provider, &Integration::policy,
                                                &Integration::emitter>());
  cls.def(py::init([](py::object provider, py::object policy, py::object emitter) {
            // Without a policy, each instance gets a new one with the class's defaults. The
            // emitter may stay None, which Get and the subscribing initializer both test for.
            if (policy.is_none()) policy = qo::py::Imported(qo::py::ImportName::kCachePolicy)();
            return Integration{provider, policy, emitter};
          }),
          py::arg("cache_provider"), py::arg("cache_policy") = py::none(), py::arg("event_emitter") = py::none());
  // Subscriptions need the Python object, so they are made once the instance exists.
  py::object plain_init = cls.attr("__init__");
  cls.def_property_readonly("_provider", [](Integration& s) { return s.provider; });
  cls.def_property_readonly("_policy", [](Integration& s) { return s.policy; });
  cls.def_property_readonly("_emitter", [](Integration& s) { return s.emitter; });
  cls.def("make_key", &MakeKey, "The policy-scoped key of the parts (CacheKeyGenerator.make_key).");
  qo::py::DefAsync(cls, "get", &Get, "self, key: str",
                   "The stored value, or None; a hit is announced as \"cache.hit\" on the emitter first.");
  qo::py::DefAsync(cls, "set", &Set, "self, key: str, value: Any, ttl: float | None = None",
                   "Stores the value with `ttl`, or the policy's ttl when None.");
  qo::py::DefAsync(cls, "delete", &Delete, "self, key: str", "Deletes the entry.");
  qo::py::DefAsync(cls, "invalidate_source", &InvalidateSource, "self, source_id: str, *, tenant: str | None = None",
                   "Deletes the entries under the source's policy-scoped prefix, then its metadata entry.");
  qo::py::DefAsync(cls, "invalidate_chunk", &InvalidateChunk, "self, chunk_id: str, *, tenant: str | None = None",
                   "Deletes the chunk's content entry.");
  qo::py::DefAsync(cls, "_on_invalidate_source", &OnInvalidateSource, "self, event: Event",
                   "Handler of \"knowledge.source.invalidated\".");
  qo::py::DefAsync(cls, "_on_invalidate_chunk", &OnInvalidateChunk, "self, event: Event",
                   "Handler of \"knowledge.chunk.invalidated\".");
  py::cpp_function subscribing_init(
      [plain_init](py::object self, py::object provider, py::object policy, py::object emitter) {
        // Has to come first: it creates the C++ state that the handlers read through State(self).
        plain_init(self, provider, policy, emitter);
        if (!emitter.is_none()) {
          // The bound method holds a reference to the instance, so an emitter that stores it keeps
          // the instance alive, while the instance in turn holds the emitter.
          emitter.attr("on")("knowledge.source.invalidated", self.attr("_on_invalidate_source"));
          emitter.attr("on")("knowledge.chunk.invalidated", self.attr("_on_invalidate_chunk"));
        }
      },
      py::name("__init__"), py::is_method(cls), py::arg("cache_provider"),
      py::arg("cache_policy") = py::none(), py::arg("event_emitter") = py::none());
  // The original initializer was fetched before this replacement; looked up afterwards, it would
  // be the wrapper itself, which would then call itself without end.
  py::setattr(cls, "__init__", subscribing_init);
  m.attr("__all__") = py::list(py::make_tuple("KnowledgeCacheIntegration"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::integration::cache

namespace qo::modules {
void BindRuntimeKnowledgeIntegrationCache(pybind11::module_& m) {
  qo::mod::runtime::knowledge::integration::cache::Bind(m);
}
}  // namespace qo::modules
