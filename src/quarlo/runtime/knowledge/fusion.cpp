// quarlo.runtime.knowledge.fusion: reciprocal rank fusion ("rrf") and weighted min-max fusion
// ("weighted") of several ranked candidate lists. The first occurrence of each chunk id is the
// candidate returned, rewritten in place (fused score, a new merged breakdown and, when that holds
// more than one key, the fusion's name as strategy); candidates change only once every input was
// read, so a failure while reading leaves the input as it was.
//
// Concurrency: event loop thread, GIL held; no suspension.
#include <string>
#include <vector>

#include "quarlo/runtime/knowledge/retrieval.hpp"
#include "bridge/numbers.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::knowledge::fusion {

namespace py = pybind11;
namespace kn = qo::mod::runtime::knowledge::retrieval;

namespace {

struct RrfState {
  py::object k;
};
struct WeightedState {
  py::object weights;
};

// The working maps of one fuse call, keyed by chunk id in first-seen order.
struct Maps {
  py::dict slot;                                   // id -> index into the vectors
  std::vector<std::pair<double, py::object>> ids;  // fused score, id
  std::vector<py::object> first;                   // first occurrence
  std::vector<py::dict> legs;                      // merged breakdown

  void Add(py::handle candidate, double amount) {
    py::object id = kn::CandidateChunkId(candidate);
    PyObject* found = PyDict_GetItemWithError(slot.ptr(), id.ptr());
    if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
    size_t i;
    if (found == nullptr) {
      i = ids.size();
      slot[id] = py::int_(i);
      ids.emplace_back(0.0, id);
      first.push_back(py::reinterpret_borrow<py::object>(candidate));
      legs.emplace_back();
    } else {
      // own number: a position this table holds
      i = py::cast<size_t>(py::handle(found));
    }
    ids[i].first += amount;
    py::object breakdown = kn::CandidateGet(candidate, kn::CandidateField::kBreakdown);
    if (PyDict_Update(legs[i].ptr(), breakdown.ptr()) != 0) throw py::error_already_set();
  }

  py::list Finish(const char* name, int64_t keep) {
    std::vector<std::pair<double, py::object>> order;
    order.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) order.emplace_back(ids[i].first, py::int_(i));
    kn::StableSortByScoreDesc(order);
    py::list out;
    py::str label(name);
    for (auto& [score, index] : order) {
      if (keep >= 0 && static_cast<int64_t>(py::len(out)) >= keep) break;
      // own number: a position this loop made
      size_t i = py::cast<size_t>(index);
      py::handle c = first[i];
      kn::CandidateSet(c, kn::CandidateField::kScore, py::float_(score));
      kn::CandidateSet(c, kn::CandidateField::kBreakdown, qo::py::DictCopy(legs[i]));
      if (py::len(legs[i]) > 1) kn::CandidateSet(c, kn::CandidateField::kStrategy, label);
      out.append(c);
    }
    return out;
  }
};

py::list FuseRrf(py::handle, py::object lists, py::object k_obj) {
  // Past 64 bits k is the largest there is; the denominator is summed in doubles, where it cannot
  // overflow.
  const double k = static_cast<double>(qo::py::ReadCount(k_obj, "k", qo::py::kNoFloor));
  Maps maps;
  for (py::handle list : lists) {
    int64_t rank = 0;
    for (py::handle c : list) {
      double denominator = k + static_cast<double>(rank) + 1.0;
      if (denominator == 0.0) qo::py::RaiseBuiltin(PyExc_ZeroDivisionError, "float division by zero");
      maps.Add(c, 1.0 / denominator);
      ++rank;
    }
  }
  return maps.Finish("rrf", -1);
}

py::list FuseWeighted(py::handle self, py::object lists_obj, py::object k_obj) {
  py::object weights = qo::py::Self<WeightedState>(self).weights;
  py::list lists(lists_obj);
  std::vector<double> w;
  if (weights.is_none()) {
    w.assign(py::len(lists), 1.0);
  } else {
    // float() of each weight
    for (py::handle x : weights) w.push_back(*qo::py::ReadNumber(x, "weights", qo::py::kAsFloat));
  }
  if (w.size() != py::len(lists)) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "Number of weights (" + std::to_string(w.size()) +
                                               ") must match number of ranked lists (" +
                                               std::to_string(py::len(lists)) + ")");
  }
  py::handle normalizer_cls =
      qo::py::Imported(qo::py::ImportName::kScoreNormalizer);
  py::object normalizer = normalizer_cls();
  Maps maps;
  for (size_t li = 0; li < w.size(); ++li) {
    py::list candidates(lists[li]);
    py::list scores;
    for (py::handle c : candidates) scores.append(kn::CandidateGet(c, kn::CandidateField::kScore));
    py::list normalized = normalizer.attr("normalize_min_max")(scores);
    // own number: the normalizer's scores, floats it made
    for (size_t i = 0; i < py::len(candidates); ++i) maps.Add(candidates[i], py::cast<double>(normalized[i]) * w[li]);
  }
  const int64_t k = qo::py::ReadCount(k_obj, "k", qo::py::kNoFloor);  // past 64 bits, the largest cut there is
  return maps.Finish("weighted", k < 0 ? 0 : k);
}

void Bind(py::module_& m) {
  m.doc() = "Rank fusion of several candidate lists: RRFFusion (\"rrf\") and WeightedFusion (\"weighted\").";
  qo::py::ImportModule("quarlo.runtime.knowledge.reranking");
  py::object interface = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kFusionStrategy));

  py::class_<RrfState> rrf(m, "RRFFusion",
                           "Reciprocal rank fusion: each occurrence at rank r (from 1) adds 1 / (k + r) to its chunk; "
                           "every distinct chunk comes back, best first.",
                           qo::py::GcMembers<RrfState, &RrfState::k>());
  rrf.def(py::init([](py::object k) {
            qo::py::CheckCount(k, "k", LLONG_MIN, true);
            return RrfState{std::move(k)};
          }),
          py::arg("k") = 60);
  rrf.def_property_readonly("name", [](py::handle) { return py::str("rrf"); }, "Always \"rrf\".");
  rrf.def_property_readonly("_k", [](RrfState& s) { return s.k; });
  rrf.def("fuse", &FuseRrf, py::arg("candidates_per_retriever"), py::arg("k") = 60,
          "Fuses the lists with the constant `k` of this call (the constructor's is not used).");
  interface.attr("register")(rrf);

  py::class_<WeightedState> weighted(m, "WeightedFusion",
                                     "Weighted fusion: each list's scores are min-max normalised and added per chunk "
                                     "times the list's weight (1.0 each when `weights` is None).",
                                     qo::py::GcMembers<WeightedState, &WeightedState::weights>());
  weighted.def(py::init([](py::object weights) { return WeightedState{std::move(weights)}; }),
               py::arg("weights") = py::none());
  weighted.def_property_readonly("name", [](py::handle) { return py::str("weighted"); }, "Always \"weighted\".");
  weighted.def_property_readonly("_weights", [](WeightedState& s) { return s.weights; });
  weighted.def("fuse", &FuseWeighted, py::arg("candidates_per_retriever"), py::arg("k") = 60,
               "Fuses the lists and returns the best `k`. ValueError when the number of weights differs from the "
               "number of lists.");
  interface.attr("register")(weighted);
  m.attr("__all__") = py::list(py::make_tuple("RRFFusion", "WeightedFusion"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::fusion

namespace qo::modules {
void BindRuntimeKnowledgeFusion(pybind11::module_& m) { qo::mod::runtime::knowledge::fusion::Bind(m); }
}  // namespace qo::modules
