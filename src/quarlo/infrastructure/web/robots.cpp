// quarlo.infrastructure.web.robots: whether a site's robots rules let an agent fetch a page.
#include "lib/web/robots.hpp"

#include "bridge/bridge.hpp"
#include "lib/web/web_client.hpp"
#include "quarlo/infrastructure/web/page_exchange.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::infrastructure::web::robots {
namespace py = pybind11;
namespace web = ::qo::mod::infrastructure::web;
namespace {

using qo::py::Task;

struct RobotsJob {
  std::string url;
  std::optional<qo::web::PageRequest> request;  // none: the guard refused the robots file
};

// The guarded request of the robots file: resolves its name (blocking), on a worker thread.
void GuardRobots(RobotsJob& job) { job.request = qo::web::RobotsRequest(job.url); }

// Reads the site's robots file: the guard on a worker thread, the transfer on the HTTP client's I/O
// thread (no thread held while it waits), the rules read on the loop (the body is capped).
Task<py::object> IsAllowed(py::object url, py::object user_agent) {
  std::string target = qo::py::Utf8(url, "url");
  std::string agent = qo::py::Utf8(user_agent, "user_agent");
  qo::web::RobotsUrl(target);  // a URL that cannot be split is the caller's error
  auto job = std::make_shared<RobotsJob>();
  job->url = std::move(target);
  auto guard = [job] { GuardRobots(*job); };
  co_await qo::py::ToThread(guard);
  if (!job->request) co_return py::bool_(true);
  auto exchange = std::make_shared<::qo::mod::infrastructure::web::PageExchange>();
  exchange->request = std::move(*job->request);
  qo::py::Task<void> send = ::qo::mod::infrastructure::web::SendPage(exchange);
  co_await send;
  if (exchange->error) co_return py::bool_(true);
  bool allowed = qo::web::RobotsVerdict(job->url, agent, exchange->response);
  co_return py::bool_(allowed);
}

}  // namespace
}  // namespace qo::mod::infrastructure::web::robots

namespace qo::modules {

void BindWebRobots(py::module_& m) {
  using namespace ::qo::mod::infrastructure::web::robots;
  m.doc() = "Robots rules: one fresh read of a site's /robots.txt per check.";
  qo::py::DefAsync(m, "is_allowed", &IsAllowed, "url, user_agent='*'",
                   "True unless a disallow line that applies to '*' or to exactly `user_agent` is a prefix of the\n"
                   "URL's path. Reads scheme://host/robots.txt afresh (5-second time-out, no redirects); a missing\n"
                   "file, any status but 200 and any failure to read it mean True. Raises ValueError only for a URL\n"
                   "that cannot be split.");
}

}  // namespace qo::modules
