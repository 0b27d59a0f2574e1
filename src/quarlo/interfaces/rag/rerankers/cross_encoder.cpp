// quarlo.interfaces.rag.rerankers.cross_encoder: the RAG cross-encoder reranker. A cross-encoder
// model (given, or loaded by id from the optional model library) scores (query, content) pairs;
// without one, keyword overlap does. The results are copies carrying the new score. The model's
// predict runs on a worker thread, so inference never holds the event loop.
//
// Concurrency: event loop thread, GIL held. `_CROSS_ENCODER_AVAILABLE` is one flag for the process,
// kept as a module attribute; it and `_load_cross_encoder` are read from the module when used, so a
// replacement (a test's stand-in loader) takes effect.
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "bridge/numbers.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/foundation/model_loading.hpp"
#include "quarlo/interfaces/rag/rerankers/candidates.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::interfaces::rag::rerankers::cross_encoder {

namespace py = pybind11;

namespace {

// Rescores candidates against a query and returns the best as copies. The constructor settles the
// mode: a given model is used, otherwise the loader is asked for one, and a None from it leaves
// keyword overlap as the scorer. Rerank then turns either source into one list of Python floats,
// sorts indexes by it and copies the kept candidates. Bind has to set the module globals before
// the loader can read or write the availability flag.
constexpr const char* kFlag = "_CROSS_ENCODER_AVAILABLE";
::qo::mod::module_globals::ModuleGlobals g_globals;

struct Reranker {
  py::object model_name, model;
};

py::object LoadCrossEncoder(py::object model_name) {
  // The flag has three states: None before the first try, True after the class was imported, False
  // after it was missing. The identity test lets None through, so just a recorded False skips the
  // import.
  if (g_globals.Get(kFlag).is(py::bool_(false))) return py::none();
  py::object cls = qo::py::ImportOptional("sentence_transformers", "CrossEncoder");
  if (!cls) {
    g_globals.Put(kFlag, py::bool_(false));
    return py::none();
  }
  g_globals.Put(kFlag, py::bool_(true));
  py::cpp_function build([cls, model_name](py::kwargs kwargs) { return cls(model_name, **kwargs); });
  std::string what = "RAG cross-encoder " + qo::py::Repr(model_name);
  qo::py::ImportModule("quarlo.foundation.model_loading");  // its bind sets the logger the warnings go to
  return ::qo::mod::foundation::model_loading::LoadOptionalModel(build, py::str(what));
}

// Counts distinct words, so repeats in the query add nothing: "red red fox" against "the red car"
// gives {red, fox}, one shared word and 1 / 2 = 0.5. A query without words returns before the
// division.
double KeywordScore(py::handle query, py::handle content) {
  py::set q(query.attr("lower")().attr("split")());
  if (py::len(q) == 0) return 0.0;
  py::set c(content.attr("lower")().attr("split")());
  size_t shared = 0;
  for (py::handle w : q) shared += c.contains(w) ? 1 : 0;
  return static_cast<double>(shared) / static_cast<double>(py::len(q));
}

// The caller's record keeps its old score. An exact RetrievalCandidate is copied in C++; anything
// else goes through copy.copy, a shallow copy by default, and has to accept a score attribute.
py::object WithScore(py::handle candidate, py::handle score) {
  if (const auto* r = qo::py::AsExactly<RetrievalCandidate>(candidate)) {
    RetrievalCandidate copy = *r;
    copy.score = py::reinterpret_borrow<py::object>(score);
    return qo::py::NewInstance(std::move(copy));
  }
  py::handle copy = qo::py::Imported(qo::py::ImportName::kCopyCopy);
  py::object out = copy(candidate);
  py::setattr(out, "score", score);
  return out;
}

qo::py::Task<py::object> Rerank(py::object self, py::object query, py::object candidates, py::object top_k) {
  qo::py::CheckCount(top_k, "top_k", LLONG_MIN);  // before an empty list is answered
  // A candidates argument that is already a list is used itself, not copied, so it can change
  // while the worker call is awaited.
  py::list items(candidates);
  py::list out;
  if (py::len(items) == 0) co_return out;
  py::object model = qo::py::Self<Reranker>(self).model;
  std::vector<py::object> scores;
  if (model.is_none()) {
    for (py::handle c : qo::py::ItemsCopy(items)) scores.push_back(py::float_(KeywordScore(query, Content(c))));
  } else {
    py::list pairs;
    for (py::handle c : items) {
      py::list pair;
      pair.append(query);
      pair.append(Content(c));
      pairs.append(pair);
    }
    py::object predict = qo::py::Attr(model, "predict");
    py::object predicted = co_await qo::py::CallOnWorker(predict, py::make_tuple(pairs));
    for (py::handle v : predicted) scores.push_back(py::float_(py::reinterpret_borrow<py::object>(v)));
  }
  // The smaller count bounds the indexing below when predict returns more or fewer scores than
  // pairs, or the list changed meanwhile: 3 candidates and 2 scores rank the first two and drop
  // the third.
  size_t n = std::min(scores.size(), py::len(items));
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  auto rank = [&](size_t i) {
    double v = py::cast<double>(scores[i]);  // own number: float() of the model's score, made above
    // NaN compares false with everything, which would break the ordering std::stable_sort
    // requires. It ranks as minus infinity and so sorts behind every finite score, though the copy
    // still carries the NaN.
    return std::isnan(v) ? -INFINITY : v;
  };
  // Sorts indexes so that scores and items stay paired; equal ranks keep input order. Scores 0.2,
  // 0.9, 0.2 give the order 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rank(a) > rank(b); });
  // With 5 ranked entries a top_k of 2 keeps 2, -2 keeps 3 and 9 keeps 5.
  size_t keep = Keep(n, top_k);
  for (size_t i = 0; i < keep; ++i) out.append(WithScore(items[order[i]], scores[order[i]]));
  co_return out;
}

void Bind(py::module_& m) {
  m.doc() = "The RAG cross-encoder reranker: CrossEncoderReranker.";
  g_globals.Set(m);
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kRagReranker));
  m.attr(kFlag) = py::none();
  qo::py::DefFunction(
      m, "_load_cross_encoder", [](py::object name) { return LoadCrossEncoder(name); }, "model_name: str",
      "A cross-encoder model for the id through load_optional_model, or None when the model library is missing\n"
      "(remembered for the process) or the model cannot be built.");
  py::class_<Reranker> cls(m, "CrossEncoderReranker",
                           "Rescores candidates with a cross-encoder model (given or loaded), else by keyword overlap; "
                           "returns copies carrying the new score.",
                           qo::py::GcMembers<Reranker, &Reranker::model_name, &Reranker::model>());
  cls.def(py::init([](py::object model_name, py::object model) {
            Reranker r{model_name, model};
            // Looked up through the module at construction; a given model skips the loader and
            // leaves the flag untouched.
            if (r.model.is_none()) r.model = g_globals.Get("_load_cross_encoder")(model_name);
            return r;
          }),
          py::arg("model_name") = "cross-encoder/ms-marco-MiniLM-L-6-v2", py::kw_only(), py::arg("model") = py::none());
  cls.def_property_readonly("name", [](py::handle) { return py::str("cross_encoder"); }, "Always \"cross_encoder\".");
  cls.def_property_readonly("uses_fallback", [](Reranker& r) { return r.model.is_none(); },
                            "True when no model is in use (keyword overlap scores).");
  cls.def_property_readonly("_model_name", [](Reranker& r) { return r.model_name; });
  cls.def_property_readonly("_model", [](Reranker& r) { return r.model; });
  cls.def_static(
      "_keyword_score", [](py::object query, py::object content) { return KeywordScore(query, content); },
      py::arg("query"), py::arg("content"),
      "Share of the query's distinct lower-cased white-space words found among the content's (0.0 for none).");
  qo::py::DefAsync(cls, "rerank", qo::py::MakeFast("rerank", &Rerank),
                   "self, query: str, candidates: list[RetrievalCandidate], top_k: int",
                   "Scores every candidate (one predict call on a worker thread, or keyword overlap), sorts by the\n"
                   "new score (stable) and returns the first top_k as copies carrying it.");
  // Registers a virtual subclass: isinstance against the contract succeeds, but nothing is
  // inherited from it and its abstract methods are not enforced.
  base.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("CrossEncoderReranker"));
}

}  // namespace

}  // namespace qo::mod::interfaces::rag::rerankers::cross_encoder

namespace qo::modules {
void BindInterfacesRagRerankersCrossEncoder(pybind11::module_& m) {
  qo::mod::interfaces::rag::rerankers::cross_encoder::Bind(m);
}
}  // namespace qo::modules
