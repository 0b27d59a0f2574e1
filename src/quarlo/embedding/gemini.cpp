// quarlo.embedding.gemini: embeddings through the Gemini API's embedContent and
// batchEmbedContents, with retries. Each attempt runs on the HTTP client's I/O thread and the waits
// between attempts are asyncio sleeps (or the given sleep function on a worker thread), so no
// thread waits for the network; cancelling the awaiting task aborts the transfer, or ends the wait
// with no further attempt, at once. The API key travels in the x-goog-api-key header only, so it
// never appears in a URL, an error or a log.
#include <algorithm>
#include <memory>
#include <optional>

#include "bridge/bridge.hpp"
#include "bridge/retry.hpp"
#include "bridge/plain.hpp"
#include "bridge/instance.hpp"
#include "bridge/json_tape.hpp"
#include "lib/http/http.hpp"
#include "lib/json/json.hpp"
#include "quarlo/http.hpp"
#include "quarlo/http_async.hpp"
#include "bridge/names.hpp"

namespace qo::mod::embedding::gemini {
namespace py = pybind11;
using qo::py::Task;

constexpr const char* kBaseUrl = "https://generativelanguage.googleapis.com/v1beta";
constexpr long kRetryable[] = {429, 500, 502, 503, 504, 529};

struct Adapter {
  std::string api_key;
  std::string model;
  int64_t dimensions = 768;
  double timeout = 60.0;
  int64_t max_retries = 2;
  double backoff_base = 0.5;
  py::object sleep;
  bool host_sleep = true;  // `sleep` is time.sleep: waits run as asyncio sleeps on the event loop
  std::shared_ptr<qo::http::Client> client;
};

py::handle HostSleep() {
  py::handle sleep = qo::py::Imported(qo::py::ImportName::kTimeSleep);
  return sleep;
}

// The name JSON gives the kind of a value read from JSON text.
const char* JsonKind(py::handle value) {
  PyObject* o = value.ptr();
  if (o == Py_None) return "null";
  if (PyBool_Check(o)) return "boolean";
  if (PyDict_Check(o)) return "object";
  if (PyList_Check(o)) return "array";
  if (PyUnicode_Check(o)) return "string";
  return "number";
}

// `value[key]` with Python's own errors: KeyError for a missing key, TypeError for a non-object.
py::object Member(py::handle value, const char* key) {
  if (!PyDict_Check(value.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string("Gemini embedding answer: expected an object holding '") + key +
                                              "', got " + JsonKind(value));
  }
  py::object item = qo::py::DictItem(value, key);
  if (!item) qo::py::Raise(py::reinterpret_borrow<py::object>(PyExc_KeyError), py::str(key));
  return item;
}

qo::Json Content(const std::string& model, py::handle text) {
  if (!PyUnicode_Check(text.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "text must be str, got " + qo::py::TypeName(text));
  }
  qo::Json part = qo::Json::object();
  part["text"] = py::cast<std::string>(text);
  qo::Json content = qo::Json::object();
  content["parts"] = qo::Json::array({part});
  qo::Json body = qo::Json::object();
  body["model"] = "models/" + model;
  body["content"] = content;
  return body;
}

bool Retryable(const qo::http::Error& e) {
  switch (e.kind()) {
    case qo::http::ErrorKind::kStatus:
      for (long s : kRetryable) {
        if (e.status() == s) return true;
      }
      return false;
    case qo::http::ErrorKind::kResolve:
    case qo::http::ErrorKind::kConnect:
    case qo::http::ErrorKind::kTimeout:
    case qo::http::ErrorKind::kTls:
    case qo::http::ErrorKind::kSend:
    case qo::http::ErrorKind::kReceive:
      return true;
    default:
      return false;
  }
}

// One request with its retries: the JSON answer, read as json.loads reads it (a long one, such as a
// batch of embeddings, a piece at a time between passes of the loop).
Task<py::object> Exchange(py::object self, std::string operation, qo::Json body) {
  Adapter& a = self.cast<Adapter&>();
  std::string base = py::cast<std::string>(py::str(self.attr("BASE_URL")));
  auto request = std::make_shared<qo::http::Request>();
  request->method = "POST";
  request->url = base + "/models/" + a.model + ":" + operation;
  request->headers.emplace_back("Content-Type", "application/json");
  if (!a.api_key.empty()) request->headers.emplace_back("x-goog-api-key", a.api_key);
  request->body = qo::json::Dumps(body);
  request->timeout_seconds = a.timeout;
  request->abort = std::make_shared<qo::http::AbortSignal>();
  // Cancelling this call aborts its transfer at once.
  qo::http::AbortOnExit abort_on_exit(request->abort);
  auto client = a.client;
  qo::py::retry::Policy policy;
  policy.attempts = static_cast<long>(std::clamp<int64_t>(a.max_retries, -1, 1000000000) + 1);
  policy.backoff = qo::py::retry::Backoff::Doubling(a.backoff_base);
  policy.abort = request->abort;
  if (!a.host_sleep) {
    // A sleep function of the caller's own runs on a worker thread.
    py::object sleep = a.sleep;
    policy.sleep = [sleep](double wait) -> py::object {
      return qo::py::CallOnWorker(sleep, py::make_tuple(wait)).ToPython("sleep");
    };
  }
  // The loop's own sleep otherwise: a cancelled call stops waiting at once and holds no worker thread.
  auto sent = std::make_shared<qo::http::AsyncOutcome>();
  using Sent = std::shared_ptr<qo::http::AsyncOutcome>;
  std::function<Task<Sent>(long)> attempt = [client, request, sent](long) -> Task<Sent> {
    co_await qo::mod::http::StartSend(client, *request, sent);
    co_return sent;
  };
  qo::py::retry::Classifier<Sent> classify = [](const Sent& got, long) {
    return !got->response && Retryable(*got->error) ? qo::py::retry::Verdict::kRetry : qo::py::retry::Verdict::kDone;
  };
  auto run = qo::py::retry::Run<Sent>(std::move(policy), std::move(attempt), std::move(classify));
  std::optional<Sent> got = co_await std::move(run);
  if (!got) qo::py::RaiseBuiltin(PyExc_RuntimeError, "unreachable");
  if (!(*got)->response) qo::mod::http::RaiseHttpError(*(*got)->error);
  auto text = std::make_shared<const std::string>(std::move((*got)->response->body));
  qo::py::JsonReadOptions options;
  options.skip_byte_order_mark = true;  // the body's bytes, as json.loads reads bytes
  std::optional<py::object> answer = co_await qo::py::ReadJsonSliced(text, options);
  if (answer) co_return std::move(*answer);
  qo::py::LoadsJson(*text);  // raises JSONDecodeError
  qo::py::RaiseBuiltin(PyExc_ValueError, "Gemini embedding answer is not JSON");
}

Task<py::object> Embed(py::object self, py::object text) {
  Adapter& a = self.cast<Adapter&>();
  qo::Json body = Content(a.model, text);
  auto exchange = Exchange(self, "embedContent", std::move(body));
  py::object answer = co_await std::move(exchange);
  co_return Member(Member(answer, "embedding"), "values");
}

Task<py::object> Batch(py::object self, py::object texts) {
  Adapter& a = self.cast<Adapter&>();
  py::list items(texts);
  if (items.empty()) co_return py::list();
  qo::Json requests = qo::Json::array();
  for (py::handle t : items) requests.push_back(Content(a.model, t));
  qo::Json body = qo::Json::object();
  body["requests"] = std::move(requests);
  auto exchange = Exchange(self, "batchEmbedContents", std::move(body));
  py::object answer = co_await std::move(exchange);
  py::object embeddings = Member(answer, "embeddings");
  if (!PyList_Check(embeddings.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError,
                         std::string("Gemini embedding answer: 'embeddings' must be a list, got ") + JsonKind(embeddings));
  }
  py::list out;
  for (py::handle item : embeddings) out.append(Member(item, "values"));
  co_return out;
}

}  // namespace qo::mod::embedding::gemini

namespace qo::modules {

void BindEmbeddingGemini(py::module_& m) {
  namespace gm = qo::mod::embedding::gemini;
  m.doc() = "Embeddings through the Gemini API (embedContent and batchEmbedContents), with retries.";
  qo::py::ImportModule("quarlo.http");
  m.attr("_RETRYABLE_STATUS") = py::frozenset(py::make_tuple(429, 500, 502, 503, 504, 529));
  // The instance dict is for BASE_URL only, which an instance attribute may replace; the settings
  // are the C++ state.
  py::class_<gm::Adapter> cls(m, "GeminiEmbedding", py::dynamic_attr(),
                              qo::py::GcMembers<gm::Adapter, &gm::Adapter::sleep>(),
                              "Embeds through the Gemini API: `embed` posts one text to embedContent, `batch` all "
                              "texts in one batchEmbedContents request. Statuses 429, 500, 502, 503, 504 and 529 and "
                              "connection failures are retried up to `max_retries` times, waiting `backoff_base` "
                              "seconds and doubling. The key is sent in the x-goog-api-key header.");
  cls.attr("BASE_URL") = gm::kBaseUrl;
  cls.def(py::init([](std::string api_key, std::string model, py::object dimensions, py::object timeout,
                      py::object max_retries, py::object backoff_base, py::object sleep) {
            gm::Adapter a;
            a.api_key = std::move(api_key);
            a.model = std::move(model);
            a.dimensions = qo::py::ReadCount(dimensions, "dimensions", qo::py::kNoFloor);
            a.timeout = qo::py::ReadTime(timeout, "timeout");
            a.max_retries = qo::py::ReadCount(max_retries, "max_retries", qo::py::kNoFloor);
            a.backoff_base = qo::py::ReadTime(backoff_base, "backoff_base");
            a.sleep = sleep;
            a.host_sleep = sleep.ptr() == gm::HostSleep().ptr();
            a.client = std::make_shared<qo::http::Client>();
            return a;
          }),
          py::arg("api_key"), py::arg("model") = "text-embedding-004", py::arg("dimensions") = 768,
          py::arg("timeout") = 60.0, py::arg("max_retries") = 2, py::arg("backoff_base") = 0.5,
          py::arg("sleep") = gm::HostSleep());
  cls.def_property_readonly("dimensions", [](const gm::Adapter& a) { return a.dimensions; },
                            "The declared vector width (not sent, not checked against the answers).");
  cls.def_property_readonly("_model", [](const gm::Adapter& a) { return a.model; });
  cls.def_property_readonly("_dimensions", [](const gm::Adapter& a) { return a.dimensions; });
  cls.def_property_readonly("_timeout", [](const gm::Adapter& a) { return a.timeout; });
  cls.def_property_readonly("_max_retries", [](const gm::Adapter& a) { return a.max_retries; });
  cls.def_property_readonly("_backoff_base", [](const gm::Adapter& a) { return a.backoff_base; });
  cls.def_property_readonly("_sleep", [](const gm::Adapter& a) { return a.sleep; });
  cls.def("__repr__", [](const gm::Adapter& a) {
    return "GeminiEmbedding(model=" + qo::py::Repr(py::str(a.model)) + ", dimensions=" + std::to_string(a.dimensions) + ")";
  });
  qo::py::DefAsync(cls, "embed", [](py::object self, py::object text) { return gm::Embed(self, text); },
                   "self, text: str", "The vector of one text (the answer's embedding.values).");
  qo::py::DefAsync(cls, "batch", [](py::object self, py::object texts) { return gm::Batch(self, texts); },
                   "self, texts: list[str]",
                   "The vectors of all texts from one request, in the answer's order; [] without a request for [].");
  cls.def_property_readonly("needs_corpus_fit", [](const gm::Adapter&) { return false; }, "False: no corpus fit is needed.");
  cls.def_property_readonly("is_fitted", [](const gm::Adapter&) { return true; }, "True: always ready.");
  py::dict sleep_globals;
  sleep_globals["_host_sleep"] = gm::HostSleep();
  qo::py::DefSignature(cls, "__init__", "self, api_key, model='text-embedding-004', dimensions=768, timeout=60.0, max_retries=2, backoff_base=0.5, sleep=_host_sleep", sleep_globals);
  py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kEmbeddingProvider)).attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("GeminiEmbedding"));
}

}  // namespace qo::modules
