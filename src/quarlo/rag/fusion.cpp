// quarlo.rag.fusion: merges the candidate lists of several retrieval providers into one ranked
// list, by reciprocal-rank fusion ("rrf", the default) or by de-duplication and a sort by score
// ("none", and any other name). The ranking itself is lib/rag/fusion.hpp.
//
// Concurrency: event loop thread, GIL held; never suspends, lets waiting threads have the GIL over
// many candidates (candidates.hpp). Stateless.
#include "quarlo/rag/fusion.hpp"

#include "lib/rag/fusion.hpp"
#include "quarlo/rag/candidates.hpp"

namespace qo::mod::rag::fusion {

namespace py = pybind11;
namespace cand = qo::mod::rag::candidates;

namespace {

struct FusionEngine {};

py::list RrfFuse(py::handle mapping, int64_t k) {
  cand::Flattened flat = cand::FlattenMapping(mapping);
  std::vector<qo::rag::FusedCandidate> fused = cand::Kernel(
      flat, [&] { return qo::rag::ReciprocalRankFuse(flat.keys, flat.scores, flat.starts, flat.num_keys, k); });
  return cand::NewList(
      flat, fused.size(), [&](size_t i) { return fused[i].index; },
      [&](size_t i) { cand::SetScore(flat, fused[i].index, fused[i].score); });
}

py::list NoFuse(py::handle mapping) {
  cand::Flattened flat = cand::FlattenMapping(mapping);
  std::vector<qo::rag::FusedCandidate> kept =
      cand::Kernel(flat, [&] { return qo::rag::DedupeByScore(flat.keys, flat.scores, flat.num_keys); });
  return cand::NewList(flat, kept.size(), [&](size_t i) { return kept[i].index; }, [](size_t) {});
}

}  // namespace

py::list Fuse(py::handle mapping, py::handle strategy) {
  if (mapping.is_none() || !qo::py::Truthy(mapping)) return py::list();
  if (PyUnicode_Check(strategy.ptr()) && PyUnicode_CompareWithASCIIString(strategy.ptr(), "rrf") == 0) {
    return RrfFuse(mapping, 60);
  }
  return NoFuse(mapping);
}

namespace {

void Bind(py::module_& m) {
  m.doc() = "The RAG fusion engine: FusionEngine.";
  py::class_<FusionEngine> cls(m, "FusionEngine",
                               "Merges per-provider candidate lists: reciprocal-rank fusion (\"rrf\") or "
                               "de-duplication with a sort by score (\"none\"). Stateless.");
  cls.def(py::init([] { return FusionEngine{}; }));
  qo::py::DefAsyncImmediate(
      cls, "fuse",
      qo::py::MakeFast("fuse", [](py::handle, py::handle mapping, py::handle strategy) { return Fuse(mapping, strategy); }),
      "self, candidates_by_provider: dict[str, list[RetrievalCandidate]], strategy: str = 'rrf'",
      "One ranked list of the providers' candidates, one per identity key (document_id, else the object).\n"
      "\"rrf\" writes the fused score 1/(61 + position) summed over the lists into the kept candidates; any\n"
      "other strategy keeps the providers' scores and sorts by them.");
  qo::py::DefFunction(cls, "_rrf_fuse",
                      [](py::handle, py::handle mapping, int64_t k) { return RrfFuse(mapping, k); },
                      "self, candidates_by_provider, k: int = 60", "Reciprocal-rank fusion with constant k.");
  qo::py::DefFunction(cls, "_no_fuse", [](py::handle, py::handle mapping) { return NoFuse(mapping); },
                      "self, candidates_by_provider", "De-duplication, then a stable sort by score, highest first.");
  m.attr("__all__") = py::list(py::make_tuple("FusionEngine"));
}

}  // namespace

}  // namespace qo::mod::rag::fusion

namespace qo::modules {
void BindRagFusion(pybind11::module_& m) { qo::mod::rag::fusion::Bind(m); }
}  // namespace qo::modules
