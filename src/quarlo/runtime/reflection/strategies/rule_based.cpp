// quarlo.runtime.reflection.strategies.rule_based: RuleBasedStrategy (of the reflection runtime), the
// analyzers that configured rules select, every applicable one when no rule selects any.
#include "quarlo/runtime/reflection/strategies/analysis_pass.hpp"

namespace qo::mod::runtime::reflection::strategies::rule_based {
namespace py = pybind11;

// Lets configured rules pick the analyzers and falls back to a plain pass when they produced
// nothing. For each rule, Execute first tests the context's reflection type, then walks a new
// AnalysisPass and skips analyzers the rule does not name. Results stand in rule order, and in
// analyzer order within a rule. The fallback is decided by the result list being empty after the
// last rule, so each selected analyzer has to append its result.
struct RuleBased {
  py::object rules;  // the caller's non-empty list itself, or a list of our own
};

qo::py::Task<py::object> Execute(py::object self, py::object context, py::object analyzers) {
  static PyObject* const kType = qo::py::Name("reflection_type");
  static PyObject* const kName = qo::py::Name("name");
  static PyObject* const kValue = qo::py::Name("value");
  static py::handle type_key = py::str("type").release();
  static py::handle analyzer_key = py::str("analyzer").release();
  static py::handle name_key = py::str("name").release();
  static py::handle empty = py::str("").release();
  static py::handle fallback_name = py::str("default").release();
  // This is a reference to the stored list, not a copy. Edits made to the list while an analyzer
  // is awaited can reach the rules still to come and the count at the end.
  py::object rules = qo::py::Self<RuleBased>(self).rules;
  py::list results;
  for (py::handle rule_handle : py::iter(rules)) {
    py::object rule = py::reinterpret_borrow<py::object>(rule_handle);
    py::object get = qo::py::Attr(rule, "get");
    py::object rule_type = get(type_key, empty);
    // A falsy "type", such as None, puts no condition on the context, and the rule goes on to pick
    // analyzers.
    if (qo::py::Truthy(rule_type)) {
      py::object type = qo::py::Attr(context, kType);
      // Reduces the type to text, from its `value` if it has one and otherwise from the type
      // itself. ReflectionType.TOOL and a plain "tool" thus both match a rule whose type is
      // "tool".
      py::object type_text = py::str(qo::py::AttrOr(type, kValue, type));
      if (!qo::py::Equal(rule_type, type_text)) continue;
    }
    py::object wanted = get(analyzer_key, py::none());
    py::object rule_name = get(name_key, fallback_name);
    // Each rule starts from the full analyzer list, so an analyzer selected by two rules runs
    // twice. In a "tool" context with analyzers a and b, the rules {"type": "tool"} and
    // {"analyzer": "a"} run a, b and then a again.
    analysis::AnalysisPass pass(context, analyzers);
    while (py::object analyzer = pass.Next()) {
      // A rule without a truthy "analyzer" takes every applicable one. Otherwise the whole name
      // must be equal, so a rule names a single analyzer and not a list of them.
      if (qo::py::Truthy(wanted) && !qo::py::Equal(wanted, qo::py::Attr(analyzer, kName))) continue;
      qo::py::Task<py::object> run = analysis::Analyze(analyzer, context);
      py::object result = co_await run;
      analysis::Mark(result, "rule_applied", rule_name);
      results.append(result);
    }
  }
  // Reached with no rules, with rules whose type doesn't fit the context, and with rules naming
  // analyzers that aren't applicable.
  if (PyList_GET_SIZE(results.ptr()) == 0) {
    analysis::AnalysisPass pass(context, analyzers);
    while (py::object analyzer = pass.Next()) {
      qo::py::Task<py::object> run = analysis::Analyze(analyzer, context);
      py::object result = co_await run;
      results.append(result);
    }
  }
  // Counts the configured rules, not the ones that applied: three rules of which one fits still
  // give 3. The object must therefore support len() as well as iteration.
  Py_ssize_t count = PyObject_Length(rules.ptr());
  if (count < 0) throw py::error_already_set();
  py::dict metadata;
  metadata["rules_count"] = py::int_(count);
  co_return analysis::StrategyResult(results, "rule_based", metadata);
}

}  // namespace qo::mod::runtime::reflection::strategies::rule_based

namespace qo::modules {

void BindRuntimeReflectionStrategiesRuleBased(py::module_& m) {
  namespace strategies = qo::mod::runtime::reflection::strategies;
  using T = strategies::rule_based::RuleBased;
  m.doc() = "RuleBasedStrategy (of the reflection runtime): analyzers selected by configured rules.";
  py::class_<T> cls(m, "RuleBasedStrategy",
                    "Runs, rule by rule, the applicable analyzers a rule selects: a rule is a dict with optional\n"
                    "\"type\" (a ReflectionType value the context must have), \"analyzer\" (an analyzer name) and\n"
                    "\"name\" (recorded as metadata \"rule_applied\", \"default\" when absent). When no rule selects an\n"
                    "analyzer, every applicable analyzer runs unmarked.",
                    qo::py::GcMembers<T, &T::rules>());
  // None and an empty list are both replaced by a new list, so later additions to the caller's
  // empty list don't reach the strategy. A non-empty list is shared, and additions to it do.
  cls.def(py::init([](py::object rules) { return T{qo::py::Truthy(rules) ? rules : py::object(py::list())}; }),
          py::arg("rules") = py::none());
  qo::py::PythonInit(cls, "rules=None", "A strategy over `rules` (a list of dicts, or None).");
  cls.def_property_readonly("_rules", [](T& self) { return self.rules; });
  strategies::analysis::AddStrategyMembers(cls, "rule_based", &strategies::rule_based::Execute,
                             "A ReflectionStrategyResult with metadata {\"rules_count\": the number of rules}.");
  m.attr("__all__") = py::list(py::make_tuple("RuleBasedStrategy"));
}

}  // namespace qo::modules
