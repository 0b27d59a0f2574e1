// quarlo.runtime.strategy: how a pipeline walks its stages (ExecutionStrategy, SequentialStrategy).
#include "bridge/abc.hpp"
#include "quarlo/runtime/stages/base.hpp"
#include "quarlo/runtime/state.hpp"

namespace qo::mod::runtime::strategy {
namespace py = pybind11;
using qo::mod::runtime::StageStatus;

// Walks a stage list by awaiting the caller's `stage_executor` on one stage at a time and reading
// the status of each result to decide whether to go on. A run shares no state with other runs: the
// bound class is an empty value, and all that a run needs comes in as arguments. The bind function
// publishes an abstract base and this concrete class, joined by registration and not by C++
// inheritance.
struct Sequential {};

// Runs the stages one after another, in list order, until one answers SHORT_CIRCUIT or ERROR;
// gives the last result (None for an empty list).
qo::py::Task<py::object> RunSequential(py::object self, py::object stages, py::object context,
                                       py::object stage_executor) {
  (void)self;
  py::object last = py::none();
  for (Py_ssize_t i = 0;; ++i) {
    // The size is read again before every stage, so a list changed while a stage was awaited is
    // walked at its new length: with 3 stages and one appended during the third, i = 3 is below 4
    // and the added stage runs too.
    Py_ssize_t size = PySequence_Size(stages.ptr());
    if (size < 0) throw py::error_already_set();
    if (i >= size) break;
    // A reference of our own keeps the stage alive across the await, even when the list drops it
    // meanwhile.
    py::object stage = qo::py::Steal(PySequence_GetItem(stages.ptr(), i));
    py::object call = stage_executor(stage, context);
    py::object result = co_await qo::py::Await(std::move(call));
    last = result;
    StageStatus status = qo::mod::runtime::StatusOf(result);
    if (status == StageStatus::kShortCircuit || status == StageStatus::kError) co_return result;
  }
  co_return last;
}

}  // namespace qo::mod::runtime::strategy

namespace qo::modules {

void BindRuntimeStrategy(py::module_& m) {
  namespace runtime_strategy = qo::mod::runtime::strategy;
  m.doc() = "Execution strategies: how a pipeline walks its stage list for one request.";
  qo::py::ImportModule("quarlo.runtime.stages.base");
  py::object base = qo::py::MakeAbstractClass(
      m, "ExecutionStrategy",
      "Decides how the pipeline walks its stages. `execute` is called with the keywords `stages`,\n"
      "`context` and `stage_executor` (an async callable running one stage with its checks and hooks).");
  qo::py::AbstractAsyncMethod(base, "execute", "self, stages, context, stage_executor",
                              "Runs the stages and gives the StageResult that ended the run.");
  qo::py::FinishAbstractClass(base);

  py::class_<runtime_strategy::Sequential> cls(m, "SequentialStrategy",
                                "The default strategy: the stages in list order, one at a time, stopping at the first\n"
                                "SHORT_CIRCUIT or ERROR result (RETRY goes on like CONTINUE).");
  cls.def(py::init([]() { return runtime_strategy::Sequential(); }));
  qo::py::DefPositionalSignature(cls, "__init__", "self");
  qo::py::DefAsync(cls, "execute", &runtime_strategy::RunSequential, "self, stages, context, stage_executor",
                   "Awaits stage_executor(stage, context) for each stage in order; gives the result that ended the "
                   "run, or the last one.");
  // Registration makes `issubclass` and `isinstance` accept the class as an ExecutionStrategy
  // although it does not inherit from it.
  base.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("ExecutionStrategy", "SequentialStrategy"));
}

}  // namespace qo::modules
