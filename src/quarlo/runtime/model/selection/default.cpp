// quarlo.runtime.model.selection.default: DefaultModelSelector.
#include "quarlo/runtime/model/selection/default.hpp"

#include <algorithm>

#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "quarlo/runtime/model/views.hpp"
#include "bridge/overrides.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::runtime::model::selection::default_selector {
namespace {

namespace info = views::info;
namespace req = views::request;

// Picks one model out of a list of candidates for a request. SelectImpl holds the whole decision
// for both Select and SelectModel: Facts reads the request, Passes drops unfit candidates and
// Score ranks the rest. An instance of exactly this class goes straight to those C++ functions;
// for another class the filter and the score are Python methods looked up on self, which get the
// request itself. The selector keeps no state between calls.
struct DefaultModelSelector {};


// A number as float() reads one (a bool 0 or 1, NaN kept); text and None refused, naming `what`.
double Number(py::handle value, const char* what) {
  return *qo::py::ReadNumber(value, what, qo::py::kAsReal);
}

// Code points of the display text of a message content, divided by 4.
long long ContentTokens(py::handle content) {
  if (content.is_none()) return 0;
  if (PyUnicode_Check(content.ptr())) return PyUnicode_GET_LENGTH(content.ptr()) / 4;
  // Content that is neither None nor a str is measured by its repr, so brackets, quotes and field
  // names count as text too.
  py::object text = py::repr(content);
  return PyUnicode_GET_LENGTH(text.ptr()) / 4;
}

// The request's token estimate: the sum over its messages of code points / 4, remainder dropped
// per message.
long long EstimateTokens(py::handle messages) {
  views::CheckMessages(messages);
  if (messages.is_none()) return 0;
  const qo::py::RecordView& v = views::ChatMessage();
  long long total = 0;
  py::object seq = py::reinterpret_borrow<py::object>(messages);
  // The PySequence_Fast macros check no types themselves; they are valid only on a list or tuple.
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.ptr()); ++i) {
    py::object message = qo::py::Borrow(PySequence_Fast_GET_ITEM(seq.ptr(), i));
    // Dividing per message matters: two contents of 7 code points give 1 + 1 = 2, while 14 code
    // points together would give 3.
    total += ContentTokens(v.Get(message, views::message::kContent));
  }
  return total;
}

// What one request contributes to filtering and scoring, read once per selection.
struct RequestFacts {
  // Each has_ flag says whether the request gave a usable value; the number that goes with it
  // means something only when the flag is true.
  bool has_messages = false;
  long long estimated_tokens = 0;
  bool has_max_tokens = false;
  double max_tokens = 0;
  bool has_budget = false;
  double cost_budget = 0;
  bool has_latency_target = false;
  double latency_target = 0;
};

RequestFacts Facts(py::handle request) {
  const qo::py::RecordView& v = views::ModelRequest();
  RequestFacts f;
  py::object messages = v.Get(request, req::kMessages);
  // None and an empty list both leave the flag false, and Passes then does not even read the
  // model's context window.
  f.has_messages = qo::py::Truthy(messages);
  if (f.has_messages) f.estimated_tokens = EstimateTokens(messages);
  py::object max_tokens = v.Get(request, req::kMaxTokens);
  // Zero counts as not given, like None: Passes skips the output limit and Score assumes 500
  // output tokens.
  f.has_max_tokens = qo::py::Truthy(max_tokens);
  if (f.has_max_tokens) f.max_tokens = Number(max_tokens, "ModelRequest.max_tokens");
  py::object budget = v.Get(request, req::kCostBudget);
  f.has_budget = qo::py::Truthy(budget);
  if (f.has_budget) f.cost_budget = Number(budget, "ModelRequest.cost_budget");
  py::object target = v.Get(request, req::kLatencyTargetMs);
  f.has_latency_target = qo::py::Truthy(target);
  if (f.has_latency_target) f.latency_target = Number(target, "ModelRequest.latency_target_ms");
  return f;
}

// The model's limits are read only when the request has the matching fact, so a limit that is not
// a number raises only for a request that needs it.
bool Passes(py::handle model, py::handle capability, const RequestFacts& f) {
  qo::py::FieldReader m(views::ModelInfo(), model);
  if (qo::py::Truthy(m[info::kDeprecated])) return false;
  PyObject* caps = m[info::kCapabilities];
  int has = 0;
  if (PyList_CheckExact(caps)) {
    // Identity first, as list.__contains__ does, without a call per element in the common case.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(caps) && has == 0; ++i) {
      // Holds a reference of its own, because the comparison may run a Python __eq__ that changes
      // the list; the loop rereads the size for the same reason.
      py::object item = qo::py::Borrow(PyList_GET_ITEM(caps, i));
      has = item.ptr() == capability.ptr() ? 1 : PyObject_RichCompareBool(item.ptr(), capability.ptr(), Py_EQ);
      if (has < 0) throw py::error_already_set();
    }
  } else {
    // Any other container, a list subclass included, answers through its own containment test.
    has = PySequence_Contains(caps, capability.ptr());
    if (has < 0) throw py::error_already_set();
  }
  if (has == 0) return false;
  // Only an estimate above the window fails: 4096 tokens fit a window of 4096.
  if (f.has_messages &&
      static_cast<double>(f.estimated_tokens) > Number(m[info::kContextWindow], "ModelInfo.context_window")) {
    return false;
  }
  if (f.has_max_tokens && f.max_tokens > Number(m[info::kMaxOutputTokens], "ModelInfo.max_output_tokens")) {
    return false;
  }
  return true;
}

// Example: prompt rate 0.5 and latency 800 give 100 + 25 + 12 = 137. With 2000 estimated tokens,
// no max_tokens and completion rate 1.5, the cost is 2 * 0.5 + 0.5 * 1.5 = 1.75, so a budget of 1
// lowers the score to 87.
double Score(py::handle model, const RequestFacts& f) {
  qo::py::FieldReader m(views::ModelInfo(), model);
  double score = 100.0;
  PyObject* pricing = m[info::kPricing];
  const bool priced = pricing != Py_None;
  double prompt_rate = 0.0;
  double completion_rate = 0.0;
  if (priced) {
    qo::py::FieldReader p(views::ModelPricing(), pricing);
    prompt_rate = Number(p[views::pricing::kPromptRate], "ModelPricing.prompt_rate");
    // The bonus reaches zero at a rate of 3 and stays there, so a dear model gains nothing but is
    // not pushed below 100 here.
    score += std::max(0.0, 30.0 - 10.0 * prompt_rate);
    if (f.has_budget) completion_rate = Number(p[views::pricing::kCompletionRate], "ModelPricing.completion_rate");
  }
  PyObject* latency_obj = m[info::kAvgLatencyMs];
  // A latency of None or 0 counts as unknown: it earns no bonus and cannot incur the latency
  // penalty below.
  const bool has_latency = qo::py::Truthy(latency_obj);
  double latency = 0.0;
  if (has_latency) {
    latency = Number(latency_obj, "ModelInfo.avg_latency_ms");
    score += std::max(0.0, 20.0 - latency / 100.0);
  }
  // A model without pricing can't be costed, so it escapes the budget penalty just as it misses
  // the price bonus.
  if (f.has_budget && priced) {
    double input = f.has_messages ? static_cast<double>(f.estimated_tokens) : 0.0;
    double output = f.has_max_tokens ? f.max_tokens : 500.0;
    double cost = input / 1000.0 * prompt_rate + output / 1000.0 * completion_rate;
    if (cost > f.cost_budget) score -= 50.0;
  }
  if (f.has_latency_target && has_latency && latency > f.latency_target) score -= 30.0;
  return score;
}

// The count is the number of candidates offered, not the number that passed.
[[noreturn]] void NoModel(py::handle capability, std::size_t count) {
  py::handle error = qo::py::Imported(qo::py::ImportName::kNoModelAvailableError);
  qo::py::Raise(error, py::str(capability), py::int_(count));
}

py::handle SelectedClass() {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kSelectedModel);
  return cls;
}

}  // namespace

bool IsExactDefault(py::handle obj) { return qo::py::IsUnpatched<DefaultModelSelector>(obj); }

namespace {

// With want_record false, only the single-pass branch returns a bare model; the later returns
// still build a SelectedModel, which SelectModel unwraps.
py::object SelectImpl(py::handle self, py::handle capability, py::handle candidates, py::handle request,
                      bool want_record) {
  const bool exact = IsExactDefault(self);
  // A tuple can't change length or lose items while Python code called below runs, so the borrowed
  // handles taken from it stay valid.
  py::tuple seq = qo::py::FastCopy(candidates.ptr(), "candidates must be a list of ModelInfo");
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
  RequestFacts facts;
  // Overridden methods receive the request and not these facts, so they stay at their defaults for
  // another class.
  if (exact) facts = Facts(request);
  py::object preference = views::ModelRequest().Get(request, req::kUserPreference);
  const bool prefers = qo::py::Truthy(preference);
  if (exact && !prefers) {
    // One pass: filter and score each candidate while its record is at hand.
    Py_ssize_t best = -1;
    double best_value = 0.0;
    for (Py_ssize_t i = 0; i < n; ++i) {
      py::handle model = PySequence_Fast_GET_ITEM(seq.ptr(), i);
      if (!Passes(model, capability, facts)) continue;
      double s = Score(model, facts);
      // The first passing candidate is taken whatever its score; after that only a strictly higher
      // one replaces it. Scores 120, 135, 135 pick the second.
      if (best < 0 || s > best_value) {
        best = i;
        best_value = s;
      }
    }
    if (best < 0) NoModel(capability, static_cast<std::size_t>(n));
    if (!want_record) return py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(seq.ptr(), best));
    static py::handle default_name = py::handle(qo::py::Name("default"));
    return SelectedClass()(py::handle(PySequence_Fast_GET_ITEM(seq.ptr(), best)), py::float_(best_value), default_name);
  }
  std::vector<py::object> filtered;
  filtered.reserve(static_cast<std::size_t>(n));
  py::object passes_fn, score_fn;
  if (!exact) {
    passes_fn = self.attr("_passes_constraints");
    score_fn = self.attr("_score");
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    py::handle model = PySequence_Fast_GET_ITEM(seq.ptr(), i);
    bool ok = exact ? Passes(model, capability, facts) : qo::py::Truthy(passes_fn(model, capability, request));
    if (ok) filtered.push_back(py::reinterpret_borrow<py::object>(model));
  }
  // Filtering comes before the preference, so a preferred model that fails the constraints is not
  // chosen, and an empty result raises even when a preference was given.
  if (filtered.empty()) NoModel(capability, static_cast<std::size_t>(n));
  py::object strategy = exact ? py::object(py::str("default")) : py::object(self.attr("name"));
  if (prefers) {
    const qo::py::RecordView& v = views::ModelInfo();
    // Both names are tried on one candidate before the next, so an earlier match on display name
    // beats a later match on name. A match gets a fixed 100 without being scored; with no match,
    // selection falls through to the scores.
    for (const py::object& model : filtered) {
      int eq = PyObject_RichCompareBool(v.Get(model, info::kName).ptr(), preference.ptr(), Py_EQ);
      if (eq == 0) eq = PyObject_RichCompareBool(v.Get(model, info::kDisplayName).ptr(), preference.ptr(), Py_EQ);
      if (eq < 0) throw py::error_already_set();
      if (eq == 1) return SelectedClass()(model, py::float_(100.0), strategy);
    }
  }
  std::size_t best = 0;
  // Keeps the object an overridden _score returned, so it is compared by Python's own > and
  // reaches the record unconverted.
  py::object best_score;
  double best_value = 0.0;
  for (std::size_t i = 0; i < filtered.size(); ++i) {
    if (exact) {
      double s = Score(filtered[i], facts);
      if (i == 0 || s > best_value) {
        best = i;
        best_value = s;
      }
    } else {
      py::object s = score_fn(filtered[i], request);
      // The first score is accepted without a comparison, since best_score is still null then.
      int greater = i == 0 ? 1 : PyObject_RichCompareBool(s.ptr(), best_score.ptr(), Py_GT);
      if (greater < 0) throw py::error_already_set();
      if (greater == 1) {
        best = i;
        best_score = s;
      }
    }
  }
  py::object score = exact ? py::object(py::float_(best_value)) : best_score;
  return SelectedClass()(filtered[best], score, strategy);
}

}  // namespace

py::object Select(py::handle self, py::handle capability, py::handle candidates, py::handle request) {
  return SelectImpl(self, capability, candidates, request, true);
}

py::object SelectModel(py::handle self, py::handle capability, py::handle candidates, py::handle request) {
  py::object chosen = SelectImpl(self, capability, candidates, request, false);
  // Tells a finished record from a bare model by exact type.
  if (Py_TYPE(chosen.ptr()) == reinterpret_cast<PyTypeObject*>(SelectedClass().ptr())) {
    return chosen.attr("model");
  }
  return chosen;
}

}  // namespace qo::mod::runtime::model::selection::default_selector

namespace qo::modules {

void BindRuntimeModelSelectionDefault(py::module_& m) {
  namespace sel = qo::mod::runtime::model::selection::default_selector;
  m.doc() = "The default model selector.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kModelSelector));
  py::class_<sel::DefaultModelSelector> cls(
      m, "DefaultModelSelector",
      "Filters the candidates (deprecated, capability, context window, output limit), honours the request's "
      "user_preference, and otherwise picks the best score: 100, plus up to 30 for a low prompt price and up to 20 "
      "for a low average latency, minus 50 over the cost budget and 30 over the latency target. Earlier candidates "
      "win ties.");
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "A stateless selector.");
  qo::py::DefPlainProperty(
      cls, "name", [](py::handle) { return py::object(py::str("default")); }, "\"default\".");
  qo::py::DefAsyncImmediate(
      cls, "select",
      qo::py::MakeFast("select",
                       [](py::handle self, py::handle capability, py::handle candidates, py::handle request, py::handle) {
                         return sel::Select(self, capability, candidates, request);
                       }),
      "self, capability, candidates, request, context=None",
      "The SelectedModel for `request` among `candidates` (in their order); raises NoModelAvailableError when none "
      "passes the constraints. `context` is ignored. Never suspends.");
  // SelectImpl looks up this name and _score on self and passes arguments by position, so an
  // override must keep the same parameter order.
  qo::py::DefFunction(
      cls, "_passes_constraints",
      [](py::handle, py::handle model, py::handle capability, py::handle request) {
        // Reads the request afresh on each call, unlike the direct path, which reads it once per
        // selection.
        return py::object(py::bool_(sel::Passes(model, capability, sel::Facts(request))));
      },
      "self, model, capability, request", "Whether `model` can serve `request` for `capability`.");
  qo::py::DefFunction(
      cls, "_score",
      [](py::handle, py::handle model, py::handle request) {
        return py::object(py::float_(sel::Score(model, sel::Facts(request))));
      },
      "self, model, request", "The heuristic score of `model` for `request`.");
  // The class binding names no base, so registration is what ties it to ModelSelector.
  base.attr("register")(cls);
}

}  // namespace qo::modules
