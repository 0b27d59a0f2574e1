/*
 * Runs Chromium as a child process with a throwaway profile, drives it over the DevTools protocol
 * and returns the HTML of a loaded page. ChromiumProcess yields the websocket URL that a
 * DevToolsSession connects to, and LoadPageHtml then issues its commands through that session.
 * Incoming messages are read only inside Call and WaitEvent, by way of ReadOne, which sorts them
 * into answers, events and those the event hook consumes. A paused request therefore moves on only
 * while one of these two is waiting.
 */
#include "lib/web/devtools.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lib/telemetry/wait.hpp"
#include "lib/web/ssrf.hpp"
#include "lib/web/url.hpp"

extern char** environ;

namespace qo::web {
namespace {

using json = qo::Json;
using Clock = std::chrono::steady_clock;

Deadline After(double seconds) {
  return Clock::now() + qo::telemetry::WaitDuration(seconds);  // an infinite time-out: the longest wait
}

std::string FormatMs(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0fms", seconds * 1000.0);
  return buf;
}

bool IsExecutable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

}  // namespace

// A non-empty QUARLO_CHROMIUM is final: if it is not executable the result is empty, with no
// fall-back to PATH. Otherwise the names are tried in order of preference, each over the whole
// PATH, so a chromium in the last directory wins over a google-chrome in the first.
std::string FindChromium() {
  if (const char* env = std::getenv("QUARLO_CHROMIUM"); env != nullptr && *env != '\0') {
    return IsExecutable(env) ? env : "";
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
    size_t start = 0;
    while (start <= dirs.size()) {
      // For "/a::/b" the turns see "/a", an empty entry that is skipped, and "/b", where no colon
      // is left and the loop ends.
      size_t end = dirs.find(':', start);
      std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!dir.empty() && IsExecutable(dir + "/" + name)) return dir + "/" + name;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return "";
}

// Returns once the DevTools endpoint is known. The destructor does not run for a constructor that
// throws, so the failure branches after the profile is made reap the child and remove the
// directory themselves.
ChromiumProcess::ChromiumProcess(const BrowserLaunch& launch) {
  std::string exe = launch.executable.empty() ? FindChromium() : launch.executable;
  if (exe.empty() || !IsExecutable(exe)) {
    throw BrowserError("Chromium executable not found (looked for chromium, chromium-browser and google-chrome "
                       "on PATH; set QUARLO_CHROMIUM to its path)");
  }
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
  char templ[] = "/tmp/quarlo-chromium-XXXXXX";
  if (mkdtemp(templ) == nullptr) throw BrowserError(std::string("cannot create a browser profile: ") + std::strerror(errno));
  profile_dir_ = templ;

  std::vector<std::string> args = {
      exe,
      "--remote-debugging-port=0",
      "--user-data-dir=" + profile_dir_,
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-client-side-phishing-detection",
      "--disable-domain-reliability",
      "--disable-breakpad",
      "--disable-component-extensions-with-background-pages",
      "--disable-features=NetworkTimeServiceQuerying,Translate,OptimizationHints,MediaRouter,"
      "DialMediaRouteProvider,AutofillServerCommunication,CertificateTransparencyComponentUpdater",
      "--no-pings",
      "--disable-component-update",
      "--disable-sync",
      "--disable-extensions",
      "--disable-default-apps",
      "--disable-dev-shm-usage",
      "--disable-gpu",
      "--metrics-recording-only",
      "--password-store=basic",
      "--use-mock-keychain",
  };
  // Chromium refuses to start its sandbox as root.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  if (launch.headless) args.push_back("--headless=new");
  for (const auto& a : launch.extra_args) args.push_back(a);
  args.push_back("about:blank");
  // The pointers lead into the strings of args, which must not change from here to execve. The
  // array is built before the fork because the child may not allocate memory.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // fork and exec rather than posix_spawn: the child must ask for PR_SET_PDEATHSIG before exec.
  // Between fork and exec the child makes only async-signal-safe calls.
  sigset_t all;
  sigfillset(&all);
  sigset_t saved;
  pthread_sigmask(SIG_SETMASK, &all, &saved);  // no handler runs in the child before it resets them
  const pid_t parent = getpid();
  const char* exe_path = exe.c_str();
  int rc = 0;
  pid_ = fork();
  if (pid_ == 0) {
    // The child becomes leader of a new process group whose id is its pid; kill(-pid_) relies on
    // this to reach the browser's helpers too.
    setsid();
    // The kernel sends this signal when the thread that forked ends, not just the process, so the
    // constructing thread has to live as long as the browser.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the prctl call would never trigger the signal; the changed parent
    // pid shows that case.
    if (getppid() != parent) _exit(127);  // the parent is already gone
    int null_in = open("/dev/null", O_RDONLY);
    int null_out = open("/dev/null", O_WRONLY);
    if (null_in >= 0) dup2(null_in, 0);
    if (null_out >= 0) {
      dup2(null_out, 1);
      dup2(null_out, 2);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Exec resets handlers by itself but keeps ignored signals ignored, so an ignored SIGPIPE
    // would otherwise pass to the browser. The calls for SIGKILL and SIGSTOP fail, which does no
    // harm.
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    // The mask survives exec, so it has to be emptied here, and only after the handlers are reset:
    // a pending signal may be delivered at once.
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    execve(exe_path, argv.data(), environ);
    // _exit skips the exit handlers and stdio buffers copied from the parent. The parent sees a
    // failed exec as an exit during start-up, with the raw wait status 32512 (127 * 256).
    _exit(127);
  }
  if (pid_ < 0) rc = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (rc != 0) {
    pid_ = -1;
    std::filesystem::remove_all(profile_dir_);
    throw BrowserError("cannot start Chromium (" + exe + "): " + std::strerror(rc));
  }

  // The browser writes its DevTools port and path into the profile once it listens.
  Deadline deadline = After(launch.startup_timeout_seconds);
  std::string port_file = profile_dir_ + "/DevToolsActivePort";
  while (true) {
    // The file is opened afresh on each turn, and a port without its path line counts as not ready
    // yet.
    std::ifstream in(port_file);
    std::string port, path;
    if (in && std::getline(in, port) && std::getline(in, path) && !port.empty() && !path.empty()) {
      websocket_url_ = "ws://127.0.0.1:" + port + path;
      return;
    }
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is reaped and its pid may be used again, so it must not be signalled any more.
      pid_ = -1;
      std::filesystem::remove_all(profile_dir_);
      throw BrowserError("Chromium exited during start-up (status " + std::to_string(status) + ")");
    }
    if (Clock::now() > deadline) {
      Kill();
      std::filesystem::remove_all(profile_dir_);
      throw BrowserTimeout("Chromium did not open its DevTools endpoint within " + FormatMs(launch.startup_timeout_seconds));
    }
    qo::telemetry::SleepSeconds(0.02);
  }
}

// True when the browser is gone, whether it ended now or earlier. On false it is still running and
// pid_ is kept, so Kill or the destructor can end it. The exit is checked before the deadline, so
// even a time-out of 0 looks once.
bool ChromiumProcess::WaitExit(double seconds) {
  if (pid_ < 0) return true;
  Deadline deadline = After(seconds);
  while (true) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      kill(-pid_, SIGKILL);  // helpers left in the group
      pid_ = -1;
      return true;
    }
    if (Clock::now() > deadline) return false;
    qo::telemetry::SleepSeconds(0.01);
  }
}

// Kills the whole group, then waits without a time limit to reap the leader, going on when a
// signal interrupts the wait. Clearing pid_ makes a second call do nothing.
void ChromiumProcess::Kill() {
  if (pid_ < 0) return;
  kill(-pid_, SIGKILL);
  int status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

ChromiumProcess::~ChromiumProcess() {
  Kill();
  // The profile goes only after the browser has been killed and reaped. The error_code form
  // reports a failed removal without throwing, as a destructor must not throw.
  std::error_code ec;
  std::filesystem::remove_all(profile_dir_, ec);
}

DevToolsSession::DevToolsSession(const std::string& websocket_url, Deadline deadline)
    : socket_(websocket_url, deadline) {}

// False means that no message came, which the callers report as a time-out. True does not promise
// anything new in the queues: text that is not a JSON object is dropped and the hook may consume
// an event, so callers search again and loop.
bool DevToolsSession::ReadOne(Deadline deadline) {
  std::optional<std::string> text = socket_.Receive(deadline);
  if (!text) return false;
  json message = qo::json::ParseQuiet(*text);
  if (message.is_discarded() || !message.is_object()) return true;
  if (message.contains("id")) {
    answers_.push_back(std::move(message));
  } else if (message.contains("method")) {
    // The hook runs in the middle of a Call or WaitEvent. It should use Send, not Call: a nested
    // Call clears answers_ and could discard the answer the outer one waits for.
    if (!hook_ || !hook_(message)) events_.push_back(std::move(message));
  }
  return true;
}

// Does not wait for the answer; the next Call that reads it throws it away. An empty session_id
// addresses the browser itself rather than a page.
void DevToolsSession::Send(const std::string& method, json params, const std::string& session_id) {
  json message = {{"id", next_id_++}, {"method", method}, {"params", std::move(params)}};
  if (!session_id.empty()) message["sessionId"] = session_id;
  socket_.SendText(message.dump());
}

json DevToolsSession::Call(const std::string& method, json params, const std::string& session_id, Deadline deadline) {
  // Send takes this same number and then advances it: with next_id_ at 7, the command goes out as
  // 7 and 8 is left for the next.
  long long id = next_id_;
  Send(method, std::move(params), session_id);
  while (true) {
    for (auto it = answers_.begin(); it != answers_.end(); ++it) {
      if ((*it)["id"] == id) {
        json answer = std::move(*it);
        answers_.erase(it);
        if (answer.contains("error")) {
          throw BrowserError(method + " failed: " + answer["error"].value("message", answer["error"].dump()));
        }
        return answer.value("result", json::object());
      }
    }
    // Commands are awaited one at a time and ids are not reused, so whatever did not match here, a
    // late answer to a timed-out Call included, has no reader.
    answers_.clear();  // answers to fire-and-forget commands
    if (!ReadOne(deadline)) throw BrowserTimeout(method + " did not answer in time");
  }
}

// Looks through the kept events first, so one that arrived during an earlier Call is still found.
// The match is removed; the others stay for later waits.
json DevToolsSession::WaitEvent(const std::function<bool(const json&)>& match, Deadline deadline, const std::string& what) {
  while (true) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (match(*it)) {
        json event = std::move(*it);
        events_.erase(it);
        return event;
      }
    }
    if (!ReadOne(deadline)) throw BrowserTimeout(what);
  }
}

// Decides whether the browser may make a request. Content held in data: and blob: URLs passes
// without a check; anything else needs a web scheme and must get through ValidateUrl. An exception
// counts as a refusal, so a URL that cannot be parsed is not let through.
bool GuardedRequest(const std::string& url) {
  std::string_view u(url);
  if (u.substr(0, 5) == "data:" || u.substr(0, 5) == "blob:") return true;
  try {
    UrlParts parts = SplitUrl(url);
    if (!IsWebScheme(parts.scheme)) return false;
    ValidateUrl(url);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string LoadPageHtml(DevToolsSession& session, const PageLoad& load) {
  // The set-up commands share one deadline of at least 10 seconds: a navigation time-out of 3
  // gives 10, one of 30 gives 30.
  Deadline setup = After(std::max(load.navigation_timeout, 10.0));
  // A context of its own keeps this load's cookies apart from other loads, and disposeOnDetach
  // lets the browser drop it when the connection ends.
  json context = session.Call("Target.createBrowserContext", {{"disposeOnDetach", true}}, "", setup);
  std::string context_id = context.value("browserContextId", "");
  json target = session.Call("Target.createTarget", {{"url", "about:blank"}, {"browserContextId", context_id}}, "", setup);
  std::string target_id = target.value("targetId", "");
  // Flat mode carries the page's messages over the same socket, marked with a sessionId; the sid
  // checks below depend on it.
  json attached = session.Call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}}, "", setup);
  std::string sid = attached.value("sessionId", "");

  bool proxy_auth = !load.proxy_username.empty() || !load.proxy_password.empty();
  if (load.request_filter || proxy_auth) {
    auto filter = load.request_filter;
    std::string user = load.proxy_username, password = load.proxy_password;
    // The hook stays in the session after this function returns, hence the copies of the locals.
    // It is set before Fetch.enable because each paused request waits for a reply, and one without
    // a handler would stall the load.
    session.SetEventHook([&session, filter, sid, user, password](const json& event) {
      if (event.value("sessionId", "") != sid) return false;
      std::string method = event.value("method", "");
      const json& params = event["params"];
      std::string request_id = params.value("requestId", "");
      if (method == "Fetch.requestPaused") {
        std::string url = params["request"].value("url", "");
        // Without a filter, interception is on for the proxy login alone and each request goes on.
        if (!filter || filter(url)) {
          session.Send("Fetch.continueRequest", {{"requestId", request_id}}, sid);
        } else {
          session.Send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "BlockedByClient"}}, sid);
        }
        return true;
      }
      if (method == "Fetch.authRequired") {
        // Credentials go to the proxy only, never to a site that asks for them.
        bool to_proxy = params["authChallenge"].value("source", "") == "Proxy";
        json response = to_proxy ? json{{"response", "ProvideCredentials"}, {"username", user}, {"password", password}}
                                 : json{{"response", "Default"}};
        session.Send("Fetch.continueWithAuth", {{"requestId", request_id}, {"authChallengeResponse", response}}, sid);
        return true;
      }
      return false;
    });
    session.Call("Fetch.enable",
                 {{"patterns", json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})},
                  {"handleAuthRequests", proxy_auth}},
                 sid, setup);
  }
  session.Call("Page.enable", json::object(), sid, setup);
  // Without this the browser sends no Page.lifecycleEvent for the waits below to match, so it has
  // to come before the navigation.
  session.Call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, sid, setup);
  session.Call("Network.enable", json::object(), sid, setup);
  if (!load.user_agent.empty()) {
    session.Call("Network.setUserAgentOverride", {{"userAgent", load.user_agent}}, sid, setup);
  }
  if (load.cookies.is_array() && !load.cookies.empty()) {
    // Setting cookies singly lets the error name the one that was refused.
    if (load.cookies_one_by_one) {
      for (const auto& cookie : load.cookies) {
        json result = session.Call("Network.setCookie", cookie, sid, setup);
        if (!result.value("success", true)) throw BrowserError("the browser refused the cookie " + cookie.dump());
      }
    } else {
      session.Call("Network.setCookies", {{"cookies", load.cookies}}, sid, setup);
    }
  }

  // One deadline covers both the navigate command and the wait for its lifecycle state; the waits
  // for idle and content each get their own.
  Deadline nav_deadline = After(load.navigation_timeout);
  json nav;
  try {
    nav = session.Call("Page.navigate", {{"url", load.url}}, sid, nav_deadline);
  } catch (const BrowserTimeout&) {
    throw BrowserTimeout("Timeout " + FormatMs(load.navigation_timeout) + " exceeded navigating to " + load.url);
  }
  // A navigation that fails, for example on an unknown host, still gets a normal answer; the
  // failure shows only in errorText.
  if (nav.contains("errorText") && !nav["errorText"].get<std::string>().empty()) {
    throw BrowserError(nav["errorText"].get<std::string>() + " at " + load.url);
  }
  std::string loader = nav.value("loaderId", "");
  std::string frame = nav.value("frameId", "");
  // Builds a matcher for one state of this navigation. Frame and loader ids keep out events of
  // subframes and of the initial blank page; with no loader id, the frame alone decides. The name
  // is copied because the matcher outlives the call that makes it.
  auto lifecycle = [&](const std::string& name) {
    return [&, name](const json& e) {
      if (e.value("method", "") != "Page.lifecycleEvent" || e.value("sessionId", "") != sid) return false;
      const json& p = e["params"];
      return p.value("name", "") == name && p.value("frameId", "") == frame &&
             (loader.empty() || p.value("loaderId", "") == loader);
    };
  };
  session.WaitEvent(lifecycle(load.navigation_state), nav_deadline,
                    "Timeout " + FormatMs(load.navigation_timeout) + " exceeded waiting for " + load.navigation_state);
  if (load.wait_network_idle) {
    session.WaitEvent(lifecycle("networkIdle"), After(load.idle_timeout),
                      "Timeout " + FormatMs(load.idle_timeout) + " exceeded waiting for networkidle");
  }
  // outerHTML of the root element leaves out the doctype, so it is serialized separately and put
  // in front.
  static const char* kContent =
      "(() => { let s = ''; if (document.doctype) s = new XMLSerializer().serializeToString(document.doctype);"
      " if (document.documentElement) s += document.documentElement.outerHTML; return s; })()";
  json value;
  try {
    value = session.Call("Runtime.evaluate", {{"expression", kContent}, {"returnByValue", true}}, sid,
                         After(load.content_timeout));
  } catch (const BrowserTimeout&) {
    throw BrowserTimeout("Timeout " + FormatMs(load.content_timeout) + " exceeded reading the page content");
  }
  // An exception thrown by the script comes back inside a successful answer, so Call does not
  // report it.
  if (value.contains("exceptionDetails")) throw BrowserError("reading the page content failed");
  return value["result"].value("value", "");
}

// Removes the hook first, so events read while waiting are just queued. The answer only confirms
// the command; ChromiumProcess::WaitExit tells when the process has ended.
void CloseBrowser(DevToolsSession& session, double timeout_seconds) {
  session.SetEventHook(nullptr);
  session.Call("Browser.close", json::object(), "", After(timeout_seconds));
}

}  // namespace qo::web
