// quarlo.rag.post: the post-retrieval pipeline: flatten the per-provider lists, de-duplicate by
// identity key, min-max scale the scores, optionally rerank against the query, cut to top_k. The
// built-in steps run on the kernels of lib/rag/fusion.hpp; a step replaced by the caller is called
// through its Python method.
//
// Concurrency: event loop thread, GIL held; suspends only while the reranker is awaited, lets waiting
// threads have the GIL over many candidates (candidates.hpp).
#include <algorithm>

#include "lib/rag/fusion.hpp"
#include "quarlo/rag/candidates.hpp"
#include "quarlo/rag/retrieval_flow.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::rag::post {

namespace py = pybind11;
namespace cand = qo::mod::rag::candidates;

namespace {

// The built-in steps hold no state. They exist as types so that Python can create and subclass
// them, and so that Process can ask IsUnpatched whether a step may run directly in C++.
struct Deduplicator {};
struct ScoreNormalizer {};
struct Compressor {};

// The constructor replaces None for dedup, norm and comp, so only reranker can be None in Process.
// Members must also be listed in GcMembers in Bind.
struct Pipeline {
  py::object dedup, norm, reranker, comp;
};

// Builds the result from positions, in the order of `indexes`: with indexes {4, 0, 2} and limit 2
// it holds candidates 4 and 0. The limit is unsigned, so a caller has to clamp a negative count to
// zero before converting it.
py::list ListOf(cand::Flattened& flat, const std::vector<size_t>& indexes, size_t limit) {
  return cand::NewList(flat, std::min(indexes.size(), limit), [&](size_t i) { return indexes[i]; }, [](size_t) {});
}

// The largest size_t, so the minimum in ListOf is always the number of indexes.
constexpr size_t kAll = static_cast<size_t>(-1);

// Min-max scaling of the candidates at `indexes`, written into them.
void Scale(cand::Flattened& flat, const std::vector<size_t>& indexes) {
  // When the candidates all come from one source their scores stay exactly as they were, because
  // there are no differing scales to reconcile.
  if (!cand::SeveralSources(flat, indexes)) return;
  // The scores are copied out, scaled together and written back, with scores[j] belonging to
  // candidate indexes[j]. The range covers only the listed candidates: kept scores 2, 4 and 6
  // become 0.0, 0.5 and 1.0 even if a dropped duplicate had scored 1.
  std::vector<double> scores;
  scores.reserve(indexes.size());
  for (size_t i : indexes) scores.push_back(flat.scores[i]);
  qo::rag::MinMaxScale(scores);
  for (size_t j = 0; j < indexes.size(); ++j) {
    flat.Step();
    cand::SetScore(flat, indexes[j], scores[j]);
  }
}

std::vector<size_t> AllIndexes(size_t n) {
  std::vector<size_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = i;
  return out;
}

// The kernel works on the flattened keys and scores and returns the positions to keep; the given
// list is not changed. Keys A, B, A with scores 0.4, 0.7, 0.9 give the second A, then B, since A
// appeared first. On equal scores the earlier candidate stays.
py::list Deduplicate(py::handle candidates) {
  cand::Flattened flat = cand::FlattenList(candidates);
  const std::vector<size_t> kept =
      cand::Kernel(flat, [&] { return qo::rag::Deduplicate(flat.keys, flat.scores, flat.num_keys); });
  return ListOf(flat, kept, kAll);
}

py::object Normalize(py::handle candidates) {
  cand::Flattened flat = cand::FlattenList(candidates);
  if (flat.items.empty()) return py::list();
  Scale(flat, AllIndexes(flat.items.size()));
  // The caller gets its own list object back, because scaling writes into the candidates
  // themselves. Whoever else holds those candidates sees the new scores.
  return py::reinterpret_borrow<py::object>(candidates);
}

// The first `limit` items of `candidates` (any iterable), in a new list; a turn an item.
py::list CompressTo(py::handle candidates, Py_ssize_t limit) {
  py::list out;
  qo::py::GilTurns turns;
  Py_ssize_t i = 0;
  for (py::handle c : candidates) {
    // Tested before the append, so a limit of zero or below gives an empty list and does not count
    // from the end as a negative slice would. The loop has already fetched the item that ends it,
    // so a generator is advanced one item past the limit.
    if (i++ >= limit) break;
    out.append(c);
    turns.Step();
  }
  return out;
}

py::list Compress(py::handle candidates, py::handle max_items) {
  return CompressTo(candidates, retrieval_flow::CountArg(max_items, "max_items"));
}

qo::py::Task<py::object> Process(py::object self, py::object mapping, py::object top_k, py::object query) {
  const Pipeline& p = qo::py::Self<Pipeline>(self);
  // Own references, so the steps stay alive through the Python calls and the await below, which
  // can run arbitrary code.
  py::object dedup = p.dedup, norm = p.norm, reranker = p.reranker, comp = p.comp;
  // A reranker object without a `rerank` member is treated like no reranker.
  bool rerank = !reranker.is_none() && qo::py::HasAttr(reranker, "rerank");
  // The built-in compressor's count is read before any step runs, so a bad one changes no score.
  bool builtin_cut = qo::py::IsUnpatched<Compressor>(comp);
  // A negative top_k becomes 0 here. Without that, the conversion to size_t in the one-pass return
  // would turn -3 into a huge limit and keep everything. A custom compressor receives top_k
  // untouched, and `limit` then goes unused.
  Py_ssize_t limit = builtin_cut ? std::max<Py_ssize_t>(0, retrieval_flow::CountArg(top_k, "top_k")) : 0;
  py::object current;
  // Both steps must be built in for this path, since a replaced one needs a real Python list to
  // work on.
  if (qo::py::IsUnpatched<Deduplicator>(dedup) && qo::py::IsUnpatched<ScoreNormalizer>(norm)) {
    // The built-in steps in one pass over the flattened lists.
    cand::Flattened flat = cand::FlattenMapping(mapping);
    // With no candidates, neither the reranker nor a custom compressor is called.
    if (flat.items.empty()) co_return py::list();
    std::vector<size_t> kept =
        cand::Kernel(flat, [&] { return qo::rag::Deduplicate(flat.keys, flat.scores, flat.num_keys); });
    Scale(flat, kept);
    // Builds only the final list, with no full one in between. The scaling above covered all kept
    // candidates, so a score does not depend on how many are returned.
    if (!rerank && builtin_cut) co_return ListOf(flat, kept, static_cast<size_t>(limit));
    current = ListOf(flat, kept, kAll);
  } else {
    py::list all;
    qo::py::GilTurns turns;
    // Order is that of the mapping's values, then of each list; de-duplication relies on it for
    // first appearance.
    for (py::handle list : mapping.attr("values")()) {
      for (py::handle c : list) {
        all.append(c);
        turns.Step();
      }
    }
    if (py::len(all) == 0) co_return py::list();
    // Each step is chosen separately, so one built-in step can be combined with one replaced step.
    // The casts give both branches of the conditional the same type.
    current = qo::py::IsUnpatched<Deduplicator>(dedup) ? py::object(Deduplicate(all)) : py::object(dedup.attr("deduplicate")(all));
    current = qo::py::IsUnpatched<ScoreNormalizer>(norm) ? Normalize(current) : py::object(norm.attr("normalize")(current));
  }
  if (rerank) {
    // Multiplied as Python integers, which cannot overflow: 10 asks for 20. The surplus leaves the
    // compressor something to choose from, and a huge top_k remains valid.
    py::object doubled = top_k * py::int_(2);
    py::object pending = reranker.attr("rerank")(query, current, py::arg("top_k") = doubled);
    current = co_await qo::py::Await(std::move(pending));
  }
  // The cut comes after reranking, so the reranker's order decides which candidates remain.
  if (builtin_cut) co_return CompressTo(current, limit);
  // The result of a custom compressor is returned as it is and is not awaited.
  co_return comp.attr("compress")(current, py::arg("max_items") = top_k);
}

void Bind(py::module_& m) {
  m.doc() = "The RAG post-retrieval pipeline: PostRetrievalPipeline and its steps.";
  py::class_<Deduplicator> dedup(m, "Deduplicator",
                                 "Keeps one candidate per identity key (document_id, else the object): the "
                                 "strictly highest score, in order of first appearance.");
  dedup.def(py::init([] { return Deduplicator{}; }));
  // The first handle is the Python self, which a step without state does not need.
  qo::py::DefFunction(dedup, "deduplicate", [](py::handle, py::handle c) { return Deduplicate(c); },
                      "self, candidates: list[RetrievalCandidate]",
                      "A new list, one candidate per identity key. From 4,096 candidates on, other threads run every "
                      "candidate, as in a Python loop: the lists are read as iterating them reads them, each "
                      "candidate as it is at its step.");
  py::class_<ScoreNormalizer> norm(m, "ScoreNormalizer",
                                   "Min-max scales the scores in place, unless every candidate has one source_id.");
  norm.def(py::init([] { return ScoreNormalizer{}; }));
  qo::py::DefFunction(norm, "normalize", [](py::handle, py::handle c) { return Normalize(c); },
                      "self, candidates: list[RetrievalCandidate]",
                      "The given list with scores scaled to 0.0..1.0 (0.5 when all are equal); a new empty list "
                      "for an empty one. From 4,096 candidates on, other threads run every candidate, as in a Python "
                      "loop: the lists are read as iterating them reads them, each candidate as it is at its step.");
  py::class_<Compressor> comp(m, "Compressor", "Cuts a candidate list to its first max_items.");
  comp.def(py::init([] { return Compressor{}; }));
  qo::py::DefFunction(comp, "compress", [](py::handle, py::handle c, py::handle n) { return Compress(c, n); },
                      "self, candidates: list[RetrievalCandidate], max_items: int = 10",
                      "A new list of the first max_items candidates. Other threads run every few candidates, as in a "
                      "Python loop: `candidates` is read as iterating it reads it.");

  // Held as Python objects so that the constructor below can call the classes and get instances
  // Python can see, which the C++ structs alone would not be.
  py::object dedup_cls = dedup, norm_cls = norm, comp_cls = comp;
  py::class_<Pipeline> cls(m, "PostRetrievalPipeline",
                           "Flattens per-provider candidate lists, de-duplicates them, scales their scores, "
                           "optionally reranks against the query and cuts to top_k.",
                           qo::py::GcMembers<Pipeline, &Pipeline::dedup, &Pipeline::norm, &Pipeline::reranker, &Pipeline::comp>());
  cls.def(py::init([dedup_cls, norm_cls, comp_cls](py::object deduplicator, py::object normalizer, py::object reranker,
                                                    py::object compressor) {
    Pipeline p;
    // Called once per pipeline, so two pipelines do not share a default step.
    p.dedup = deduplicator.is_none() ? dedup_cls() : deduplicator;
    p.norm = normalizer.is_none() ? norm_cls() : normalizer;
    p.reranker = reranker;
    p.comp = compressor.is_none() ? comp_cls() : compressor;
    return p;
  }));
  qo::py::PythonInit(cls, "deduplicator=None, normalizer=None, reranker=None, compressor=None",
                     "The four steps; an absent de-duplicator, normaliser or compressor is a new built-in one, an "
                     "absent reranker means no reranking.");
  cls.def_property_readonly("_dedup", [](Pipeline& p) { return p.dedup; });
  cls.def_property_readonly("_norm", [](Pipeline& p) { return p.norm; });
  cls.def_property_readonly("_reranker", [](Pipeline& p) { return p.reranker; });
  cls.def_property_readonly("_comp", [](Pipeline& p) { return p.comp; });
  qo::py::DefAsync(cls, "process", qo::py::MakeFast("process", &Process),
                   "self, candidates_by_provider: dict[str, list[RetrievalCandidate]], top_k: int = 10, "
                   "query: str = ''",
                   "The processed list: flattened in mapping order, de-duplicated, scaled, reranked (asked for\n"
                   "2 * top_k) when a reranker is set, and cut to top_k. Errors of any step propagate. From 4,096 "
                   "candidates on, other threads run every candidate, as in a Python loop: the lists are read as "
                   "iterating them reads them, each candidate as it is at its step.");
  m.attr("__all__") = py::list(py::make_tuple("Deduplicator", "ScoreNormalizer", "Compressor", "PostRetrievalPipeline"));
}

}  // namespace

}  // namespace qo::mod::rag::post

namespace qo::modules {
void BindRagPost(pybind11::module_& m) { qo::mod::rag::post::Bind(m); }
}  // namespace qo::modules
