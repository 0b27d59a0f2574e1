// The Chromium page load shared by the headless-Chromium and the Chrome DevTools scrapers: one
// browser process per attempt, driven over DevTools on a worker thread.
//
// Concurrency: BrowserAttempt runs on the event loop thread with the GIL held and awaits the
// browser work on a worker thread; that work touches no Python object.
#pragma once

#include <string>
#include <vector>

#include "bridge/bridge.hpp"

namespace qo::modules::web {

struct BrowserAttemptOptions {
  bool headless = true;
  std::string user_agent;                 // empty: the browser's own
  std::vector<std::string> extra_args;    // browser command-line arguments
  double navigation_timeout = 30.0;
  bool wait_network_idle = true;
  double idle_timeout = 30.0;
  double content_timeout = 30.0;
  bool cookies_one_by_one = false;
  std::string proxy_username;  // answered to the proxy's authentication challenge
  std::string proxy_password;
};

// Loads `url` in a new Chromium and returns extract_smart's result (looked up on `module`).
qo::py::Task<py::object> BrowserAttempt(const char* module, py::object url, py::object cookies,
                                        BrowserAttemptOptions options);

// Registers the translation of browser time-outs to TimeoutError (idempotent).
void RegisterBrowserErrors();

}  // namespace qo::modules::web
