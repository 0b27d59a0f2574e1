// quarlo.runtime.knowledge.cross_encoder: the knowledge reranker "cross_encoder". It rescores
// candidates with a cross-encoder model of the local model runtime when one can be loaded (or was
// injected), else by keyword overlap, and returns the best `top_k` as copies carrying the new score.
// The model's `predict` runs on a worker thread (a model is heavy: it must not hold the event
// loop); the overlap score is computed in line.
//
// Concurrency: event loop thread, GIL held. `_CROSS_ENCODER_AVAILABLE` is one flag for the process,
// kept as a module attribute.
#include <string>
#include <vector>

#include "bridge/numbers.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/module_globals.hpp"
#include "quarlo/runtime/knowledge/retrieval.hpp"

namespace qo::mod::runtime::knowledge::cross_encoder {

namespace py = pybind11;
namespace kn = qo::mod::runtime::knowledge::retrieval;

namespace {

constexpr const char* kDefaultModel = "cross-encoder/ms-marco-MiniLM-L-6-v2";
constexpr const char* kFlag = "_CROSS_ENCODER_AVAILABLE";

// The module's globals read when used: the availability flag and `_load_cross_encoder_cls`, which
// tests and applications replace.
::qo::mod::module_globals::ModuleGlobals g_globals;

struct Reranker {
  py::object model_name, model;
};

// The cross-encoder class of the local model runtime, or None (remembered for the process once the
// import failed).
py::object LoadCrossEncoderCls() {
  py::object flag = g_globals.Get(kFlag);
  if (flag.ptr() == Py_False) return py::none();
  py::object cls = qo::py::ImportOptional("sentence_transformers", "CrossEncoder");
  if (!cls) {
    g_globals.Put(kFlag, Py_False);
    return py::none();
  }
  g_globals.Put(kFlag, Py_True);
  return cls;
}

// set(text.lower().split())
py::set WordSet(py::handle text) { return py::set(text.attr("lower")().attr("split")()); }

double KeywordScore(py::handle query, py::handle content) {
  py::set q = WordSet(query);
  if (py::len(q) == 0) return 0.0;
  py::set c = WordSet(content);
  size_t shared = 0;
  for (py::handle w : q) shared += c.contains(w) ? 1 : 0;
  return static_cast<double>(shared) / static_cast<double>(py::len(q));
}

py::object ChunkContent(py::handle candidate) {
  return qo::py::Attr(kn::CandidateGet(candidate, kn::CandidateField::kChunk), "content");
}

qo::py::Task<py::object> Rerank(py::object self, py::object query, py::object candidates, py::object top_k) {
  qo::py::CheckCount(top_k, "top_k", LLONG_MIN, true);  // before an empty list is answered
  py::list out;
  py::list items(candidates);
  if (py::len(items) == 0) co_return out;
  py::object model = qo::py::Self<Reranker>(self).model;
  std::vector<py::object> scores;
  if (model.is_none()) {
    for (py::handle c : qo::py::ItemsCopy(items)) scores.push_back(py::float_(KeywordScore(query, ChunkContent(c))));
  } else {
    py::list pairs;
    for (py::handle c : items) {
      py::list pair;
      pair.append(query);
      pair.append(ChunkContent(c));
      pairs.append(pair);
    }
    py::object predict = qo::py::Attr(model, "predict");
    py::object predicted = co_await qo::py::CallOnWorker(predict, py::make_tuple(pairs));
    for (py::handle v : predicted) scores.push_back(py::float_(py::reinterpret_borrow<py::object>(v)));
  }
  std::vector<std::pair<double, py::object>> ranked;
  size_t n = std::min(scores.size(), py::len(items));
  // own number: float() of the model's score, made above
  for (size_t i = 0; i < n; ++i) ranked.emplace_back(py::cast<double>(scores[i]), py::int_(i));
  kn::StableSortByScoreDesc(ranked);
  int64_t limit = qo::py::ReadCount(top_k, "top_k", qo::py::kNoFloor);
  for (auto& [score, index] : ranked) {
    if (static_cast<int64_t>(py::len(out)) >= limit) break;
    size_t i = py::cast<size_t>(index);  // own number: a position this loop made
    out.append(kn::RescoredCopy(items[i], scores[i]));
  }
  co_return out;
}

void Bind(py::module_& m) {
  m.doc() = "The knowledge reranker \"cross_encoder\": a cross-encoder model when one loads, else keyword overlap.";
  g_globals.Set(m);
  qo::py::ImportModule("quarlo.runtime.knowledge.contracts.models");
  py::object interface = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kKnowledgeReranker));
  m.attr(kFlag) = py::none();
  qo::py::DefFunction(
      m, "_load_cross_encoder_cls", [] { return LoadCrossEncoderCls(); }, "",
      "The local model runtime's cross-encoder class, or None when it cannot be imported (remembered for the\n"
      "process).");

  py::class_<Reranker> cls(m, "CrossEncoderReranker",
                           "The reranker \"cross_encoder\": rescores candidates against the query with a cross-encoder "
                           "model (injected, or loaded by name), else by keyword overlap.",
                           qo::py::GcMembers<Reranker, &Reranker::model_name, &Reranker::model>());
  cls.def(py::init([](py::object model_name, py::object model) {
            Reranker r{model_name, model};
            if (r.model.is_none()) {
              py::object model_cls = g_globals.Get("_load_cross_encoder_cls")();
              if (!model_cls.is_none()) {
                py::cpp_function build(
                    [model_cls, model_name](py::kwargs kwargs) { return model_cls(model_name, **kwargs); });
                std::string what = "knowledge cross-encoder '" + py::cast<std::string>(py::str(model_name)) + "'";
                r.model = qo::py::Imported(qo::py::ImportName::kLoadOptionalModel)(build, py::arg("what") = what);
              }
            }
            return r;
          }),
          py::arg("model_name") = kDefaultModel, py::kw_only(), py::arg("model") = py::none());
  cls.def_property_readonly("name", [](py::handle) { return py::str("cross_encoder"); }, "Always \"cross_encoder\".");
  cls.def_property_readonly("_model_name", [](Reranker& r) { return r.model_name; });
  cls.def_property_readonly("_model", [](Reranker& r) { return r.model; });
  cls.def_static(
      "_keyword_score", [](py::object query, py::object content) { return KeywordScore(query, content); },
      py::arg("query"), py::arg("content"),
      "Share of the query's distinct lower-cased white-space words found among the content's (0.0 for an empty "
      "query).");
  qo::py::DefAsync(cls, "rerank", qo::py::MakeFast("rerank", &Rerank),
                   "self, query: str, candidates: list[RetrievalCandidate], top_k: int",
                   "Scores every candidate (one predict call over [query, content] pairs on a worker thread, or\n"
                   "keyword overlap), sorts by the new score (stable) and returns the best `top_k` as copies whose\n"
                   "score and chunk score are the new score.");
  interface.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("CrossEncoderReranker"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::cross_encoder

namespace qo::modules {
void BindRuntimeKnowledgeCrossEncoder(pybind11::module_& m) { qo::mod::runtime::knowledge::cross_encoder::Bind(m); }
}  // namespace qo::modules
