// quarlo.memory.reranker.cross_encoder: CrossEncoderReranker, relevance from a local cross-encoder
// model (optional runtime: sentence-transformers), with the keyword reranker as its fallback when
// the runtime or the model is missing. The model scores on a worker thread, never on the event loop.
#include <string>

#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "bridge/copies.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "bridge/reexport.hpp"
#include "quarlo/memory/reranker/hit_order.hpp"
#include "quarlo/memory/state.hpp"
#include "quarlo/memory/strategy/ranking.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::memory::reranker::cross_encoder {

namespace py = pybind11;
namespace hit_order = ::qo::mod::memory::reranker::hit_order;
namespace ranking = ::qo::mod::memory::strategy::ranking;

namespace {

// The module's globals that tests replace: _CROSS_ENCODER_AVAILABLE, _load_cross_encoder_cls,
// load_optional_model and logger.
::qo::mod::module_globals::ModuleGlobals g_globals;

// The model name as given, the loaded model (or None) and the keyword fallback (or None).
struct CrossEncoderState {
  // After Init exactly one of model and fallback is not None. Rerank relies on this: it tests only
  // the fallback and then uses the model without a check.
  py::object model_name, model, fallback;
};

// The flag has three states: None before the first lookup, True after the class was found, False
// after it was missing. Only False stops a new import attempt.
py::object LoadClass() {
  py::object flag = g_globals.Get("_CROSS_ENCODER_AVAILABLE");
  if (flag.ptr() == Py_False) return py::none();
  py::object cls;
  try {
    py::object runtime = py::module_::import("sentence_transformers");
    // A runtime module that has no CrossEncoder attribute is handled like a missing runtime.
    cls = qo::py::AttrOr(runtime, "CrossEncoder", Py_None);
    if (cls.is_none()) {
      g_globals.Put("_CROSS_ENCODER_AVAILABLE", Py_False);
      return py::none();
    }
  } catch (py::error_already_set& e) {
    // Only an ImportError, subclasses included, means that the runtime is missing. Any other error
    // goes to the caller and leaves the flag as it was, so a later call tries the import again.
    if (!e.matches(PyExc_ImportError)) throw;
    g_globals.Put("_CROSS_ENCODER_AVAILABLE", Py_False);
    return py::none();
  }
  g_globals.Put("_CROSS_ENCODER_AVAILABLE", Py_True);
  return cls;
}

// Fills a local state and attaches it to self as the last step, so an exception on the way leaves
// no half-filled state behind.
void Init(py::object self, py::object model_name) {
  CrossEncoderState st;
  st.model_name = model_name;
  st.model = py::none();
  st.fallback = py::none();
  py::object cls = g_globals.Get("_load_cross_encoder_cls")();
  if (!cls.is_none()) {
    // Nothing is built here: the callable is handed to load_optional_model, and the keyword
    // arguments it is called with go on to the class. It captures cls and model_name by value and
    // so owns references to both.
    py::cpp_function build([cls, model_name](py::kwargs kwargs) { return cls(model_name, **kwargs); });
    std::string what = "memory cross-encoder '" + py::str(model_name).cast<std::string>() + "'";
    st.model = g_globals.Get("load_optional_model")(build, py::arg("what") = what);
  }
  // Covers both ways to end without a model: no class was found, or load_optional_model returned
  // None. The keyword reranker is created only in this case.
  if (st.model.is_none()) {
    qo::py::LogWarning(g_globals.Get("logger"), "cross-encoder unavailable; CrossEncoderReranker falling back to "
                                            "KeywordReranker");
    py::object keyword = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kKeywordReranker));
    st.fallback = keyword();
  }
  qo::py::InitState(self, std::move(st));
}

// Uses the fallback alone when there is one. Otherwise it builds one pair per hit, scores all the
// pairs in a single call, writes the values back in the same order and sorts.
qo::py::Task<py::object> Rerank(py::object self, py::object query, py::object results) {
  const CrossEncoderState& st = ::qo::mod::memory::state::Of<CrossEncoderState>(self);
  // These copies own their references, so the code after a co_await need not read the state
  // through st again.
  py::object fallback = st.fallback, model = st.model;
  if (!fallback.is_none()) {
    py::object pending = fallback.attr("rerank")(query, results);
    py::object out = co_await qo::py::Await(std::move(pending));
    co_return out;
  }
  if (!PyList_Check(results.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "results must be a list of RetrievalResult, got " + qo::py::TypeName(results));
  }
  // A separate list fixes which hits are scored and in what order. If the caller changes results
  // during the await, each value still goes to the hit it was computed for.
  py::list hits = qo::py::Steal<py::list>(PySequence_List(results.ptr()));
  py::list pairs;
  for (py::handle hit : hits) pairs.append(py::make_tuple(query, hit.attr("entry").attr("content")));
  py::object predict = model.attr("predict");
  auto pending = qo::py::CallOnWorker(predict, py::make_tuple(pairs));
  py::object values = co_await std::move(pending);
  py::object it = qo::py::Steal(PyObject_GetIter(values.ptr()));
  if (!it) throw py::error_already_set();
  for (py::handle hit : hits) {
    // PyIter_Next returns null both at the end and on an error, and PyErr_Occurred tells the two
    // apart. If there are fewer values than hits, the loop stops and the remaining hits keep their
    // score and breakdown; surplus values are not read.
    PyObject* next = PyIter_Next(it.ptr());
    if (next == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      break;
    }
    py::object value = py::reinterpret_steal<py::object>(next);
    double v = *qo::py::ReadNumber(value, "cross-encoder score", qo::py::kAsReal);
    py::setattr(hit, "score", py::float_(v));
    py::dict signals;
    signals["llm"] = v;
    // A value of 3.2 becomes the hit's score and both the llm and total signals; no scaling or
    // clamping is applied.
    signals["total"] = v;
    py::setattr(hit, "breakdown", ranking::NewBreakdown(signals));
  }
  // Sorts the caller's own list, not the copy in hits, because that same list object is returned.
  hit_order::SortHits(results);
  co_return results;
}

void Bind(py::module_& m) {
  m.doc() = "The cross-encoder reranker (optional runtime: sentence-transformers), falling back to keywords.";
  // Comes first, as LoadClass and Init read and write this module's names through g_globals.
  g_globals.Set(m);
  m.attr("_CROSS_ENCODER_AVAILABLE") = py::none();
  qo::py::BindLoggerOnFirstLookup(m, "quarlo.memory.reranker.cross_encoder");
  // Puts load_optional_model among this module's own names, where Init looks it up at each call.
  qo::py::ImportNames(m, "quarlo.foundation.model_loading", {"load_optional_model"});
  qo::py::DefEagerFunction(m, "_load_cross_encoder_cls", py::cpp_function(&LoadClass), "",
                    "The runtime's CrossEncoder class, or None when the runtime is missing (then never looked up "
                    "again in this process).");
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kMemoryReranker));
  py::object cls = qo::py::MakeStateClass<CrossEncoderState, &CrossEncoderState::model_name, &CrossEncoderState::model,
                                          &CrossEncoderState::fallback>(
      m, "CrossEncoderReranker",
      "Reranks hits by a local cross-encoder model's relevance value for each (query, content) pair, used as "
      "returned. Without the runtime or the model every call goes to a KeywordReranker.",
      py::make_tuple(base));
  qo::py::DefEagerFunction(cls, "__init__", py::cpp_function(&Init),
                    "self, model_name='cross-encoder/ms-marco-MiniLM-L-6-v2'",
                    "Loads the model at once; logs a warning and falls back to keywords when it cannot.");
  ::qo::mod::memory::state::Field(cls, "_model_name", &CrossEncoderState::model_name, "The model's name, as given.");
  ::qo::mod::memory::state::Field(cls, "_model", &CrossEncoderState::model, "The loaded model, or None.");
  ::qo::mod::memory::state::Field(cls, "_fallback", &CrossEncoderState::fallback,
                                  "The KeywordReranker used without a model, or None.");
  qo::py::DefAsync(cls, "rerank", &Rerank, "self, query, results",
                   "Scores every hit in one predict call on a worker thread (score = llm = total = the value) and "
                   "sorts the list in place; the fallback's answer when no model is loaded.");
  qo::py::DefCopies(m, cls, {{"model_name", "_model_name"}});
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple("CrossEncoderReranker"));
}

}  // namespace

}  // namespace qo::mod::memory::reranker::cross_encoder

namespace qo::modules {
void BindMemoryRerankerCrossEncoder(pybind11::module_& m) { qo::mod::memory::reranker::cross_encoder::Bind(m); }
}  // namespace qo::modules
