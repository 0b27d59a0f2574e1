// quarlo.foundation.cache.provider: the asynchronous cache interface.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::foundation::cache::provider {
namespace py = pybind11;
namespace {

// Defines the abstract cache interface: five asynchronous operations a provider must supply, and
// one, `delete_prefix`, that has a default. The default runs this coroutine, which refuses with an
// error naming the provider's own class. A provider that can delete by prefix overrides it, and
// callers of one that cannot get an exception instead of a count.
qo::py::Task<py::object> NoPrefixDeletion(py::object self) {
  // Taken from the runtime type of `self`, so the message names the concrete subclass and not
  // `CacheProvider`.
  std::string cls = py::cast<std::string>(py::type::handle_of(self).attr("__name__"));
  qo::py::RaiseBuiltin(PyExc_NotImplementedError,
                       cls + " cannot delete by prefix; scoped cache invalidation needs it. Implement "
                             "delete_prefix, or use a provider that supports it.");
  // The raise above leaves before this point. The `co_return` is still needed, as it is what makes
  // the function a coroutine.
  co_return py::none();
}

}  // namespace
}  // namespace qo::mod::foundation::cache::provider

namespace qo::modules {

void BindFoundationCacheProvider(py::module_& m) {
  py::object cls = qo::py::MakeAbstractClass(
      m, "CacheProvider", "An asynchronous key-value cache: get, set with a time-to-live, delete, exists, clear.");
  qo::py::AbstractAsyncMethod(cls, "get", "self, key: str",
                              "The value stored under `key`, or None when it is absent or expired.");
  qo::py::AbstractAsyncMethod(cls, "set", "self, key: str, value: Any, ttl: float | None = None",
                              "Stores `value` under `key` for `ttl` seconds (None: the cache's default).");
  qo::py::AbstractAsyncMethod(cls, "delete", "self, key: str", "Removes `key`; True when an entry was removed.");
  qo::py::AbstractAsyncMethod(cls, "exists", "self, key: str", "True when a live entry is stored under `key`.");
  qo::py::AbstractAsyncMethod(cls, "clear", "self", "Removes every entry.");
  // Attached as an ordinary method, not an abstract one, so a subclass without prefix deletion can
  // still be instantiated and fails only when this is called. `MemoryCache` is registered with the
  // interface and not derived from it, so it inherits nothing from here and brings its own
  // version.
  qo::py::DefAsync(cls, "delete_prefix",
                   [](py::object self, py::object) {
                     return ::qo::mod::foundation::cache::provider::NoPrefixDeletion(self);
                   },
                   "self, prefix: str",
                   "Removes every key that starts with `prefix` and returns how many; this default refuses with "
                   "NotImplementedError.");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple("CacheProvider"));
}

}  // namespace qo::modules
