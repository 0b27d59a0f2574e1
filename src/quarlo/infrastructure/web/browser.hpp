// The Chromium page load shared by the headless-Chromium and the Chrome DevTools scrapers: one
// browser process per attempt, driven over DevTools on a worker thread.
//
// Concurrency: BrowserAttempt runs on the event loop thread with the GIL held and awaits the
// browser work on a worker thread; that work touches no Python object.
#pragma once

#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "lib/json/json.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::infrastructure::web {
namespace py = pybind11;

struct BrowserAttemptOptions {
  bool headless = true;
  std::string user_agent;                 // empty: the browser's own
  std::vector<std::string> extra_args;    // browser command-line arguments
  double navigation_timeout = 30.0;
  bool wait_network_idle = true;
  double idle_timeout = 30.0;
  double content_timeout = 30.0;
  bool cookies_one_by_one = false;
  // The caller's proxy ("http://host:port" or "host:port"; empty: none), chained behind the egress
  // guard with these credentials; hosts of the bypass list (comma-separated patterns) go direct.
  std::string proxy_server;
  std::string proxy_username;
  std::string proxy_password;
  std::string proxy_bypass;
};

// The upstream proxy of `options`, checked: raises ValueError naming the accepted schemes for a
// proxy that cannot be chained behind the egress guard (socks, https, ...). Call it before any
// attempt so that such a proxy is refused at once rather than bypassing the guard.
void CheckChainableProxy(const BrowserAttemptOptions& options);

// The caller's cookies (None, or a list of cookie maps) as the JSON the browser is sent, through the
// bridge's JSON layer. A value that cannot go is refused here, where the cookies enter, naming the
// cookie and the field: NaN and the infinities (no JSON number; ValueError), text holding a lone
// surrogate (the browser takes UTF-8; ValueError), an object JSON does not know (TypeError).
qo::Json CookieJson(py::handle cookies);

// Loads `url` in a new Chromium with `cookies` (CookieJson's) and returns the result of the
// module's extract_smart (read from `module` when the page is in).
qo::py::Task<py::object> BrowserAttempt(::qo::mod::module_globals::ModuleGlobals module, py::object url,
                                        qo::Json cookies, BrowserAttemptOptions options);

// Registers the translation of browser time-outs to TimeoutError (idempotent).
void RegisterBrowserErrors();

}  // namespace qo::mod::infrastructure::web
