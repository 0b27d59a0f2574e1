// quarlo.memory.tuning: ScoringPolicyTuner and TuningReport, per-tenant scoring weights learned
// from relevance feedback: labeled (relevant, not relevant) pairs per query, the incumbent weights
// measured against seeded random candidates (MT19937 draws equal to CPython's random.random() for
// the same seed), and the best map stored only when it beats the incumbent by the margin.
//
// Concurrency: tune runs on the caller's loop; its awaits are the feedback fetch, one get_batch per
// query, the stored-weights read and at most one write. Accuracy runs synchronously.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/gil_turns.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/memory/pipeline/steps.hpp"
#include "lib/memory/random.hpp"
#include "quarlo/memory/state.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::memory::tuning {

namespace py = pybind11;
namespace steps = ::qo::mod::memory::pipeline::steps;

// The order matters as well as the names: Candidates gives the first draw of each round to the
// first key, and so on, so reordering changes the maps a given seed produces. DefaultWeights also
// reads these names as attributes of the default scoring policy.
constexpr const char* kWeightKeys[5] = {"entity_weight", "concept_weight", "keyword_weight", "recency_weight",
                                        "importance_weight"};

::qo::mod::module_globals::ModuleGlobals g_globals;  // the module's constants and TuningReport, read when used

// The tuner's collaborators and settings, as given to the constructor.
struct TunerState {
  // Nothing is checked when these are set, so a bad value shows up only where it is used:
  // min_pairs and margin in Tune, samples and seed in Candidates, after the feedback has been
  // fetched and the incumbent measured.
  py::object read_repo, feedback_source, policy_store, min_pairs, samples, margin, seed;
};

const TunerState& St(py::handle self) { return state::Of<TunerState>(self); }

// ---- pairs ----------------------------------------------------------------------------------

qo::py::Task<py::object> BuildPairs(py::object self, py::object tenant) {
  // Gathers judged result ids per query, reads their records, and crosses the positives with the
  // negatives. Two positives and three negatives give six pairs; if one negative record is not
  // found, four remain. A query judged on one side only gives none.
  py::handle sorted = qo::py::Imported(qo::py::ImportName::kBuiltinsSorted);
  // Both sets are read before the first await, so one run classifies all its rows by the same sets
  // even if the module constants are replaced meanwhile.
  py::object positive = g_globals.Get("_POSITIVE"), negative = g_globals.Get("_NEGATIVE");
  // An owned reference is held across the awaits below, so every batch of this run comes from the
  // same repository.
  py::object read_repo = St(self).read_repo;
  py::object call = St(self).feedback_source.attr("list_feedback")(
      py::arg("tenant") = tenant, py::arg("limit") = g_globals.Get("_FEEDBACK_FETCH_LIMIT"));
  py::object feedback = co_await qo::py::Await(std::move(call));
  py::dict by_query;  // query text -> (pos set, neg set), in first-seen order
  qo::py::LoopSlicer slicer;  // the tenant's every feedback row, and every pair: a slice at a time
  for (py::handle f : py::iter(feedback)) {
    co_await slicer.Pass();
    py::object q = py::object(f.attr("metadata")).attr("get")("query", "");
    // A missing, None or otherwise false query becomes the empty string and its row is skipped,
    // since a judgement without a query cannot be paired with others. Other values are turned into
    // text, so 7 and "7" share a bucket.
    py::str query = qo::py::Truthy(q) ? py::str(q) : py::str("");
    if (py::len(query) == 0) continue;
    if (!by_query.contains(query)) by_query[query] = py::make_tuple(py::set(), py::set());
    py::tuple bucket = by_query[query];
    py::object type = f.attr("type");
    if (qo::py::Truthy(positive.attr("__contains__")(type))) {
      // py::set around an object that is already a set refers to that same set, so the add lands
      // in the bucket. Repeated judgements of one result collapse to a single id here.
      py::set(bucket[0]).add(f.attr("result_id"));
    } else if (qo::py::Truthy(negative.attr("__contains__")(type))) {
      py::set(bucket[1]).add(f.attr("result_id"));
    }
  }
  py::object planner = qo::py::Imported(qo::py::ImportName::kMemoryRulePlanner)();
  py::list pairs;
  for (auto item : by_query) {
    py::object query = py::reinterpret_borrow<py::object>(item.first);
    py::tuple bucket = py::reinterpret_borrow<py::tuple>(item.second);
    // Set order for strings can differ from one process to the next. Sorting fixes the order of
    // the pairs, and with it the order in which records reach the scorer. The ids of one query
    // must therefore be comparable with each other.
    py::object pos = sorted(bucket[0]), neg = sorted(bucket[1]);
    // The union asks for an id once, even when it was judged both ways.
    py::object ids = sorted(bucket[0].attr("union")(bucket[1]));
    py::object fetch = read_repo.attr("get_batch")(ids, py::arg("tenant") = tenant);
    py::object found = co_await qo::py::Await(std::move(fetch));
    py::dict records;
    for (py::handle r : py::iter(found)) {
      // Records are keyed by their own id rather than by position, so None entries and a different
      // order in the batch do no harm.
      if (!r.is_none()) records[r.attr("id")] = r;
      co_await slicer.Pass();
    }
    // One plan is made per query and shared by all its pairs; Accuracy later groups the pairs by
    // this plan's query.
    py::object plan = planner.attr("plan")(query, py::dict());
    for (py::handle p : pos) {
      if (!records.contains(p)) continue;
      for (py::handle n : neg) {
        if (!records.contains(n)) continue;
        pairs.append(py::make_tuple(plan, records[p], records[n]));
        co_await slicer.Pass();
      }
    }
  }
  co_return pairs;
}

// Each value is read off the default policy when called, so the result has exactly the five keys a
// candidate map has and can be scored in the same way.
py::dict DefaultWeights() {
  py::handle policy = qo::py::Imported(qo::py::ImportName::kScoringPolicy);
  py::object d = policy.attr("default")();
  py::dict out;
  for (const char* k : kWeightKeys) out[k] = d.attr(k);
  return out;
}

// The store is asked only if it declares supports_policy_persistence. Without that, or when it
// returns None or an empty map, the default weights are the ones to beat.
qo::py::Task<py::object> Incumbent(py::object self, py::object tenant) {
  py::object store = St(self).policy_store;
  py::object stored = py::none();
  if (qo::py::Truthy(qo::py::AttrOr(store, "supports_policy_persistence", Py_None))) {
    py::object call = store.attr("get_scoring_policy")(tenant);
    stored = co_await qo::py::Await(std::move(call));
  }
  if (!stored.is_none() && qo::py::Truthy(stored)) co_return py::dict(stored);
  co_return DefaultWeights();
}

// ---- candidates and accuracy ----------------------------------------------------------------

std::vector<std::uint32_t> KeyWords(py::handle seed) {
  // The check runs before any arithmetic, so a float or string seed ends in a clear TypeError.
  // Python's bool is an int subclass and passes: True acts as 1.
  if (!PyLong_Check(seed.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "seed must be an int, got " + qo::py::ShownRepr(seed));
  }
  py::handle abs_fn = qo::py::Imported(qo::py::ImportName::kBuiltinsAbs);
  py::object n = abs_fn(seed);
  std::vector<std::uint32_t> words;
  py::int_ mask(0xffffffffUL), zero(0), shift(32);
  // Words are taken lowest first from the absolute value: 42 gives {42}, -42 the same, and
  // 4294967301 (2^32 + 5) gives {5, 1}. A seed of 0 gives an empty list. The order is part of the
  // generator's key, so changing it changes every draw.
  while (n > zero) {
    // own number: a 32-bit word of the seed, an int checked above
    words.push_back(py::cast<std::uint32_t>(n & mask));
    n = n.attr("__rshift__")(shift);
  }
  return words;
}

// A new generator is seeded on each call, so the same seed and sample count give the same maps in
// the same order, for every tenant and every run.
py::list Candidates(py::object self) {
  py::handle round_fn = qo::py::Imported(qo::py::ImportName::kBuiltinsRound);
  // Kept as given by the constructor, read here: an int (one of 0 or less tries none).
  const long long samples = qo::py::ReadCount(St(self).samples, "ScoringPolicyTuner samples", qo::py::kNoFloor);
  ::qo::memory::Mt19937 gen(KeyWords(St(self).seed));
  py::list out;
  for (long long s = 0; s < samples; ++s) {
    double draws[5];
    double total = 0.0;
    // All five draws are taken before any division because each weight is a share of their sum.
    // Draws of 0.5, 0.5, 0.25, 0.25 and 0.5 total 2.0 and become 0.25, 0.25, 0.125, 0.125 and
    // 0.25.
    for (double& d : draws) {
      d = gen.NextDouble();
      total += d;
    }
    // Five zero draws would otherwise divide zero by zero; with 1.0 as the divisor the weights are
    // all 0.0.
    if (total == 0.0) total = 1.0;
    py::dict c;
    // Rounding to six places means the five weights may miss a sum of 1 by a few millionths.
    for (int i = 0; i < 5; ++i) c[kWeightKeys[i]] = round_fn(draws[i] / total, 6);
    out.append(c);
  }
  return out;
}

// Pairs are grouped by query, the scorer is fitted to each group's records, and the group's pairs
// are then scored. With three of four pairs ordered correctly the result is 0.75.
py::object Accuracy(py::object weights, py::object pairs) {
  py::handle policy = qo::py::Imported(qo::py::ImportName::kScoringPolicy);
  py::handle scorer_cls = qo::py::Imported(qo::py::ImportName::kCompositeScorer);
  py::ssize_t total = static_cast<py::ssize_t>(py::len(pairs));
  // Returning here avoids a division by zero at the end and skips building a scorer.
  if (total == 0) return py::float_(0.0);
  py::object scorer = scorer_cls(policy.attr("from_config")(weights));
  py::dict groups;  // query -> list of pairs
  qo::py::GilTurns turns;  // many pairs: threads waiting for the GIL are let in
  for (py::handle p : pairs) {
    turns.Step();
    if (!PyTuple_Check(p.ptr()) || PyTuple_GET_SIZE(p.ptr()) != 3) {
      qo::py::RaiseBuiltin(PyExc_TypeError,
                           "pairs must hold (plan, positive, negative) tuples, got " + qo::py::TypeName(p) + " " + qo::py::Repr(p));
    }
    py::object q = py::reinterpret_borrow<py::tuple>(p)[0].attr("query");
    if (!groups.contains(q)) groups[q] = py::list();
    // py::list around an existing list refers to that same list, so the append reaches the one
    // stored in groups.
    py::list(groups[q]).append(p);
  }
  long correct = 0;
  for (auto item : groups) {
    py::list group = py::reinterpret_borrow<py::list>(item.second);
    // Keying by id passes each record to fit once, however many pairs it appears in: two positives
    // crossed with three negatives are six pairs but five records.
    py::dict records;
    for (py::handle p : qo::py::ItemsCopy(group)) {
      turns.Step();
      py::tuple t = py::reinterpret_borrow<py::tuple>(p);
      records[t[1].attr("id")] = t[1];
      records[t[2].attr("id")] = t[2];
    }
    py::object first_plan = py::reinterpret_borrow<py::tuple>(group[0])[0];
    // One scorer serves all groups, and each fit comes just before that group's scoring. Fitting
    // every group first and scoring afterwards would leave the scorer fitted to the last group
    // only.
    scorer.attr("fit")(first_plan, py::list(records.attr("values")()));
    for (py::handle p : qo::py::ItemsCopy(group)) {
      turns.Step();
      py::tuple t = py::reinterpret_borrow<py::tuple>(p);
      py::object pos = py::tuple(scorer.attr("score")(t[0], t[1]))[0];
      py::object neg = py::tuple(scorer.attr("score")(t[0], t[2]))[0];
      // A tie is not counted as correct, so weights that score everything alike get 0.0.
      if (pos > neg) ++correct;
    }
  }
  return py::float_(static_cast<double>(correct) / static_cast<double>(total));
}

// The arguments are positional and must stay in the order of the TuningReport signature given in
// Bind.
py::object Report(py::object tenant, py::ssize_t pairs, py::object baseline, py::object best, bool adopted,
                  py::object weights, const std::string& reason) {
  return g_globals.Get("TuningReport")(tenant, pairs, baseline, best, adopted, weights, reason);
}

// Each step is called through self by its Python name, so a subclass or a replaced method takes
// effect. The order is pairs, incumbent, baseline, evidence check, store check, search, margin
// check and write; the early exits store nothing.
qo::py::Task<py::object> Tune(py::object self, py::object tenant) {
  py::object build = self.attr("_build_pairs")(tenant);
  py::object pairs = co_await qo::py::Await(std::move(build));
  py::object inc_call = self.attr("_incumbent")(tenant);
  py::object incumbent = co_await qo::py::Await(std::move(inc_call));
  py::ssize_t n = static_cast<py::ssize_t>(py::len(pairs));
  // The baseline is measured even when there turn out to be too few pairs, because that report
  // carries it too.
  py::object baseline = n > 0 ? py::object(self.attr("_accuracy")(incumbent, pairs)) : py::object(py::float_(0.0));
  py::object min_pairs = St(self).min_pairs;
  // Exactly min_pairs is enough: with 10, nine pairs end here and ten go on. This comes before the
  // store check, so a tenant with little feedback gets a report even if the store cannot persist
  // weights.
  if (py::int_(n) < min_pairs) {
    co_return Report(tenant, n, baseline, baseline, false, py::none(),
                     "insufficient evidence: " + std::to_string(n) + " labeled pairs < min_pairs " +
                         qo::py::Str(py::str(min_pairs)));
  }
  // The adoption writes to the policy store: make sure it can before spending the search.
  py::object store = St(self).policy_store;
  // The method checked here is the same object called after the search, so the check covers the
  // actual write.
  py::object put = qo::py::AttrOr(store, "put_scoring_policy", Py_None);
  if (put.is_none() || !PyCallable_Check(put.ptr()) || !qo::py::Truthy(qo::py::AttrOr(store, "supports_policy_persistence", Py_None))) {
    qo::py::RaiseBuiltin(PyExc_ValueError,
                         "policy_store " + qo::py::Str(py::type::of(store).attr("__name__")) +
                             " cannot persist scoring policies (it needs supports_policy_persistence true and "
                             "put_scoring_policy); no search was run for tenant " + qo::py::Str(py::repr(tenant)));
  }
  py::object best_weights = incumbent;
  py::object best = baseline;
  py::object candidates = self.attr("_candidates")();
  qo::py::LoopSlicer slicer;  // each candidate scores every pair: one candidate a slice at most
  for (py::handle c : py::iter(candidates)) {
    co_await slicer.Pass();
    py::object acc = self.attr("_accuracy")(c, pairs);
    // Strictly greater keeps the incumbent on a tie, and the earliest of several equally good
    // candidates.
    if (acc > best) {
      best = acc;
      // The loop variable is only a borrowed handle, so the winning map gets its own reference to
      // be used after the loop.
      best_weights = py::reinterpret_borrow<py::object>(c);
    }
  }
  py::object margin = St(self).margin;
  // Reaching the margin exactly is enough: with baseline 0.5 and margin 0.25, a best of 0.75 is
  // adopted and 0.7 is not. The report still gives the best accuracy found, but its weights are
  // None.
  if (best < (baseline + margin)) {
    py::handle format = qo::py::Imported(qo::py::ImportName::kBuiltinsFormat);
    co_return Report(tenant, n, baseline, best, false, py::none(),
                     "incumbent holds: best " + qo::py::Str(format(best, ".3f")) + " < baseline " +
                         qo::py::Str(format(baseline, ".3f")) + " + margin " + qo::py::Str(py::str(margin)));
  }
  py::object write = put(tenant, best_weights);
  // The report says adopted only once the write has completed; an exception from the store reaches
  // the caller of tune instead.
  co_await qo::py::Await(std::move(write));
  co_return Report(tenant, n, baseline, best, true, best_weights, "adopted");
}

// ---- binding --------------------------------------------------------------------------------

void Bind(py::module_& m) {
  m.doc() = "Per-tenant scoring weights tuned from relevance feedback.";
  // The coroutines and Report look up their constants and TuningReport through g_globals, so it
  // must be given the module before any of them runs.
  g_globals.Set(m);
  py::handle fb = qo::py::Imported(qo::py::ImportName::kFeedbackType);
  py::handle frozen = qo::py::Imported(qo::py::ImportName::kBuiltinsFrozenset);
  m.attr("_POSITIVE") = frozen(py::make_tuple(fb.attr("RELEVANT"), fb.attr("PARTIALLY_RELEVANT")));
  // Feedback of a type in neither set adds no id to its query's bucket and so has no effect on the
  // pairs.
  m.attr("_NEGATIVE") = frozen(py::make_tuple(fb.attr("NOT_RELEVANT"), fb.attr("INCORRECT"), fb.attr("OUTDATED")));
  m.attr("_WEIGHT_KEYS") = py::make_tuple(kWeightKeys[0], kWeightKeys[1], kWeightKeys[2], kWeightKeys[3], kWeightKeys[4]);
  m.attr("_FEEDBACK_FETCH_LIMIT") = qo::py::Imported(qo::py::ImportName::kUNCAPPEDFEEDBACKFETCH);

  py::tuple fields = py::make_tuple("tenant", "evaluated_pairs", "baseline_accuracy", "best_accuracy", "adopted",
                                    "weights", "reason");
  py::object report = steps::MakeSlotRecord(
      m, "TuningReport", fields,
      "self, tenant, evaluated_pairs, baseline_accuracy, best_accuracy, adopted, weights=None, reason=''",
      "The outcome of one tuning run: pairs measured, the incumbent's and the best accuracy, whether new weights "
      "were stored (and which), and why.");
  // The lambda holds its own reference to the field tuple, which outlives this function. The dict
  // is new but its values are not copied: changing the returned weights map changes the report's
  // as well.
  qo::py::DefEagerFunction(report, "to_dict", py::cpp_function([fields](py::object self) {
                     py::dict d;
                     for (py::handle f : fields) d[f] = self.attr(f);
                     return d;
                   }),
                   "self", "The seven fields as a new dict, in field order.");

  // A new setting has to be added in several places: the struct, this member list, the constructor
  // with its signature, and the fields below.
  py::object cls = qo::py::MakeStateClass<TunerState, &TunerState::read_repo, &TunerState::feedback_source,
                                          &TunerState::policy_store, &TunerState::min_pairs, &TunerState::samples,
                                          &TunerState::margin, &TunerState::seed>(
      m, "ScoringPolicyTuner",
      "Learns a tenant's composite scoring weights from its relevance feedback: labeled pairs per query, the "
      "incumbent weights against `samples` seeded random candidates, and the best map written to the policy store "
      "only when it beats the incumbent by `margin`. A search is only run when the policy store can persist the "
      "result (supports_policy_persistence and put_scoring_policy); otherwise ValueError before the search. No "
      "argument is validated: min_pairs, samples, margin and seed are kept as given.");
  qo::py::DefEagerFunction(cls, "__init__",
                   py::cpp_function([](py::object self, py::object read_repo, py::object feedback_source,
                                       py::object policy_store, py::object min_pairs, py::object samples,
                                       py::object margin, py::object seed) {
                     TunerState st;
                     st.read_repo = std::move(read_repo);
                     st.feedback_source = std::move(feedback_source);
                     st.policy_store = std::move(policy_store);
                     st.min_pairs = std::move(min_pairs);
                     st.samples = std::move(samples);
                     st.margin = std::move(margin);
                     st.seed = std::move(seed);
                     qo::py::InitState(self, std::move(st));
                   }),
                   "self, read_repo, feedback_source, policy_store, *, min_pairs=10, samples=200, margin=0.02, seed=42",
                   "`read_repo` offers get_batch, `feedback_source` list_feedback, `policy_store` "
                   "get_scoring_policy and put_scoring_policy.");
  state::Field(cls, "_read_repo", &TunerState::read_repo, "Where the judged records are read (get_batch).");
  state::Field(cls, "_feedback_source", &TunerState::feedback_source, "Where the feedback is read (list_feedback).");
  state::Field(cls, "_policy_store", &TunerState::policy_store, "Where weights are read and adopted ones written.");
  state::Field(cls, "_min_pairs", &TunerState::min_pairs, "The fewest labeled pairs a search needs.");
  state::Field(cls, "_samples", &TunerState::samples, "How many random weight maps are tried.");
  state::Field(cls, "_margin", &TunerState::margin, "How much better than the incumbent a map must be.");
  state::Field(cls, "_seed", &TunerState::seed, "The seed of the random weight maps.");
  qo::py::DefAsync(cls, "tune", &Tune, "self, tenant", "Tunes the tenant's weights; a TuningReport.");
  qo::py::DefAsync(cls, "_build_pairs", &BuildPairs, "self, tenant", "The labeled (plan, positive, negative) pairs.");
  qo::py::DefAsync(cls, "_incumbent", &Incumbent, "self, tenant", "The weights in force, as a new dict.");
  qo::py::DefEagerFunction(cls, "_candidates", py::cpp_function(&Candidates), "self",
                   "`samples` random weight maps drawn from the seed.");
  py::handle staticmethod = qo::py::Imported(qo::py::ImportName::kBuiltinsStaticmethod);
  // Accuracy takes no self, so without staticmethod the call self._accuracy(weights, pairs) in
  // Tune would pass the tuner as the first argument.
  cls.attr("_accuracy") = staticmethod(qo::py::MakeEagerFunction(
      py::cpp_function(&Accuracy), "_accuracy", "ScoringPolicyTuner._accuracy", "quarlo.memory.tuning",
      "weights, pairs",
      "Share of pairs whose positive record scores strictly above the negative one. Many pairs let other threads "
      "run every few pairs, as a Python loop would: the pairs are grouped as iterating `pairs` reads them, and the "
      "share is taken of the length read first."));
  m.attr("__all__") = py::make_tuple("ScoringPolicyTuner", "TuningReport");
}

}  // namespace qo::mod::memory::tuning

namespace qo::modules {
void BindMemoryTuning(pybind11::module_& m) { qo::mod::memory::tuning::Bind(m); }
}  // namespace qo::modules
