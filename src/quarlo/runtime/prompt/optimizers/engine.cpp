// quarlo.runtime.prompt.optimizers.engine: runs the optimizer chain and sums it up in one result.
// A failing optimizer is logged and skipped.
//
// Concurrency: event loop thread, GIL held. optimize never suspends.
#include "bridge/lazy_names.hpp"
#include "quarlo/runtime/prompt/optimizers/vocabulary.hpp"
#include "quarlo/runtime/prompt/stages.hpp"

namespace qo::mod::runtime::prompt::optimizers::engine {
namespace {

namespace py = pybind11;
namespace text_forms = qo::mod::runtime::prompt::text_forms;

// Runs a list of optimizers over a prompt, feeding each one the text the previous one returned,
// and reports the combined effect. The engine's state is that one list: AddOptimizer appends to it
// and re-sorts it, and Optimize walks it without changing it. The text and the collected lists of
// a run are locals, so nothing carries over to the next run. Python reaches Optimize through the
// bound class, and C++ code through the wrapper in stages.
struct Engine {
  py::object optimizers;  // a list, the running order
};

// Accepts any Python iterable. An error while iterating is thrown to the caller, which treats it
// as a failure of that optimizer.
void Extend(py::list& into, py::handle items) {
  for (py::handle i : items) into.append(i);
}

py::object Optimize(py::handle self, py::handle prompt, py::handle context, py::handle constraints) {
  static PyObject* level = qo::py::Name("optimization_level");
  static PyObject* optimize = qo::py::Name("optimize");
  static PyObject* prompt_name = qo::py::Name("prompt");
  static PyObject* applied_name = qo::py::Name("optimizations_applied");
  static PyObject* trimmed_name = qo::py::Name("components_trimmed");
  static PyObject* preserved_name = qo::py::Name("components_preserved");
  static PyObject* name_attr = qo::py::Name("name");
  py::object none_level = qo::py::ToPython(Level::kNone);
  Engine& e = qo::py::Self<Engine>(self);
  py::list applied, trimmed, preserved;
  py::object current = py::reinterpret_borrow<py::object>(prompt);
  // Holds its own reference, so the list stays alive while optimizers run arbitrary Python code.
  py::object chain = e.optimizers;
  py::object it = qo::py::Steal(PyObject_GetIter(chain.ptr()));
  // PyIter_Next returns a new reference, hence the steal below. It returns null both at the end
  // and on an error, and the check after the loop tells these apart.
  while (PyObject* raw = PyIter_Next(it.ptr())) {
    py::object optimizer = py::reinterpret_steal<py::object>(raw);
    // The level is read again before each optimizer, so a change made during the run takes effect
    // at the next step. This sits outside the try: a failure to read or compare it ends the run
    // and is not logged as an optimizer failure.
    int stop = PyObject_RichCompareBool(qo::py::Attr(constraints, level).ptr(), none_level.ptr(), Py_EQ);
    if (stop < 0) throw py::error_already_set();
    if (stop == 1) break;
    try {
      // If this call raises, current still holds the last good text and the next optimizer starts
      // from that.
      py::object result = qo::py::Attr(optimizer, optimize)(current, context, constraints);
      current = qo::py::Attr(result, prompt_name);
      Extend(applied, qo::py::Attr(result, applied_name));
      Extend(trimmed, qo::py::Attr(result, trimmed_name));
      Extend(preserved, qo::py::Attr(result, preserved_name));
    } catch (py::error_already_set& err) {
      // KeyboardInterrupt, SystemExit and asyncio's CancelledError do not derive from Exception,
      // so they pass through and are not swallowed as a failed step.
      if (!err.matches(PyExc_Exception)) throw;
      py::object text = py::str(err.value());
      qo::py::LogWarning("quarlo.runtime.prompt.optimizers.engine", "Optimizer %s failed: %s",
                         qo::py::Attr(optimizer, name_attr), text);
    }
  }
  // A break or a normal end leaves no Python error set, so this throws just when the iterator
  // itself failed.
  if (PyErr_Occurred()) throw py::error_already_set();
  // Both counts are estimated afresh from the first and last text, not summed from the steps.
  // Going from 1000 to 600 tokens saves 400; a chain that lengthens the prompt from 100 to 120
  // reports -20.
  int64_t before = text_forms::EstimateTokens(prompt);
  int64_t after = text_forms::EstimateTokens(current);
  Result r;
  r.prompt = current;
  r.token_before = py::int_(before);
  r.token_after = py::int_(after);
  r.tokens_saved = py::int_(before - after);
  r.optimizations_applied = applied;
  r.components_trimmed = trimmed;
  r.components_preserved = preserved;
  // The grade rests on the overall change; the grades the single steps reported are not used.
  r.estimated_quality_impact = qo::py::ToPython(qo::prompt::AssessQuality(before, after));
  return qo::py::NewInstance(std::move(r));
}

// Appends `optimizer` and sorts the chain in place by ascending priority (stable).
void AddOptimizer(Engine& e, py::handle optimizer) {
  static PyObject* priority = qo::py::Name("priority");
  static PyObject* append = qo::py::Name("append");
  qo::py::Attr(e.optimizers, append)(optimizer);
  // Works on a copy that owns its references, because reading priority can run Python code. Each
  // priority is read once, before the sort, so comparisons cannot see it change.
  std::vector<py::object> items, priorities;
  for (py::handle o : e.optimizers) items.push_back(py::reinterpret_borrow<py::object>(o));
  for (const auto& o : items) priorities.push_back(qo::py::Attr(o, priority));
  // Priorities 10, 20 and a newly added 10 become 10, 10, 20, with the new one second because
  // equal priorities keep their order.
  text_forms::SortByPriority(items, priorities);
  if (PyList_Check(e.optimizers.ptr())) {
    py::list sorted = text_forms::ToList(items);
    // Replaces the contents and keeps the list object, so whoever holds it, including the caller
    // who passed it to the constructor, sees the new order.
    if (PyList_SetSlice(e.optimizers.ptr(), 0, PyList_GET_SIZE(e.optimizers.ptr()), sorted.ptr()) < 0) {
      throw py::error_already_set();
    }
  }
}

}  // namespace
}  // namespace qo::mod::runtime::prompt::optimizers::engine

namespace qo::mod::runtime::prompt::stages {
// Gives other C++ code a way in, since the engine's own function is local to its file. engine must
// be a PromptOptimizerEngine instance.
py::object Optimize(py::handle engine, py::handle prompt, py::handle context, py::handle constraints) {
  return qo::mod::runtime::prompt::optimizers::engine::Optimize(engine, prompt, context, constraints);
}
}  // namespace qo::mod::runtime::prompt::stages

namespace qo::modules {

void BindRuntimePromptOptimizersEngine(py::module_& m) {
  namespace oe = qo::mod::runtime::prompt::optimizers::engine;
  namespace text_forms = qo::mod::runtime::prompt::text_forms;
  m.doc() = "The prompt optimizer engine.";
  // Loads the module that binds the level, quality and result types, which Optimize converts to
  // Python.
  qo::py::ImportModule("quarlo.runtime.prompt.optimizers.base");
  qo::py::BindLoggerOnFirstLookup(m, "quarlo.runtime.prompt.optimizers.engine");
  // GcMembers names the list to Python's cycle collector, so a cycle from an optimizer back to its
  // engine can be freed.
  py::class_<oe::Engine> cls(m, "PromptOptimizerEngine",
                             "Runs the optimizer chain, each on the previous output, and sums it up.",
                             qo::py::GcMembers<oe::Engine, &oe::Engine::optimizers>());
  cls.def(py::init([](py::object v) {
            oe::Engine e;
            // A non-empty list is kept as it is, neither copied nor sorted; sorting happens in
            // add_optimizer. None and an empty list both give a fresh list, so later additions do
            // not show up in an empty list the caller passed.
            e.optimizers = !v.is_none() && qo::py::Truthy(v) ? std::move(v) : py::object(py::list());
            return e;
          }),
          py::arg("optimizers") = py::none());
  py::setattr(cls, "__signature__", qo::py::ClassSignature("optimizers: list[PromptOptimizer] | None = None"));
  // Returns the live list, so changes made through it affect the next run.
  qo::py::DefPlainProperty(cls, "_optimizers", [](py::handle self) { return qo::py::Self<oe::Engine>(self).optimizers; },
                       "The optimizers, in running order.");
  qo::py::DefFunction(
      cls, "add_optimizer",
      [](py::handle self, py::handle optimizer) {
        oe::AddOptimizer(qo::py::Self<oe::Engine>(self), optimizer);
        return py::object(py::none());
      },
      "self, optimizer: PromptOptimizer", "Appends `optimizer` and sorts the chain by ascending priority (stable).");
  qo::py::DefAsyncImmediate(cls, "optimize", qo::py::MakeFast("optimize", &oe::Optimize),
                            "self, prompt: str, context: Any, constraints: OptimizationConstraints",
                            "Runs the chain over `prompt` and returns the combined OptimizationResult.");
  qo::py::DefFunction(
      cls, "_assess_quality",
      [](py::handle, int64_t before, int64_t after) { return qo::py::ToPython(qo::prompt::AssessQuality(before, after)); },
      "self, before: int, after: int", "The QualityImpact of a reduction from `before` to `after` tokens.");
  m.attr("__all__") = py::list(py::make_tuple("PromptOptimizerEngine"));
}

}  // namespace qo::modules
