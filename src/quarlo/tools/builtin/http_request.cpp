// quarlo.tools.builtin.http_request: HttpRequestTool ("http_request"). GET goes through the guarded
// page fetcher of the web-access package (one fetcher per tool instance); POST checks the URL with
// the outbound-URL guard and sends a JSON body with redirects not followed, answering with the raw
// status code and body. The module's `WebFetcher` and `validate_url` are looked up at call time.
// The POST goes only to the addresses the guard judged (the connection is pinned to them, so a
// second lookup of the name cannot lead elsewhere); header names and values holding CR or LF, and a
// Host header, are refused; cancelling the call aborts the transfer. Both methods run their
// transfers on the HTTP client's I/O thread: no worker thread waits for the network.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/numbers.hpp"
#include "bridge/bridge.hpp"
#include "bridge/copies.hpp"
#include "bridge/reexport.hpp"
#include "bridge/names.hpp"
#include "lib/http/http.hpp"
#include "quarlo/http_async.hpp"
#include "lib/web/ssrf.hpp"
#include "lib/web/url.hpp"
#include "bridge/class.hpp"
#include "bridge/instance.hpp"
#include "bridge/typed_state.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::tools::builtin::http_request {
namespace py = pybind11;
namespace {

using qo::py::Task;

// The module's globals WebFetcher and validate_url, names of the web-access package read on each
// call, so that a rebinding of the module attribute takes effect.
::qo::mod::module_globals::ModuleGlobals g_globals;

// The fetcher that serves GET (None until the first GET makes one, unless the constructor was
// given one) and the time-out, both as the constructor was given them.
struct HttpRequestState {
  py::object fetcher, timeout;
};

py::object Timeout(py::handle self) {
  py::object timeout = qo::py::State<HttpRequestState>(self).timeout;
  if (!timeout) qo::py::RaiseBuiltin(PyExc_RuntimeError, "HttpRequestTool time-out is gone (its state was cleared)");
  return timeout;
}

py::object DecodeBody(const qo::http::Response& r) {
  std::string charset = "utf-8";
  std::string ct(r.Header("content-type"));
  for (char& c : ct) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  size_t at = ct.find("charset=");
  if (at != std::string::npos) {
    charset = ct.substr(at + 8);
    size_t end = charset.find_first_of("; ");
    if (end != std::string::npos) charset.resize(end);
    if (charset.size() >= 2 && charset.front() == '"') charset = charset.substr(1, charset.size() - 2);
  }
  PyObject* decoded = PyUnicode_Decode(r.body.data(), static_cast<Py_ssize_t>(r.body.size()), charset.c_str(), "replace");
  if (decoded == nullptr) {
    PyErr_Clear();  // unknown charset: fall back to UTF-8
    decoded = PyUnicode_DecodeUTF8(r.body.data(), static_cast<Py_ssize_t>(r.body.size()), "replace");
    if (decoded == nullptr) throw py::error_already_set();
  }
  return py::reinterpret_steal<py::object>(decoded);
}

Task<> Post(py::object self, py::object url, py::object body, py::object headers) {
  g_globals.Get("validate_url")(url);
  qo::http::Request request;
  request.method = "POST";
  request.url = qo::py::Utf8(url);
  bool has_type = false;
  if (!headers.is_none()) {
    for (auto item : py::iter(headers.attr("items")())) {
      py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
      std::string name = qo::py::Str(kv[0]);
      std::string value = qo::py::Str(kv[1]);
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (lower == "host") {
        qo::py::RaiseBuiltin(PyExc_ValueError, "the Host header cannot be set: the request goes to the host of its URL");
      }
      try {
        qo::http::CheckHeader(name, value);
      } catch (const qo::http::Error& e) {
        qo::py::RaiseBuiltin(PyExc_ValueError, e.what());
      }
      has_type = has_type || lower == "content-type";
      request.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  if (!body.is_none()) {
    request.body = qo::py::DumpJson(body);
    if (!has_type) request.headers.emplace_back("Content-Type", "application/json");
  }
  request.timeout_seconds = *qo::py::ReadTime(Timeout(self), "timeout", {.negative_ok = true});
  request.follow_redirects = false;

  // The guard runs again on a worker thread (it resolves the name) to name the addresses the
  // connection is pinned to; the transfer then runs on the HTTP client's I/O thread, holding no
  // thread while it waits. The job owns its request; the awaiters are named locals.
  struct GuardJob {
    qo::http::Request request;
    std::string failure;
  };
  auto job = std::make_shared<GuardJob>();
  job->request = std::move(request);
  job->request.abort = std::make_shared<qo::http::AbortSignal>();
  // Leaving this coroutine before the exchange ends (cancelled, timed out) aborts the transfer.
  qo::http::AbortOnExit abort_on_exit(job->request.abort);
  auto guard = [job] {
    try {
      ::qo::web::GuardedUrl guarded = ::qo::web::ValidateUrl(job->request.url);
      ::qo::web::UrlParts parts = ::qo::web::SplitUrl(job->request.url);
      int port = ::qo::web::PortNumber(parts);
      if (port < 0) port = ::qo::web::DefaultPort(parts.scheme);
      job->request.url = guarded.url;
      job->request.resolve = ::qo::web::PinEntries(guarded, port);
    } catch (const ::qo::web::InvalidUrl& e) {  // a refused URL among them
      job->failure = e.what();
    } catch (const std::invalid_argument& e) {
      job->failure = e.what();
    }
  };
  co_await qo::py::ToThread(guard);
  if (!job->failure.empty()) qo::py::RaiseBuiltin(PyExc_ValueError, job->failure);
  // Each POST has a client of its own: no connection is shared with another call.
  auto client = std::make_shared<qo::http::Client>();
  auto sent = std::make_shared<qo::http::AsyncOutcome>();
  co_await qo::mod::http::StartSend(client, job->request, sent);
  abort_on_exit.Release();
  qo::http::Response response;
  if (sent->response) {
    response = std::move(*sent->response);
  } else if (sent->error->kind() == qo::http::ErrorKind::kStatus) {
    // An error status is an answer like any other.
    const qo::http::Error& e = *sent->error;
    response.status = e.status();
    response.reason = e.reason();
    response.headers = e.headers();
    response.body = e.body();
  } else {
    const qo::http::ErrorKind kind = sent->error->kind();
    PyObject* type = kind == qo::http::ErrorKind::kBadUrl    ? PyExc_ValueError
                     : kind == qo::http::ErrorKind::kTimeout ? PyExc_TimeoutError
                                                             : PyExc_ConnectionError;
    qo::py::RaiseBuiltin(type, sent->error->what());
  }
  py::dict out;
  out["url"] = url;
  out["status_code"] = response.status;
  out["text"] = DecodeBody(response);
  co_return out;
}

Task<> Get(py::object self, py::object url) {
  py::object fetcher = qo::py::State<HttpRequestState>(self).fetcher;
  if (!fetcher || fetcher.is_none()) {
    fetcher = g_globals.Get("WebFetcher")(py::arg("timeout") = Timeout(self));
    qo::py::State<HttpRequestState>(self).fetcher = fetcher;  // looked up again: making it ran Python code
  }
  py::object result = co_await qo::py::Await(fetcher.attr("fetch")(url));
  if (result.is_none() || !py::bool_(result)) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "fetch failed or blocked: " + qo::py::Str(url));
  }
  co_return result;
}

Task<> Execute(py::object self, py::object url, py::object method, py::object body, py::object headers) {
  std::string upper = qo::py::Str(method.attr("upper")());
  if (upper == "GET") co_return co_await Get(self, url);
  if (upper == "POST") co_return co_await Post(self, url, body, headers);
  qo::py::RaiseBuiltin(PyExc_ValueError, "unsupported method: " + upper + " (GET and POST only)");
}

py::dict Schema() {
  auto prop = [](const char* type, const char* description) {
    py::dict p;
    p["type"] = type;
    if (description) p["description"] = description;
    return p;
  };
  py::dict properties;
  properties["url"] = prop("string", "Target URL");
  py::dict method = prop("string", nullptr);
  method["default"] = "GET";
  properties["method"] = method;
  properties["body"] = prop("object", "JSON body for POST");
  properties["headers"] = prop("object", nullptr);
  py::dict schema;
  schema["type"] = "object";
  schema["properties"] = properties;
  py::list required;
  required.append("url");
  schema["required"] = required;
  return schema;
}

}  // namespace
}  // namespace qo::mod::tools::builtin::http_request

namespace qo::modules {

void BindToolsBuiltinHttpRequest(py::module_& m) {
  using namespace ::qo::mod::tools::builtin::http_request;
  m.doc() = "The HTTP request tool.";
  g_globals.Set(m);
  qo::py::ImportNames(m, "quarlo.infrastructure.web.fetcher", {"WebFetcher"});
  qo::py::ImportNames(m, "quarlo.infrastructure.web.ssrf", {"validate_url"});
  py::object tool = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kTool));
  py::object cls = qo::py::MakeStateClass<HttpRequestState, &HttpRequestState::fetcher, &HttpRequestState::timeout>(
      m, "HttpRequestTool",
      "Reads a public page with GET (through the guarded page fetcher) or sends a JSON POST to a public URL.",
      py::make_tuple(tool));
  qo::py::DefMethod(cls, "__init__", [](py::handle self, py::object fetcher, py::object timeout) {
    qo::py::ReadTime(timeout, "timeout", {.negative_ok = true});  // kept as given
    qo::py::InitState(self, HttpRequestState{std::move(fetcher), std::move(timeout)});
  }, py::arg("fetcher") = py::none(), py::arg("timeout") = 30.0);
  qo::py::DefStateProperty(cls, "_fetcher", &HttpRequestState::fetcher,
                           "The fetcher that serves GET (None until the first GET, unless one was given).");
  qo::py::DefStateProperty(cls, "_timeout", &HttpRequestState::timeout,
                           "Seconds allowed for a request; the time-out of the fetcher made on the first GET.");
  qo::py::DefPlainProperty(cls, "name", py::cpp_function([](py::handle) { return "http_request"; }, py::name("name")),
                           "Always \"http_request\": the tool's name in a registry and in a model's tool calls.");
  qo::py::DefPlainProperty(cls, "description", py::cpp_function([](py::handle) { return "Perform an HTTP GET or POST request to a public URL."; }, py::name("description")),
                           "The fixed text a model choosing tools reads.");
  qo::py::DefPlainProperty(cls, "input_schema", py::cpp_function([](py::handle) { return Schema(); }, py::name("input_schema")), nullptr);
  qo::py::DefAsync(cls, "execute", py::cpp_function([](py::object self, py::object url, py::object method, py::object body,
                                                      py::object headers, py::kwargs) { return Execute(self, url, method, body, headers); }),
            "self, url, method='GET', body=None, headers=None, **kwargs",
            "GET: the fetcher's result; POST: {\"url\", \"status_code\", \"text\"}.");
  qo::py::DefCopies(m, cls, {{"fetcher", "_fetcher"}, {"timeout", "_timeout"}});
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
