#include "quarlo/infrastructure/web/browser.hpp"

#include <signal.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

#include "bridge/names.hpp"
#include "lib/json/json.hpp"
#include "lib/strings/ascii.hpp"
#include "lib/web/devtools.hpp"
#include "lib/web/egress.hpp"
#include "lib/web/ssrf.hpp"

namespace qo::mod::infrastructure::web::browser {
namespace py = pybind11;
using namespace ::qo::mod::infrastructure::web;
namespace {

// The running browser of a job, for the coroutine that waits for it: leaving that wait early kills
// the browser's process group, which ends the job's DevTools session at once. The lock keeps the
// worker from reaping the browser (which would free its process id) while it is being killed.
struct BrowserHandle {
  std::mutex mu;
  pid_t pid = 0;
  bool cancelled = false;

  void Kill() {
    std::lock_guard<std::mutex> lock(mu);
    cancelled = true;
    if (pid > 0) ::kill(-pid, SIGKILL);
  }
};

class KillOnExit {
 public:
  explicit KillOnExit(std::shared_ptr<BrowserHandle> handle) : handle_(std::move(handle)) {}
  ~KillOnExit() {
    if (handle_) handle_->Kill();
  }
  KillOnExit(const KillOnExit&) = delete;
  KillOnExit& operator=(const KillOnExit&) = delete;
  void Release() { handle_.reset(); }

 private:
  std::shared_ptr<BrowserHandle> handle_;
};

struct BrowserJob {
  std::shared_ptr<BrowserHandle> handle = std::make_shared<BrowserHandle>();
  std::string url;
  qo::Json cookies;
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
  // Every connection of the browser (sub-resources, frames, workers, WebSockets) passes the egress
  // proxy, which judges its target with the guard and connects only to judged addresses, or, with a
  // proxy of the caller's, forwards the judged request through that proxy (with its credentials);
  // the browser resolves no names itself.
  qo::web::ValidateUrl(job.url);
  std::unique_ptr<qo::web::EgressProxy> egress =
      options.proxy_server.empty()
          ? std::make_unique<qo::web::EgressProxy>()
          : std::make_unique<qo::web::EgressProxy>(qo::web::ParseUpstreamProxy(
                options.proxy_server, options.proxy_username, options.proxy_password, options.proxy_bypass));
  for (auto& arg : egress->BrowserArgs()) launch.extra_args.push_back(std::move(arg));
  qo::web::ChromiumProcess browser(launch);
  {
    std::lock_guard<std::mutex> lock(job.handle->mu);
    if (job.handle->cancelled) throw std::runtime_error("the scrape was cancelled");
    job.handle->pid = browser.pid();
  }
  // From here on the browser may be killed by a cancelled wait; it is reaped only after this.
  struct Forget {
    BrowserHandle& handle;
    ~Forget() {
      std::lock_guard<std::mutex> lock(handle.mu);
      handle.pid = 0;
    }
  };
  // A browser that does not take the DevTools connection (on a loaded machine, it may not answer the
  // handshake in time) did not come up: its start failed, as one that never opened the endpoint.
  std::optional<qo::web::DevToolsSession> devtools;
  try {
    devtools.emplace(browser.websocket_url(), std::chrono::steady_clock::now() + std::chrono::seconds(30));
  } catch (const qo::web::WebSocketError& e) {
    throw qo::web::BrowserError(std::string("Chromium did not take its DevTools connection: ") + e.what());
  }
  qo::web::DevToolsSession& session = *devtools;
  qo::web::PageLoad load;
  load.url = job.url;
  load.user_agent = options.user_agent;
  load.cookies = job.cookies;
  load.cookies_one_by_one = options.cookies_one_by_one;
  load.navigation_timeout = options.navigation_timeout;
  load.wait_network_idle = options.wait_network_idle;
  load.idle_timeout = options.idle_timeout;
  load.content_timeout = options.content_timeout;
  // The browser speaks only to the egress proxy, which asks nothing of it: the upstream proxy's
  // credentials are the egress proxy's to send.
  load.request_filter = qo::web::GuardedRequest;
  std::string page;
  {
    Forget forget{*job.handle};
    page = qo::web::LoadPageHtml(session, load);
  }
  qo::web::CloseBrowser(session, 10);
  browser.WaitExit(5);
  return page;
}

}  // namespace
}  // namespace qo::mod::infrastructure::web::browser

namespace qo::mod::infrastructure::web {

namespace {

// A field's place inside a cookie, for messages: 'value', 'a.b', 'list[2]'.
std::string FieldPath(const std::string& parent, const std::string& key) {
  return parent.empty() ? key : parent + "." + key;
}

// The first value of `cookie` (already JSON) that the browser cannot take, described, or nothing.
std::optional<std::string> UnsendableField(const qo::Json& cookie) {
  std::vector<std::pair<const qo::Json*, std::string>> pending{{&cookie, std::string()}};
  while (!pending.empty()) {
    auto [node, path] = pending.back();
    pending.pop_back();
    const std::string name = path.empty() ? std::string("the value") : "'" + path + "'";
    if (node->is_number_float() && !std::isfinite(node->get<double>())) {
      std::string value = std::isnan(node->get<double>()) ? "nan" : (node->get<double>() > 0 ? "inf" : "-inf");
      return name + " is " + value + ", which JSON cannot carry; give a finite number";
    }
    if (node->is_string() && !qo::IsUtf8(node->get_ref<const std::string&>())) {
      return name + " holds a lone surrogate, which the browser's UTF-8 cannot carry";
    }
    if (node->is_object()) {
      for (auto it = node->rbegin(); it != node->rend(); ++it) {
        if (!qo::IsUtf8(it.key())) {
          return "a field name of " + name + " holds a lone surrogate, which the browser's UTF-8 cannot carry";
        }
        pending.emplace_back(&it.value(), FieldPath(path, it.key()));
      }
    } else if (node->is_array()) {
      for (std::size_t i = node->size(); i-- > 0;) pending.emplace_back(&(*node)[i], path + "[" + std::to_string(i) + "]");
    }
  }
  return std::nullopt;
}

// "cookie 'sid' (cookies[0])", or "cookies[0]" for a cookie without a text name.
std::string CookieName(py::handle cookie, const std::string& where) {
  if (PyDict_Check(cookie.ptr())) {
    py::object name = qo::py::DictItemOr(cookie, "name", py::none());
    if (PyUnicode_Check(name.ptr())) return "cookie " + qo::py::Repr(name) + " (" + where + ")";
  }
  return where;
}

qo::Json OneCookie(py::handle cookie, const std::string& where) {
  qo::Json out;
  try {
    out = qo::py::ToJson(cookie);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
    qo::py::RaiseBuiltin(e.matches(PyExc_TypeError) ? PyExc_TypeError : PyExc_ValueError,
                         CookieName(cookie, where) + " cannot be sent to the browser: " + qo::py::Str(e.value()) +
                             "; a cookie's fields take text, numbers, booleans, None, lists and dicts");
  }
  if (std::optional<std::string> fault = UnsendableField(out)) {
    qo::py::RaiseBuiltin(PyExc_ValueError, CookieName(cookie, where) + " cannot be sent to the browser: " + *fault);
  }
  return out;
}

}  // namespace

qo::Json CookieJson(py::handle cookies) {
  qo::Json out = qo::Json::array();
  if (cookies.is_none() || py::len(cookies) == 0) return out;
  if (!PyList_Check(cookies.ptr()) && !PyTuple_Check(cookies.ptr())) {
    return OneCookie(cookies, "cookies");
  }
  py::list items = qo::py::ListCopy(cookies);
  for (std::size_t i = 0; i < items.size(); ++i) {
    out.push_back(OneCookie(items[i], "cookies[" + std::to_string(i) + "]"));
  }
  return out;
}

qo::py::Task<py::object> BrowserAttempt(::qo::mod::module_globals::ModuleGlobals module, py::object url,
                                        qo::Json cookies, BrowserAttemptOptions options) {
  std::string target = qo::py::Utf8(url, "url");
  auto job = std::make_shared<::qo::mod::infrastructure::web::browser::BrowserJob>();
  job->url = std::move(target);
  job->cookies = std::move(cookies);
  job->options = std::move(options);
  // Cancelling the scrape (or its time-out, or Ctrl-C) kills the browser at once.
  ::qo::mod::infrastructure::web::browser::KillOnExit kill_on_exit(job->handle);
  auto run = [job] { ::qo::mod::infrastructure::web::browser::RunBrowser(*job); };
  co_await qo::py::ToThread(run);
  kill_on_exit.Release();
  if (job->timeout) throw qo::web::BrowserTimeout(*job->timeout);
  if (job->error) qo::py::RaiseBuiltin(PyExc_RuntimeError, *job->error);
  std::string html = std::move(job->html);
  co_return module.Get("extract_smart")(qo::py::FromUtf8(html), url);
}

void CheckChainableProxy(const BrowserAttemptOptions& options) {
  if (options.proxy_server.empty()) return;
  qo::web::ParseUpstreamProxy(options.proxy_server, options.proxy_username, options.proxy_password, options.proxy_bypass);
}

void RegisterBrowserErrors() { qo::py::TranslateError<qo::web::BrowserTimeout>(PyExc_TimeoutError); }

}  // namespace qo::mod::infrastructure::web
