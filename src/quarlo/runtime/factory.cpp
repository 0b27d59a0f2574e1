// quarlo.runtime.factory: build_pipeline, the standard five-stage request pipeline.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/runtime/state.hpp"

namespace qo::mod::runtime::factory {
namespace py = pybind11;

// Assembles the request pipeline and offers it to Python as build_pipeline. Each call constructs
// five new stage objects, puts them in a new list in their running order, and hands list and
// policy to a new executor, so two pipelines built here share neither stages nor list. Only the
// execution stage receives the registry. The binder loads the modules concerned first, then
// defines the function.
py::object BuildPipeline(py::object registry, py::object policy) {
  py::list stages;
  stages.append(qo::py::Imported(qo::py::ImportName::kValidationStage)());
  stages.append(qo::py::Imported(qo::py::ImportName::kContextCreationStage)());
  stages.append(qo::py::Imported(qo::py::ImportName::kCapabilityResolutionStage)());
  // A registry of None is passed on like any other value; this function puts nothing in its place,
  // and the same holds for policy below.
  stages.append(qo::py::Imported(qo::py::ImportName::kExecutionStage)(py::arg("registry") = registry));
  stages.append(qo::py::Imported(qo::py::ImportName::kPostProcessingStage)());
  return qo::py::Imported(qo::py::ImportName::kPipelineExecutor)(py::arg("stages") = stages,
                                                                          py::arg("policy") = policy);
}

}  // namespace qo::mod::runtime::factory

namespace qo::modules {

void BindRuntimeFactory(py::module_& m) {
  namespace runtime_factory = qo::mod::runtime::factory;
  m.doc() = "build_pipeline: the standard request pipeline in one call.";
  for (const char* module : {"quarlo.runtime.pipeline", "quarlo.runtime.stages.validation",
                             "quarlo.runtime.stages.context_creation", "quarlo.runtime.stages.capability",
                             "quarlo.runtime.stages.execution", "quarlo.runtime.stages.post_processing"}) {
    // Runs while this module is being bound, so the loading is not left to the first
    // build_pipeline call.
    qo::py::LoadModule(module);
  }
  m.def("build_pipeline", &runtime_factory::BuildPipeline, py::arg("registry") = py::none(), py::arg("policy") = py::none(),
        "A new PipelineExecutor with fresh validation, context_creation, capability_resolution, execution (holding\n"
        "`registry`) and post_processing stages, in that order, under `policy` (None: the default policy).");
  // Parameter names and defaults stand here a second time, as text: a change to the py::arg list
  // above has to be repeated in it.
  qo::py::DefPositionalSignature(m, "build_pipeline", "registry=None, policy=None");
  m.attr("__all__") = py::list(py::make_tuple("build_pipeline"));
}

}  // namespace qo::modules
