// Chromium driven over the DevTools protocol: a browser process started for one page load with a
// fresh profile, a DevTools session over its WebSocket endpoint, and the page load itself (fresh
// browser context, user agent, cookies, navigation, load-state waits, the rendered HTML).
//
// Every request the page makes (the navigation, its redirects and its sub-resources) is paused and
// passed to the caller's request filter first, so the address guard judges each one. Blocking:
// run on a worker thread. Objects are used by one thread at a time; nothing is shared between them.
#ifndef QO_WEB_DEVTOOLS_HPP_
#define QO_WEB_DEVTOOLS_HPP_

#include <sys/types.h>

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/json/json.hpp"
#include "lib/web/websocket.hpp"

namespace qo::web {

class BrowserError : public qo::Error {
 public:
  explicit BrowserError(const std::string& message) : qo::Error(qo::ErrorKind::kIOError, message) {}
};

// A load state or a bounded step did not complete in time.
class BrowserTimeout : public BrowserError {
 public:
  using BrowserError::BrowserError;
};

// The Chromium executable: $QUARLO_CHROMIUM when set, else the first of chromium, chromium-browser,
// google-chrome on PATH. Empty when none is found.
std::string FindChromium();

struct BrowserLaunch {
  std::string executable;  // empty: FindChromium()
  bool headless = true;
  std::vector<std::string> extra_args;  // e.g. "--proxy-server=http://proxy:3128"
  double startup_timeout_seconds = 30.0;
};

class ChromiumProcess {
 public:
  // Starts the browser with a new temporary profile and waits for its DevTools endpoint.
  // Throws BrowserError when it cannot start. The browser runs in a process group of its own and is
  // killed by the kernel when the thread that started it ends (PR_SET_PDEATHSIG), so it never
  // outlives the host process, even when that is killed outright.
  explicit ChromiumProcess(const BrowserLaunch& launch);
  // Stops the browser (its whole process group) and removes the profile.
  ~ChromiumProcess();
  ChromiumProcess(const ChromiumProcess&) = delete;
  ChromiumProcess& operator=(const ChromiumProcess&) = delete;

  const std::string& websocket_url() const { return websocket_url_; }
  pid_t pid() const { return pid_; }
  // Waits up to `seconds` for the process to exit after Browser.close; true when it did.
  bool WaitExit(double seconds);

 private:
  void Kill();
  pid_t pid_ = -1;
  std::string profile_dir_;
  std::string websocket_url_;
};

class DevToolsSession {
 public:
  DevToolsSession(const std::string& websocket_url, Deadline deadline);

  // Sends a command and waits for its answer; throws BrowserError for a protocol error answer and
  // BrowserTimeout when the deadline passes. Events read meanwhile are queued.
  qo::Json Call(const std::string& method, qo::Json params, const std::string& session_id,
                      Deadline deadline);
  // Sends a command without waiting for its answer.
  void Send(const std::string& method, qo::Json params, const std::string& session_id);
  // The first queued or arriving event for which `match` is true; BrowserTimeout at the deadline.
  qo::Json WaitEvent(const std::function<bool(const qo::Json&)>& match, Deadline deadline,
                           const std::string& what);
  // Called for every event as it arrives, before it is queued; returns true when it consumed it.
  void SetEventHook(std::function<bool(const qo::Json&)> hook) { hook_ = std::move(hook); }

 private:
  bool ReadOne(Deadline deadline);  // false on time-out
  WebSocketClient socket_;
  long long next_id_ = 1;
  std::deque<qo::Json> events_;
  std::vector<qo::Json> answers_;
  std::function<bool(const qo::Json&)> hook_;
};

struct PageLoad {
  std::string url;
  std::string user_agent;               // empty: the browser's own
  qo::Json cookies = qo::Json::array();  // cookie maps in the DevTools form
  bool cookies_one_by_one = false;      // one set-cookie command per cookie, in order
  double navigation_timeout = 30.0;     // seconds, for the navigation and its load state
  std::string navigation_state = "DOMContentLoaded";  // lifecycle event that ends the navigation
  bool wait_network_idle = true;        // then wait for "networkIdle"
  double idle_timeout = 30.0;
  double content_timeout = 30.0;        // bound of the HTML read
  // Credentials answered to the proxy's authentication challenges; empty: none.
  std::string proxy_username;
  std::string proxy_password;
  // Judges every request of the page; false blocks it. Null lets every request through.
  std::function<bool(const std::string& url)> request_filter;
};

// Loads the page in a new browser context of the session's browser and returns its HTML.
std::string LoadPageHtml(DevToolsSession& session, const PageLoad& load);

// Closes the browser through the session (all contexts and pages with it).
void CloseBrowser(DevToolsSession& session, double timeout_seconds);

// The default request filter of the scrapers: data: and blob: resources pass; http and https URLs
// pass when the address guard accepts them; everything else is blocked.
bool GuardedRequest(const std::string& url);

}  // namespace qo::web

#endif  // QO_WEB_DEVTOOLS_HPP_
