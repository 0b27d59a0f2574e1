// quarlo.infrastructure.web.rate_limiter: at most a set number of requests per second to any one host.
#include "lib/web/rate_window.hpp"

#include <algorithm>
#include <climits>

#include "bridge/bridge.hpp"
#include "lib/telemetry/clock.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::infrastructure::web::rate_limiter {
namespace py = pybind11;
namespace web = ::qo::mod::infrastructure::web;
namespace {

using qo::py::Task;

class RateLimiter {
 public:
  explicit RateLimiter(int max_per_second) : window_(max_per_second) {}

  Task<void> Acquire(std::string host) {
    // One fair lock for the whole limiter, held through the sleep.
    co_await lock_.Acquire();
    qo::py::LockGuard guard(lock_);
    double wait = window_.Prune(host, ::qo::telemetry::MonotonicSeconds());
    if (wait > 0) co_await qo::py::Sleep(wait);
    window_.Record(host, ::qo::telemetry::MonotonicSeconds());
  }

  int max_per_second() const { return window_.max_per_second(); }
  py::dict Timestamps() {
    py::dict out;
    for (const auto& host : hosts_seen()) out[py::str(host)] = py::cast(window_.Readings(host));
    return out;
  }
  const qo::py::AsyncLock& lock() const { return lock_; }

  // The lock (an asyncio.Lock, which users can reach as `_lock`) is this limiter's one Python
  // object. Clear leaves it in place: an acquisition in flight still releases it, and the lock's own
  // attributes are cleared by the collector when a cycle runs through it.
  int Traverse(visitproc visit, void* arg) const {
    Py_VISIT(lock_.object().ptr());
    return 0;
  }
  void Clear() {}

 private:
  std::vector<std::string> hosts_seen() { return window_hosts_; }
  friend Task<void> AcquireFor(py::object self, py::object host);
  qo::web::RequestWindow window_;
  qo::py::AsyncLock lock_;
  std::vector<std::string> window_hosts_;
  friend void RememberHost(RateLimiter& r, const std::string& host);
};

void RememberHost(RateLimiter& r, const std::string& host) {
  for (const auto& h : r.window_hosts_) {
    if (h == host) return;
  }
  r.window_hosts_.push_back(host);
}

Task<void> AcquireFor(py::object self, py::object host) {
  RateLimiter& limiter = qo::py::Self<RateLimiter>(self);
  std::string key = qo::py::Utf8(host, "host");
  RememberHost(limiter, key);
  co_await limiter.Acquire(std::move(key));
}

}  // namespace
}  // namespace qo::mod::infrastructure::web::rate_limiter

namespace qo::modules {

void BindWebRateLimiter(py::module_& m) {
  using namespace ::qo::mod::infrastructure::web::rate_limiter;
  m.doc() = "A per-host request rate limiter over a sliding one-second window.";
  py::class_<RateLimiter> cls(m, "RateLimiter",
                              "Keeps a client to at most max_per_second requests per host within any one second.\n"
                              "acquire(host) waits, holding the limiter's one fair lock, until a request may go.",
                              qo::py::GcType<RateLimiter>());
  cls.def(py::init([](py::object max_per_second) {
            const long long rate = qo::py::ReadCount(max_per_second, "max_per_second", qo::py::kNoFloor);
            if (rate < 1) {
              qo::py::RaiseBuiltin(PyExc_ValueError, "max_per_second must be at least 1, got " + std::to_string(rate));
            }
            // A window never holds more than INT_MAX readings: a larger rate is no limit at all.
            return std::make_unique<RateLimiter>(static_cast<int>(std::min<long long>(rate, INT_MAX)));
          }),
          py::arg("max_per_second") = 5)
      .def_property_readonly("_max_per_second", &RateLimiter::max_per_second)
      .def_property_readonly("_timestamps", &RateLimiter::Timestamps)
      .def_property_readonly("_lock", [](const RateLimiter& r) { return r.lock().object(); });
  qo::py::DefAsync(cls, "acquire", &AcquireFor, "self, host",
                   "Waits until one more request to `host` fits in its one-second window, then counts it.");
}

}  // namespace qo::modules
