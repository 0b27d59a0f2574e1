// quarlo.providers.openai_compat, its embeddings: embed() and embed_many(), one request to the
// embeddings endpoint each, natively or through the object's own _request and _headers, and the
// vectors read from the answer as lists of floats. What this file shares with the adapter's other
// files is in openai_compat_steps.hpp.
//
// Concurrency: event-loop thread with the GIL.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "quarlo/errors/provider.hpp"
#include "quarlo/providers/openai_compat_steps.hpp"

namespace qo::mod::providers::openai_compat {
namespace py = pybind11;
namespace {

using qo::py::Task;

constexpr const char* kEmbedHint =
    " to OpenAICompatibleProvider to enable embed() (e.g. 'text-embedding-3-small'), or use "
    "quarlo.embedding.EmbeddingProvider.";

// The body of an embeddings request.
std::string EmbeddingsBody(py::handle self, py::handle input) {
  std::string out = "{\"model\": ";
  qo::py::WriteJson(out, Setting(&OpenAIState::embedding_model, self));
  out += ", \"input\": ";
  qo::py::WriteJson(out, input);
  out.push_back('}');
  return out;
}

// The vector of an answer's entry: its "embedding" with every element made a float. The answer is
// this call's own, fresh from the JSON reader, so a list of them is converted where it stands (most
// elements are floats already) instead of copied. An element that is no JSON number (null, text, a
// bool, which float() would read as 0.0 or 1.0 or parse) is refused naming its place.
py::list Vector(py::handle entry) {
  py::object embedding = entry[py::str("embedding")];
  auto component = [](PyObject* x, Py_ssize_t i) -> PyObject* {
    if (PyFloat_CheckExact(x)) return nullptr;
    if (!PyBool_Check(x) && (PyLong_Check(x) || PyFloat_Check(x))) {
      // own number: a JSON number of this call's reply, checked above
      PyObject* f = PyNumber_Float(x);
      if (f == nullptr) throw py::error_already_set();
      return f;
    }
    qo::py::RaiseBuiltin(PyExc_TypeError, "embedding[" + std::to_string(i) + "] of the reply must be a number, not " +
                                              qo::py::TypeName(x) + " (" + qo::py::ShownRepr(x) + ")");
  };
  PyObject* list = embedding.ptr();
  if (PyList_CheckExact(list)) {
    // The reply's own list of JSON numbers: no user code can reach it, and float() of an int runs none.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
      PyObject* x = PyList_GET_ITEM(list, i);
      PyObject* f = component(x, i);
      if (f == nullptr) continue;
      PyList_SET_ITEM(list, i, f);
      Py_DECREF(x);
    }
    return py::reinterpret_borrow<py::list>(embedding);
  }
  py::list out;
  Py_ssize_t i = 0;
  for (py::handle x : embedding) {
    PyObject* f = component(x.ptr(), i++);
    out.append(f == nullptr ? py::reinterpret_borrow<py::object>(x) : qo::py::Steal(f));
  }
  return out;
}

void RequireEmbeddingModel(py::handle self, const char* operation) {
  if (!qo::py::Truthy(Setting(&OpenAIState::embedding_model, self))) {
    std::string message = std::string("Pass embedding_model=...") + kEmbedHint;
    message.replace(message.find("embed()"), 7, std::string(operation) + "()");
    qo::py::RaiseBuiltin(PyExc_NotImplementedError, message);
  }
}

// The decoded answer of an embeddings request for `input`: the native exchange while the object
// keeps _request and _headers, else through its own steps with the map _request receives.
Task<> EmbeddingsAnswer(py::object self, py::object input) {
  if (Keeps(self, {QO_OPENAI_EXCHANGE_STEPS})) {
    co_return co_await RequestJson(self, "/embeddings", std::make_shared<const std::string>(EmbeddingsBody(self, input)));
  }
  py::dict payload;
  payload["model"] = Setting(&OpenAIState::embedding_model, self);
  payload["input"] = input;
  co_return co_await RequestThroughSteps(self, "/embeddings", payload);
}

}  // namespace

qo::py::Task<> Embed(py::object self, py::object text) {
  RequireEmbeddingModel(self, "embed");
  Task<> exchange = EmbeddingsAnswer(self, text);
  py::object raw = co_await std::move(exchange);
  py::object data = GetOr(raw, "data", py::none(), "embeddings answer");
  if (!qo::py::Truthy(data)) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "embedding response contained no data: expected raw['data'] to be a non-empty list, got " +
                          qo::py::Repr(data));
  }
  co_return Vector(data[py::int_(0)]);
}

qo::py::Task<> EmbedMany(py::object self, py::object texts) {
  RequireEmbeddingModel(self, "embed_many");
  py::list inputs(texts);
  if (inputs.empty()) co_return py::list();
  // The texts as given where they are a list already (a replaced _request receives them so).
  Task<> exchange = EmbeddingsAnswer(self, PyList_Check(texts.ptr()) ? texts : py::object(inputs));
  py::object raw = co_await std::move(exchange);
  py::object data = GetOr(raw, "data", py::none(), "embeddings answer");
  py::list entries = qo::py::Truthy(data) ? py::list(data) : py::list();
  if (entries.size() != inputs.size()) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "embedding response length mismatch: expected " + std::to_string(inputs.size()) +
                          " vectors, got " + std::to_string(entries.size()));
  }
  std::vector<std::pair<py::object, py::object>> keyed;
  keyed.reserve(entries.size());
  // By index, the size read again after each entry and the entry held while its index is read: an
  // entry of a replaced _request's answer may be any mapping, whose look-up can change the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.ptr()); ++i) {
    py::object entry = qo::py::Borrow(PyList_GET_ITEM(entries.ptr(), i));
    py::object index = GetOr(entry, "index", py::int_(0), "embedding entry");
    keyed.emplace_back(std::move(index), std::move(entry));
  }
  if (keyed.size() != inputs.size()) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "embedding response length mismatch: expected " + std::to_string(inputs.size()) +
                          " vectors, got " + std::to_string(keyed.size()) + " once its entries were read");
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    int lt = PyObject_RichCompareBool(a.first.ptr(), b.first.ptr(), Py_LT);
    if (lt < 0) throw py::error_already_set();
    return lt == 1;
  });
  py::list out;
  qo::py::LoopSlicer slicer;  // a batch of long vectors is converted with the loop served between them
  for (const auto& item : keyed) {
    out.append(Vector(item.second));
    co_await slicer.Pass();
  }
  co_return out;
}

}  // namespace qo::mod::providers::openai_compat
