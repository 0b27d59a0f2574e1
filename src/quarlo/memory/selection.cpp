// quarlo.memory.selection: the fifteen selection features of a ranked memory hit among its
// candidates (FEATURE_NAMES, build_features), the linear decision model read from a selection model
// file, and the selection gate that keeps the hits the model scores above a threshold.
//
// The list statistics are recomputed for every hit (the layout the stored models were trained on);
// the gate reads the scores and ids of the list once and computes each hit's statistics in C++.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "quarlo/memory/selection.hpp"
#include "quarlo/memory/state.hpp"
#include "bridge/numbers.hpp"
#include "bridge/owned_items.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"
#include "quarlo/memory/values.hpp"

namespace qo::mod::memory::selection {

namespace py = pybind11;

// Turns each ranked hit into a vector of fifteen floats, scores it as a weighted sum plus bias,
// and drops hits that do not exceed a threshold. The gate reads the candidate list into a view
// once, then builds a vector per hit and passes it to the model's Python score method; an ordinary
// failure on that path falls back to the uncut candidates, and the ceiling applies last. The order
// of the names is the contract between vector, weights and model file, so both constructors refuse
// names that do not fit. Gates share one module-level set that limits failure warnings.
constexpr const char* kNames[15] = {"score",      "keyword",    "embedding",          "rank_norm", "score_ratio",
                                    "score_z",    "candidate_count", "importance",     "confidence", "quality",
                                    "source_reliability", "age_days", "confirmation",  "retrieval_boost",
                                    "half_life_days"};

// Takes a new reference to the imported object without converting or checking it, so that object
// must already be a tuple.
py::tuple Names() {
  return py::reinterpret_borrow<py::tuple>(qo::py::Imported(qo::py::ImportName::kFEATURENAMES).ptr());
}

// Compensated (Neumaier) sum in order.
struct Neumaier {
  double sum = 0.0, c = 0.0;
  void Add(double x) {
    double t = sum + x;
    // The rounding error is recovered from whichever operand is larger, since the smaller one
    // loses its low bits. Adding 1e16, 1 and -1e16 leaves sum at 0 but c at 1, so Value() gives 1
    // where a plain sum gives 0. Compiler options that reorder floating-point arithmetic would
    // cancel the correction away.
    if (std::fabs(sum) >= std::fabs(x)) {
      c += (sum - t) + x;
    } else {
      c += (x - t) + sum;
    }
    // Must follow the correction above, which still needs the old sum.
    sum = t;
  }
  // The correction joins only on reading; folded into sum at each step it would be rounded away
  // again.
  double Value() const { return sum + c; }
};

// Scores and ids are pushed in pairs, so one index addresses the same candidate in both vectors.
// The ids are owned references and stay valid as long as the view does.
ListView ViewOf(py::handle candidates) {
  ListView v;
  for (py::handle c : candidates) {
    v.scores.push_back(*qo::py::ReadNumber(py::object(c.attr(qo::py::Name("score"))), "candidate score", qo::py::kAsReal));
    v.ids.push_back(c.attr(qo::py::Name("entry")).attr(qo::py::Name("id")));
  }
  return v;
}

// The hit's own score and record come from `result`; the view supplies only list statistics and
// rank. The cost per hit is linear in the list, so vectors for a whole list take quadratic time.
py::list Features(py::handle result, const ListView& view, py::handle now) {
  py::handle profile_for = qo::py::Imported(qo::py::ImportName::kMemoryProfilesProfileFor);
  py::handle datetime = qo::py::Imported(qo::py::ImportName::kDatetimeDatetime);
  std::size_t n = view.scores.size();
  // An empty list counts as one, which keeps the divisions below defined: mean and deviation
  // become 0, and the candidate_count feature reads 1.
  double count = n == 0 ? 1.0 : static_cast<double>(n);
  double top = 0.0;
  Neumaier total;
  for (std::size_t i = 0; i < n; ++i) {
    // The first score is taken whatever its sign, so a list of -3 and -1 has top -1 rather than
    // the initial 0.
    if (i == 0 || view.scores[i] > top) top = view.scores[i];
    total.Add(view.scores[i]);
  }
  double mean = total.Value() / count;
  Neumaier sq;
  for (double s : view.scores) sq.Add((s - mean) * (s - mean));
  // Population deviation: the divisor is the count, not the count less one. A single candidate
  // gives 0, which the z-score below has to guard against.
  double std_dev = std::pow(sq.Value() / count, 0.5);
  py::object record = result.attr(qo::py::Name("entry"));
  py::object id = record.attr(qo::py::Name("id"));
  std::size_t index = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Matched by Python equality on the record id, not by object identity. The first match wins,
    // so duplicates share the earliest rank, and a hit absent from the list keeps index 0, the
    // same as the top hit.
    if (view.ids[i].equal(id)) {
      index = i;
      break;
    }
  }
  double score = *qo::py::ReadNumber(py::object(result.attr(qo::py::Name("score"))), "candidate score", qo::py::kAsReal);
  // A hit with no breakdown, or with None, gets 0.0 for both signals; a breakdown that is present
  // must carry both attributes.
  py::object breakdown = qo::py::AttrOr(result, "breakdown", Py_None);
  double keyword = breakdown.is_none() ? 0.0 : *qo::py::ReadNumber(py::object(breakdown.attr(qo::py::Name("keyword"))), "breakdown keyword", qo::py::kAsReal);
  double embedding = breakdown.is_none() ? 0.0 : *qo::py::ReadNumber(py::object(breakdown.attr(qo::py::Name("embedding"))), "breakdown embedding", qo::py::kAsReal);
  py::object profile = profile_for(record.attr(qo::py::Name("memory_type")));
  double age = 0.0;
  py::object created = record.attr(qo::py::Name("created_at"));
  // A created_at that is not a datetime leaves the age at 0, as if the record were new.
  if (py::isinstance(created, datetime)) {
    // Python counts a datetime as zoned only if tzinfo is set and utcoffset() is not None.
    // Subtracting a zoned time from a zone-less one raises TypeError, so the zone is dropped after
    // conversion to local time.
    if (!py::object(created.attr(qo::py::Name("tzinfo"))).is_none() && !created.attr(qo::py::Name("utcoffset"))().is_none()) {
      // A zoned time is read in the host's local time, like the zone-less clock.
      created = created.attr(qo::py::Name("astimezone"))().attr(qo::py::Name("replace"))(py::arg("tzinfo") = py::none());
    }
    py::object delta = now - created;
    // own number: a timedelta's seconds
    age = std::max(0.0, PyFloat_AS_DOUBLE(py::float_(delta.attr(qo::py::Name("total_seconds"))()).ptr()) / 86400.0);
  }
  // The two flags fold into one signal: 1 for confirmed only, -1 for disputed only, 0 for both or
  // neither.
  bool confirmed = qo::py::Truthy(record.attr(qo::py::Name("is_confirmed")));
  bool disputed = qo::py::Truthy(record.attr(qo::py::Name("is_disputed")));
  // Positions must match kNames, since weights are applied by index. For scores 0.9, 0.6 and 0.3,
  // the last hit gets rank_norm 2/2 = 1, score_ratio 0.333 and, with mean 0.6 and deviation 0.245,
  // score_z about -1.22. The three ratios fall back to 0 when their divisor would be 0. The
  // initializers run left to right, so of several unreadable fields the earliest raises.
  double out[15] = {score,
                    keyword,
                    embedding,
                    count > 1.0 ? static_cast<double>(index) / (count - 1.0) : 0.0,
                    top != 0.0 ? score / top : 0.0,
                    std_dev != 0.0 ? (score - mean) / std_dev : 0.0,
                    count,
                    *qo::py::ReadNumber(py::object(record.attr(qo::py::Name("importance_score"))), "importance_score", qo::py::kAsReal),
                    *qo::py::ReadNumber(py::object(record.attr(qo::py::Name("confidence_score"))), "confidence_score", qo::py::kAsReal),
                    *qo::py::ReadNumber(py::object(record.attr(qo::py::Name("quality_score"))), "quality_score", qo::py::kAsReal),
                    *qo::py::ReadNumber(py::object(record.attr(qo::py::Name("source_reliability"))), "source_reliability", qo::py::kAsReal),
                    age,
                    (confirmed ? 1.0 : 0.0) - (disputed ? 1.0 : 0.0),
                    *qo::py::ReadNumber(py::object(profile.attr(qo::py::Name("retrieval_boost"))), "retrieval_boost", qo::py::kAsReal),
                    *qo::py::ReadNumber(py::object(profile.attr(qo::py::Name("half_life_days"))), "half_life_days", qo::py::kAsReal)};
  py::list vector(15);
  for (int i = 0; i < 15; ++i) vector[i] = py::float_(out[i]);
  return vector;
}

// Reads the whole list and the clock again on each call; the gate calls Features directly to share
// both across its hits.
py::list BuildFeatures(py::object result, py::object candidates) {
  ListView view = ViewOf(candidates);
  return Features(result, view, values::LocalNow());
}

// ---- LinearDecisionModel

// The weights in FEATURE_NAMES order (a tuple) and the bias, as given.
struct ModelState {
  py::object ordered, bias;
};

// The model and the threshold a gate was given.
struct GateState {
  py::object model, threshold;
};

void ModelInit(py::object self, py::object weights, py::object bias) {
  // Missing names are collected before raising, so one error lists them all. Extra keys in
  // `weights` are ignored.
  py::list missing;
  for (const char* name : kNames) {
    if (!weights.contains(name)) missing.append(name);
  }
  if (py::len(missing) > 0) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "weights are missing " + py::repr(missing).cast<std::string>() +
                                               "; a model must carry one weight per feature in FEATURE_NAMES");
  }
  py::list ordered;
  // Fixes the weights by position, so scoring needs no name lookup. The values are not checked as
  // numbers here; an unusable one shows up in ModelScore.
  for (const char* name : kNames) ordered.append(weights[name]);
  ModelState st;
  st.ordered = py::tuple(ordered);
  st.bias = std::move(bias);
  qo::py::InitState(self, std::move(st));
}

py::object ModelScore(py::object self, py::object features) {
  py::ssize_t n = py::len(features);
  if (n != 15) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "expected 15 features, got " + std::to_string(n));
  }
  const ModelState& st = state::Of<ModelState>(self);
  // Owned references are taken before the arithmetic, which can run Python code of the operands,
  // so the weights and bias survive a change to the instance's state meanwhile.
  py::tuple ordered = py::reinterpret_borrow<py::tuple>(st.ordered);
  py::object bias = st.bias;
  py::list f = qo::py::Steal<py::list>(PySequence_List(features.ptr()));
  Neumaier sum;
  for (py::ssize_t i = 0; i < 15; ++i) {
    // Multiplied as Python objects, so weights and features follow their own types' arithmetic;
    // only the product is read as a double.
    py::object term = qo::py::Steal(PyNumber_Multiply(ordered[i].ptr(), f[i].ptr()));
    sum.Add(*qo::py::ReadNumber(term, "selection model term", qo::py::kAsReal));
  }
  // The bias is added once, after the compensated sum and by Python addition, so its type can
  // decide the type of the result.
  py::object out = qo::py::Steal(PyNumber_Add(py::float_(sum.Value()).ptr(), bias.ptr()));
  if (!out) throw py::error_already_set();
  return out;
}

py::object FromMapping(py::object cls, py::object payload) {
  py::object declared = payload.attr(qo::py::Name("get"))("feature_names");
  py::tuple names = Names();
  if (declared.is_none()) {
    qo::py::RaiseBuiltin(PyExc_ValueError,
                         "the payload declares no 'feature_names'; the trainer always writes it, so its absence means "
                         "this model was not written by the trainer. Expected " +
                             py::repr(py::list(names)).cast<std::string>());
  }
  // A decoded file usually holds a list, and a Python list never equals a tuple, so it is
  // converted before the comparison.
  py::tuple given = qo::py::Steal<py::tuple>(PySequence_Tuple(declared.ptr()));
  if (!given) throw py::error_already_set();
  if (!given.equal(names)) {
    // These lists only explain the mismatch. A file declaring "foo" in place of "keyword" reports
    // "foo" as unknown and "keyword" as never declared; when both lists stay empty, the message
    // speaks of order.
    py::list extra, missing;
    for (py::handle d : given) {
      if (!names.contains(d)) extra.append(d);
    }
    for (py::handle nm : names) {
      if (!given.contains(nm)) missing.append(nm);
    }
    std::string detail;
    if (py::len(extra) == 0 && py::len(missing) == 0) {
      detail = "the same names in a different ORDER; ";
    } else {
      if (py::len(extra) > 0) detail += "unknown to this engine: " + py::repr(extra).cast<std::string>() + "; ";
      if (py::len(missing) > 0) detail += "never declared: " + py::repr(missing).cast<std::string>() + "; ";
    }
    qo::py::RaiseBuiltin(PyExc_ValueError, "the selection model was trained on " + std::to_string(py::len(given)) +
                                               " feature(s) that do not match the 15 this engine assembles \u2014 " +
                                               detail + "retrain it or pin the engine");
  }
  // Absent weights become an empty dict, so LinearDecisionModel's constructor raises its
  // ValueError naming all fifteen features rather than a KeyError appearing here.
  py::object weights = payload.contains("weights") ? py::object(payload["weights"]) : py::object(py::dict());
  py::object bias = py::float_(0.0);
  if (payload.contains("bias")) {
    // float() of the file's value: a number, a bool or a text holding one.
    bias = py::float_(*qo::py::ReadNumber(py::object(payload["bias"]), "selection model bias",
                                          {.negative_ok = true, .bool_ok = true, .text_ok = true, .nan_ok = true}));
  }
  // Built through `cls`, so a subclass gets an instance of its own type and its own constructor
  // runs.
  return cls(weights, bias);
}

// ---- SelectionGate

void GateInit(py::object self, py::object model, py::object threshold) {
  // A model without feature_names is treated as declaring none and is refused at construction,
  // before any query runs. The comparison includes order.
  py::object declared = qo::py::AttrOr(model, "feature_names", Py_None);
  py::tuple names = declared.is_none() ? py::tuple() : py::tuple(declared);
  if (!names.equal(Names())) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "selection model was trained on " + py::repr(names).cast<std::string>() +
                                               " but this engine assembles " + py::repr(Names()).cast<std::string>() +
                                               "; retrain it or pin the engine");
  }
  GateState st;
  st.model = std::move(model);
  st.threshold = std::move(threshold);
  qo::py::InitState(self, std::move(st));
}

// Python slicing decides the cut: for three items, 2 keeps the first two, 0 keeps none, -1 drops
// the last and 10 keeps all. With None the same list object comes back, not a copy.
py::list CutTo(const py::list& items, py::handle ceiling) {
  if (ceiling.is_none()) return items;
  py::object slice = qo::py::Steal(PySlice_New(Py_None, ceiling.ptr(), Py_None));
  return qo::py::Steal<py::list>(PyObject_GetItem(items.ptr(), slice.ptr()));
}

py::tuple SelectWithFeatures(py::object self, py::object candidates, py::object ceiling) {
  // Returns before the state is read or the model is called.
  if (py::len(candidates) == 0) return py::make_tuple(py::list(), py::dict());
  const GateState& st = state::Of<GateState>(self);
  // Owned references, because the model's score runs Python code that could change the gate's
  // state during the loop.
  py::object model = st.model, threshold = st.threshold;
  py::dict scored;
  py::list kept;
  try {
    // The view and the clock are read once, so every hit is judged against the same statistics and
    // the same moment. `candidates` is iterated again below and must therefore be a collection,
    // not a one-shot iterator.
    ListView view = ViewOf(candidates);
    py::object now = values::LocalNow();
    py::object score = model.attr(qo::py::Name("score"));
    for (py::handle c : candidates) {
      py::list vector = Features(c, view, now);
      // Stored before scoring, so rejected hits appear in the map too. A repeated id keeps the
      // last vector. The model receives this same list object, so changes it makes show in the
      // map.
      scored[py::object(c.attr(qo::py::Name("entry")).attr(qo::py::Name("id")))] = vector;
      py::object s = score(vector);
      // Strictly greater: a score equal to the threshold is dropped, and so is a float NaN. The
      // comparison itself can raise, reported as -1, and then takes the fallback below.
      int above = PyObject_RichCompareBool(s.ptr(), threshold.ptr(), Py_GT);
      if (above < 0) throw py::error_already_set();
      if (above == 1) kept.append(c);
    }
  } catch (...) {
    // The try block also spans the list view and the features, so an ordinary error while reading
    // a candidate ends here as well, not only one from the model.
    qo::py::RethrowUnlessOrdinary();
    py::object error = qo::py::ExceptionObject(::qo::py::CurrentError());
    // Warnings are keyed by class name, so two gates whose models share a class name produce one
    // warning between them.
    py::str name = py::type::handle_of(model).attr(qo::py::Name("__name__"));
    py::set warned =
        py::reinterpret_borrow<py::set>(qo::py::Imported(qo::py::ImportName::kMemorySelectionWarnedFailed));
    if (!warned.contains(name)) {
      // Recorded before logging, so the name stays marked even if the log call fails.
      qo::py::SetAdd(warned, name);
      qo::py::LogWarning("quarlo.memory.selection", qo::py::ExcInfo{error},
                         "selection model %s raised; falling back to the plain top_k cut for this and any later "
                         "query. Reported once per model per process.",
                         name);
    }
    // The loop may have stopped halfway, so its partial results are discarded: every candidate is
    // kept and the feature map is empty.
    kept = qo::py::Steal<py::list>(PySequence_List(candidates.ptr()));
    scored = py::dict();
  }
  // The ceiling counts kept hits, not candidates: if hits 1, 4 and 5 of five pass, a ceiling of 2
  // returns 1 and 4.
  return py::make_tuple(CutTo(kept, ceiling), scored);
}

void Bind(py::module_& m) {
  m.doc() = "Memory selection: the fifteen selection features, the linear decision model and the selection gate.";
  py::list names;
  for (const char* n : kNames) names.append(n);
  m.attr(qo::py::Name("FEATURE_NAMES")) = py::tuple(names);
  // Gates only add to this set, so a name stays silenced until something else clears it.
  m.attr(qo::py::Name("_WARNED_FAILED")) = py::set();
  qo::py::DefEagerFunction(m, "build_features", py::cpp_function(&BuildFeatures), "result, candidates",
                    "The fifteen features (FEATURE_NAMES order) of the hit `result` judged against the ranked list "
                    "`candidates`: its score and signals, rank and score statistics of the list, record quality "
                    "fields, age in days and its type profile.");
  // Each Python member of the state must be listed here, or the garbage collector cannot see
  // references held through it.
  py::object model = qo::py::MakeStateClass<ModelState, &ModelState::ordered, &ModelState::bias>(
      m, "LinearDecisionModel",
      "A linear selection model: the sum of weight x feature over FEATURE_NAMES plus the bias, unscaled.");
  qo::py::DefEagerFunction(model, "__init__", py::cpp_function(&ModelInit), "self, weights, bias=0.0",
                    "`weights`: one weight per name of FEATURE_NAMES (ValueError naming the missing ones).");
  state::Field(model, "_ordered", &ModelState::ordered, "The weights in FEATURE_NAMES order (a tuple).");
  state::Field(model, "_bias", &ModelState::bias, "The bias added to the weighted sum, as given.");
  qo::py::DefEagerFunction(model, "score", py::cpp_function(&ModelScore), "self, features",
                    "The raw linear value of a fifteen-feature vector (ValueError for another length).");
  qo::py::DefEagerClassMethod(model, "from_mapping", py::cpp_function(&FromMapping), "cls, payload",
                       "The model of a decoded selection model file: 'feature_names' must equal FEATURE_NAMES, "
                       "'weights' must hold every name, 'bias' defaults to 0.0. ValueError names what differs.");
  // The getter ignores the instance, so a LinearDecisionModel shows the engine's own names and
  // passes the gate's check. There is no setter.
  qo::py::DefPlainProperty(model, "feature_names", py::cpp_function([](py::handle) { return Names(); }), nullptr);
  py::object gate = qo::py::MakeStateClass<GateState, &GateState::model, &GateState::threshold>(
      m, "SelectionGate",
      "Keeps the hits whose feature vector the model scores strictly above the threshold, in their order, cut to "
      "a ceiling. A model that raises is reported once per model type and the gate keeps every hit.");
  qo::py::DefEagerFunction(gate, "__init__", py::cpp_function(&GateInit), "self, model, threshold=0.0",
                    "`model`: any object with score(features) and feature_names equal to FEATURE_NAMES.");
  state::Field(gate, "_model", &GateState::model, "The model that scores each hit's features.");
  state::Field(gate, "_threshold", &GateState::threshold, "The score a hit must exceed to be kept.");
  qo::py::DefEagerFunction(gate, "select_with_features", py::cpp_function(&SelectWithFeatures), "self, candidates, ceiling",
                    "(kept hits cut to `ceiling`, map record id -> feature vector of every hit seen).");
  qo::py::DefEagerFunction(gate, "select",
                    py::cpp_function([](py::object self, py::object candidates, py::object ceiling) -> py::object {
                      // A subclass's own select_with_features chooses the hits.
                      py::handle own = qo::py::Imported(qo::py::ImportName::kSelectionGate);
                      // An override is called through Python so that its choice counts; otherwise
                      // the C++ function is called directly, without an attribute lookup.
                      if (!qo::py::KeepsOperations(self, reinterpret_cast<PyTypeObject*>(own.ptr()),
                                                   {"select_with_features"})) {
                        // Converting to a tuple lets an override return any iterable whose first
                        // item is the kept hits.
                        return py::tuple(self.attr(qo::py::Name("select_with_features"))(candidates, ceiling))[0];
                      }
                      py::tuple pair = SelectWithFeatures(self, candidates, ceiling);
                      return pair[0];
                    }),
                    "self, candidates, ceiling", "The kept hits of select_with_features.");
  m.attr(qo::py::Name("__all__")) = py::make_tuple("FEATURE_NAMES", "build_features", "LinearDecisionModel", "SelectionGate");
}

}  // namespace qo::mod::memory::selection

namespace qo::modules {
void BindMemorySelection(pybind11::module_& m) { qo::mod::memory::selection::Bind(m); }
}  // namespace qo::modules
