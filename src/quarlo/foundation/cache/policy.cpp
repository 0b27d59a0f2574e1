// quarlo.foundation.cache.policy: cache scopes and the cache policy record.
#include <cstdint>
#include <string>

#include "bridge/bridge.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::foundation::cache::policy {
namespace py = pybind11;
namespace {

// Defines the scope enum and the policy record that cache keys are built from. The struct holds
// the values, and the binder exposes each member as a Python field with its default, then attaches
// a check of the time-to-live that runs after construction. The enum has to exist first, because
// the record's default scope is one of its members.
struct CachePolicy {
  double ttl = 300.0;
  // Python sees this member as `namespace`, a reserved word in C++; `make_key` reads it under that
  // name.
  std::string ns;
  // Kept as the Python enum member itself, which lets `ScopeLetter` match it by identity.
  py::object scope;
  int64_t max_size = 1000;
  std::string eviction;
  int64_t version = 1;
  bool compression = false;
  std::string serialization;
};

}  // namespace
}  // namespace qo::mod::foundation::cache::policy

namespace qo::modules {

void BindFoundationCachePolicy(py::module_& m) {
  using ::qo::mod::foundation::cache::policy::CachePolicy;
  py::object scope_cls = qo::py::MakeEnumClass(
      m, "CacheScope", {{"GLOBAL", "global"}, {"TENANT", "tenant"}, {"SESSION", "session"}, {"REQUEST", "request"}},
      qo::py::EnumKind::kStr, "Scope of a cached entry; selects the scope letter of policy keys.");
  // Fetched once and captured by the field's factory, so policies built without a scope share this
  // one member.
  py::object global = scope_cls.attr("GLOBAL");
  qo::py::Record<CachePolicy> rec(m, "CachePolicy",
                                  "How a cache names and keeps entries: time-to-live in seconds (NaN is refused with "
                                  "ValueError), key namespace, scope and version, and settings carried for cache "
                                  "implementations.");
  // The defaults `lru` and `json` are given only here, while the numeric ones also appear in the
  // struct and need to stay equal in both places.
  rec.field("ttl", &CachePolicy::ttl, 300.0)
      .field("namespace", &CachePolicy::ns, std::string())
      .field("scope", &CachePolicy::scope, qo::py::Factory([global] { return global; }))
      .field("max_size", &CachePolicy::max_size, int64_t{1000})
      .field("eviction", &CachePolicy::eviction, std::string("lru"))
      .field("version", &CachePolicy::version, int64_t{1})
      .field("compression", &CachePolicy::compression, false)
      .field("serialization", &CachePolicy::serialization, std::string("json"));
  qo::mod::time_checks::CheckTimesAfterInit(rec.cls(), "CachePolicy", [](const CachePolicy& p) {
    qo::py::ReadTime(p.ttl, "CachePolicy ttl", {.negative_ok = true});
  });
  m.attr("__all__") = py::list(py::make_tuple("CacheScope", "CachePolicy"));
}

}  // namespace qo::modules
