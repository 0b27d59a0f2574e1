#include "quarlo/infrastructure/web/browser.hpp"

#include <nlohmann/json.hpp>

#include "lib/web/devtools.hpp"
#include "lib/web/ssrf.hpp"
#include "quarlo/infrastructure/web/common.hpp"

namespace qo::mod::infrastructure::web::browser {
namespace py = pybind11;
using namespace ::qo::modules::web;
namespace {

struct BrowserJob {
  std::string url;
  nlohmann::json cookies;
  BrowserAttemptOptions options;
  std::string html;
  std::optional<std::string> timeout;  // failures, reported as data
  std::optional<std::string> error;
};

std::string LoadInBrowser(const BrowserJob& job);

void RunBrowser(BrowserJob& job) {
  try {
    job.html = LoadInBrowser(job);
  } catch (const qo::web::BrowserTimeout& e) {
    job.timeout = e.what();
  } catch (const std::exception& e) {
    job.error = e.what();
  }
}

std::string LoadInBrowser(const BrowserJob& job) {
  const BrowserAttemptOptions& options = job.options;
  qo::web::BrowserLaunch launch;
  launch.headless = options.headless;
  launch.extra_args = options.extra_args;
  // The page's own host goes to the address the guard judged, not to a second lookup of the name
  // (through a proxy, the proxy resolves it).
  bool proxied = false;
  for (const auto& arg : options.extra_args) proxied = proxied || arg.rfind("--proxy-server=", 0) == 0;
  qo::web::GuardedUrl guarded = qo::web::ValidateUrl(job.url);
  if (!proxied && !guarded.literal && !guarded.addresses.empty()) {
    qo::web::IpAddress address = guarded.addresses.front();
    address.zone.clear();
    std::string text = qo::web::ToText(address);
    launch.extra_args.push_back("--host-resolver-rules=MAP " + guarded.host + " " +
                                (address.v6 ? "[" + text + "]" : text));
  }
  qo::web::ChromiumProcess browser(launch);
  qo::web::DevToolsSession session(browser.websocket_url(), std::chrono::steady_clock::now() + std::chrono::seconds(30));
  qo::web::PageLoad load;
  load.url = job.url;
  load.user_agent = options.user_agent;
  load.cookies = job.cookies;
  load.cookies_one_by_one = options.cookies_one_by_one;
  load.navigation_timeout = options.navigation_timeout;
  load.wait_network_idle = options.wait_network_idle;
  load.idle_timeout = options.idle_timeout;
  load.content_timeout = options.content_timeout;
  load.proxy_username = options.proxy_username;
  load.proxy_password = options.proxy_password;
  load.request_filter = qo::web::GuardedRequest;
  std::string page = qo::web::LoadPageHtml(session, load);
  qo::web::CloseBrowser(session, 10);
  browser.WaitExit(5);
  return page;
}

}  // namespace
}  // namespace qo::mod::infrastructure::web::browser

namespace qo::modules::web {

qo::py::Task<py::object> BrowserAttempt(const char* module, py::object url, py::object cookies,
                                        BrowserAttemptOptions options) {
  std::string target = Utf8(url, "url");
  nlohmann::json cookie_list = nlohmann::json::array();
  if (!cookies.is_none() && py::len(cookies) > 0) {
    std::string text = py::cast<std::string>(qo::py::ImportAttr("json", "dumps")(cookies));
    cookie_list = nlohmann::json::parse(text);
  }
  auto job = std::make_shared<::qo::mod::infrastructure::web::browser::BrowserJob>();
  job->url = std::move(target);
  job->cookies = std::move(cookie_list);
  job->options = std::move(options);
  co_await OnWorker(job, &::qo::mod::infrastructure::web::browser::RunBrowser);
  if (job->timeout) throw qo::web::BrowserTimeout(*job->timeout);
  if (job->error) qo::py::RaiseBuiltin(PyExc_RuntimeError, *job->error);
  std::string html = std::move(job->html);
  co_return ModuleAttr(module, "extract_smart")(Str(html), url);
}

void RegisterBrowserErrors() {
  static bool done = false;
  if (done) return;
  done = true;
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const qo::web::BrowserTimeout& e) {
      PyErr_SetString(PyExc_TimeoutError, e.what());
    }
  });
}

}  // namespace qo::modules::web
