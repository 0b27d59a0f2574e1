// quarlo.runtime.stages.post_processing: PostProcessingStage, which completes the run's final result.
#include "quarlo/runtime/stages/base.hpp"
#include "quarlo/runtime/state.hpp"

namespace qo::mod::runtime::stages::post_processing {
namespace py = pybind11;

class PostProcessingStage final : public qo::mod::runtime::NativeStage {
 public:
  py::handle NameObject() const override {
    static py::handle name = qo::py::Name(Name());
    return name;
  }
  const char* Name() const override { return "post_processing"; }
  long long Priority() const override { return 80; }

  // Puts the execution output into the result's data when it has none and stamps the ids and the
  // capability type into its metadata.
  qo::py::Task<py::object> Execute(py::object context, py::object next_stage) override {
    // The continuation runs first because this stage works on its result. The pipeline's own
    // continuation gives a CONTINUE result without data, which is then filled below.
    auto pending = qo::mod::runtime::CallNext(std::move(next_stage), context);
    py::object result = co_await pending;
    // The context is read only after the await, so changes made to it by the continuation are
    // seen.
    qo::mod::runtime::Context& c = qo::mod::runtime::ContextOf(context);
    // A null `r` means the continuation gave some other object. Each step below therefore has two
    // roads: the fields of a StageResult, or Python attributes of the same names.
    qo::mod::runtime::StageResult* r = qo::mod::runtime::ResultOrNull(result);
    py::object data = r != nullptr ? r->data : py::object(result.attr("data"));
    // Only null and None count as no data. A result such as 0 or an empty list is kept and not
    // replaced by the execution output.
    if (!data || data.is_none()) {
      py::object output = py::none();
      // `get` gives None when no output was stored, so the data then simply stays None.
      if (c.extensions && !c.extensions.is_none()) output = c.extensions.attr("get")("execution_result");
      if (r != nullptr) {
        r->data = output;
      } else {
        result.attr("data") = output;
      }
    }
    py::object metadata = r != nullptr ? r->metadata : py::object(result.attr("metadata"));
    if (!metadata || metadata.is_none()) {
      // The new dict must be stored back on the result, or the entries written below would be lost
      // with the local variable.
      metadata = py::dict();
      if (r != nullptr) {
        r->metadata = metadata;
      } else {
        result.attr("metadata") = metadata;
      }
    }
    // Existing metadata is kept apart from these three keys, which are overwritten. The result is
    // changed in place and its status is left alone.
    metadata[py::str("request_id")] = c.request_id;
    metadata[py::str("trace_id")] = c.trace_id;
    metadata[py::str("capability_type")] = c.capability_type ? c.capability_type : py::none();
    co_return result;
  }
};

}  // namespace qo::mod::runtime::stages::post_processing

namespace qo::modules {

void BindRuntimeStagesPostProcessing(py::module_& m) {
  namespace stages_post_processing = qo::mod::runtime::stages::post_processing;
  m.doc() = "PostProcessingStage: turns the execution output into the run's final result.";
  auto cls = qo::mod::runtime::BindNativeStage<stages_post_processing::PostProcessingStage>(
      m, "PostProcessingStage",
      "The last built-in stage (\"post_processing\", priority 80): awaits `next_stage` first, then gives\n"
      "that result the context's \"execution_result\" as data when it has none and writes request_id,\n"
      "trace_id and capability_type into its metadata.");
  cls.def(py::init([]() { return stages_post_processing::PostProcessingStage(); }));
  qo::py::DefPositionalSignature(cls, "__init__", "self");
  m.attr("__all__") = py::list(py::make_tuple("PostProcessingStage"));
}

}  // namespace qo::modules
