// quarlo.runtime.hooks.base: pipeline hooks and stage hooks.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Creates the two hook base classes and fills them with default operations that return None. Both
// go through the same sequence: make the class, define its members, then finish it. A PipelineHook
// subclass may override as few operations as it likes, while a StageHook subclass has to name its
// stage.
void BindRuntimeHooksBase(py::module_& m) {
  m.doc() = "Hooks that observe a pipeline run (PipelineHook) or adjust one named stage (StageHook).";
  // Pairs a native function with its name. Each lambda given to it takes self as its first
  // py::object, so its parameter count has to equal the names in the signature text beside it: two
  // for "self, context", three for "self, context, result".
  auto nothing = [](const char* name, auto fn) { return qo::py::MakeFast(name, fn); };
  py::object pipeline = qo::py::MakeAbstractClass(
      m, "PipelineHook",
      "Told when a request's run starts, ends and fails. Every operation does nothing unless overridden;\n"
      "results are ignored. Hooks run in the order they were added.");
  qo::py::DefAsyncImmediate(pipeline, "on_pipeline_start",
                            nothing("on_pipeline_start", [](py::object, py::object) { return py::none(); }),
                            "self, context", "Called once per request before the interceptors and stages run.");
  qo::py::DefAsyncImmediate(pipeline, "on_pipeline_end",
                            nothing("on_pipeline_end", [](py::object, py::object, py::object) { return py::none(); }),
                            "self, context, result", "Called once when the run ends with a result that is no failure.");
  qo::py::DefAsyncImmediate(pipeline, "on_pipeline_error",
                            nothing("on_pipeline_error", [](py::object, py::object, py::object) { return py::none(); }),
                            "self, context, error", "Called once when the run fails, times out or ends with an error.");
  // Comes after the last member of the class has been defined; a new operation belongs above this
  // call.
  qo::py::FinishAbstractClass(pipeline);

  py::object stage = qo::py::MakeAbstractClass(
      m, "StageHook",
      "Runs just before and just after the stage whose name equals `target_stage` (exact match). `before`\n"
      "may give a replacement context for that stage, `after` a replacement result.");
  // The one abstract member of the two classes: a hook without a stage name could not be matched
  // to a stage.
  qo::py::AbstractProperty(stage, "target_stage", "The name of the stage the hook attaches to.");
  // The None returned here stands for no replacement, so a subclass that overrides only the other
  // operation leaves the context as it is.
  qo::py::DefAsyncImmediate(stage, "before", nothing("before", [](py::object, py::object) { return py::none(); }),
                            "self, context", "Gives a replacement context for this stage, or None.");
  qo::py::DefAsyncImmediate(stage, "after",
                            nothing("after", [](py::object, py::object, py::object) { return py::none(); }),
                            "self, context, result", "Gives a replacement result for this stage, or None.");
  qo::py::FinishAbstractClass(stage);
  m.attr("__all__") = py::list(py::make_tuple("PipelineHook", "StageHook"));
}

}  // namespace qo::modules
