// quarlo.context.budget: ContextBudget, a token budget divided among the sources of a context by
// fractional shares, and a report of whether a context's memory part and user input fit.
#include <cmath>

#include "lib/prompt/text.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::context::budget {

namespace py = pybind11;

namespace {

// The length is whatever Python's len() reports, so a str counts code points rather than bytes. By
// the rule given in the bound help text, 10 characters make 2 tokens and an empty text still makes
// 1.
Py_ssize_t EstimateTokens(py::handle text) {
  Py_ssize_t n = PyObject_Length(text.ptr());
  // A negative length means len() itself raised, as it does for None; that exception is passed on.
  if (n < 0) throw py::error_already_set();
  return static_cast<Py_ssize_t>(qo::prompt::EstimateTokens(n));
}

// Serves both get_budget and Check. With a total of 4000, "memory" at 0.4 gives 1600, while a
// source missing from the table gets 0.1, hence 400, on top of whatever the listed shares add up
// to.
py::object GetBudget(py::object self, py::object source) {
  py::object allocation = self.attr("_allocation");
  py::object share = allocation.attr("get")(source, 0.1);
  py::object total = self.attr("_total");
  // Python's own multiplication runs here, so an int total with a float share gives a float.
  // Rounding toward zero turns a total of -10 at 0.25 from -2.5 into -2.
  py::object product = total * share;
  // own number: int() of total * share, the method's result (the total is kept as given)
  return qo::py::Steal(PyNumber_Long(product.ptr()));  // toward zero
}

py::dict Entry(py::object tokens, py::object budget) {
  py::dict d;
  d["tokens"] = tokens;
  d["budget"] = budget;
  // The limit is inclusive: 1600 tokens in a budget of 1600 are ok, 1601 are not. The call returns
  // -1 when the comparison raises, which must not be read as "not ok".
  int le = PyObject_RichCompareBool(tokens.ptr(), budget.ptr(), Py_LE);
  if (le < 0) throw py::error_already_set();
  d["ok"] = py::bool_(le == 1);
  return d;
}

// The total covers just memory and user input; the knowledge, tools and conversation parts are not
// counted. With 4000 tokens and the default shares, 1700 for memory and 100 for input report
// memory as over its 1600, yet input (200) and total (1800 of 4000) as ok.
py::dict Check(py::object self, py::object context) {
  py::dict report;
  py::object memory_tokens = context.attr("memory").attr("token_estimate");
  report["memory"] = Entry(memory_tokens, GetBudget(self, py::str("memory")));
  // Made a Python int so that it can be added to memory_tokens by Python's rules below.
  py::object input_tokens = py::int_(EstimateTokens(py::object(context.attr("user_input"))));
  report["user_input"] = Entry(input_tokens, GetBudget(self, py::str("user_input")));
  report["total"] = Entry(memory_tokens + input_tokens, py::object(self.attr("_total")));
  return report;
}

void Bind(py::module_& m) {
  m.doc() = "The context budget: a token budget shared among the sources of a context.";
  qo::py::DefEagerFunction(m, "_estimate_tokens", py::cpp_function([](py::object text) { return EstimateTokens(text); }),
                       "text", "len(text) // 4, and at least 1.");
  py::dict ns;
  ns["__slots__"] = py::make_tuple("_total", "_allocation");
  // These shares add up to 1, but nothing enforces that for a table set later.
  py::dict allocation;
  allocation["memory"] = 0.4;
  allocation["knowledge"] = 0.25;
  allocation["tools"] = 0.15;
  allocation["conversation"] = 0.15;
  allocation["user_input"] = 0.05;
  ns["DEFAULT_ALLOCATION"] = allocation;
  py::object cls = qo::py::MakePlainClass(
      m, "ContextBudget", py::tuple(), ns,
      "A total token budget with a share per source (DEFAULT_ALLOCATION: memory 0.4, knowledge 0.25, tools 0.15, "
      "conversation 0.15, user_input 0.05). It reports; it never trims a context. total_budget is kept as given, "
      "not validated (NaN aside).");
  qo::py::DefEagerFunction(cls, "__init__", py::cpp_function([](py::object self, py::object total) {
                         qo::py::CheckCount(total, "ContextBudget total_budget", qo::py::kNoFloor, qo::py::kKeptAsGiven);
                         py::setattr(self, "_total", total);
                         // A copy: changing one budget's table never changes the class table.
                         py::object table = py::type::handle_of(self).attr("DEFAULT_ALLOCATION");
                         // The table was read from the type of self, so a subclass with its own
                         // DEFAULT_ALLOCATION starts from that one. Calling dict copies one level,
                         // which is enough for plain numbers.
                         py::handle dict_type(reinterpret_cast<PyObject*>(&PyDict_Type));
                         py::setattr(self, "_allocation", dict_type(table));
                       }),
                       "self, total_budget=4000", "A budget of `total_budget` tokens with a copy of the default shares; the value is kept as "
                       "given, not validated (NaN aside).");
  qo::py::DefPlainProperty(cls, "total_budget", py::cpp_function([](py::object self) { return self.attr("_total"); }),
                           "The whole budget in tokens, fixed at construction.");
  qo::py::DefEagerFunction(cls, "get_budget", py::cpp_function(&GetBudget), "self, source",
                       "int(total * share) for `source`; the share 0.1 for a source the table lacks.");
  // The new table replaces the old one whole, with no merging: after {"memory": 0.5}, "user_input"
  // falls back to 0.1 instead of its former 0.05. Later changes the caller makes to that
  // dictionary show in the next get_budget or check.
  qo::py::DefEagerFunction(cls, "set_allocation", py::cpp_function([](py::object self, py::object allocation_table) {
                         py::setattr(self, "_allocation", allocation_table);
                       }),
                       "self, allocation",
                       "Makes `allocation` (kept as the very dictionary given) the share table in force.");
  qo::py::DefEagerFunction(cls, "check", py::cpp_function(&Check), "self, context",
                       "The usage report of an AIContext: \"memory\", \"user_input\" and \"total\", each with "
                       "\"tokens\", \"budget\" and \"ok\".");
  m.attr("__all__") = py::list(py::make_tuple("ContextBudget"));
}

}  // namespace

}  // namespace qo::mod::context::budget

namespace qo::modules {
void BindContextBudget(pybind11::module_& m) { qo::mod::context::budget::Bind(m); }
}  // namespace qo::modules
