// quarlo.runtime.stages.context_creation: ContextCreationStage, which completes the run's identity.
#include "lib/telemetry/ids.hpp"
#include "quarlo/runtime/stages/base.hpp"
#include "quarlo/runtime/state.hpp"

namespace qo::mod::runtime::stages::context_creation {
namespace py = pybind11;

class ContextCreationStage final : public qo::mod::runtime::NativeStage {
 public:
  py::handle NameObject() const override {
    static py::handle name = qo::py::Name(Name());
    return name;
  }
  const char* Name() const override { return "context_creation"; }
  long long Priority() const override { return 20; }

  // Fills a missing request id (with the version-4 UUIDs of generate_request_id / generate_trace_id), trace id and pipeline id; never replaces a value that is set.
  qo::py::Task<py::object> Execute(py::object context, py::object next_stage) override {
    qo::mod::runtime::Context& c = qo::mod::runtime::ContextOf(context);
    // The request id must be settled before the pipeline id, which is built from it.
    if (qo::mod::runtime::EmptyText(c.request_id)) c.request_id = py::str(qo::telemetry::NewUuid4());
    if (qo::mod::runtime::EmptyText(c.trace_id)) c.trace_id = py::str(qo::telemetry::NewUuid4());
    // With request id "r1" and no pipeline id this gives "pipe-r1"; if the request id was made
    // just above, the new one is used. Only null and None count as missing here, whereas the two
    // ids above are tested with EmptyText. A pipeline id that is already set stays, even when the
    // request id is new.
    if (!c.pipeline_id || c.pipeline_id.is_none()) c.pipeline_id = py::str("pipe-" + qo::py::Str(c.request_id));
    // All writes to the context are done by now, so the continuation sees the completed ids. Its
    // result is passed on unchanged, and an exception from it goes through to the caller.
    auto pending = qo::mod::runtime::CallNext(std::move(next_stage), std::move(context));
    py::object result = co_await pending;
    co_return result;
  }
};

}  // namespace qo::mod::runtime::stages::context_creation

namespace qo::modules {

void BindRuntimeStagesContextCreation(py::module_& m) {
  namespace stages_context_creation = qo::mod::runtime::stages::context_creation;
  m.doc() = "ContextCreationStage: fills in the run's missing request, trace and pipeline ids.";
  // The module object is not used here; the import only makes sure that module is loaded along
  // with this one.
  qo::py::ImportModule("quarlo.observability.utils.id_generators");
  auto cls = qo::mod::runtime::BindNativeStage<stages_context_creation::ContextCreationStage>(
      m, "ContextCreationStage",
      "The second built-in stage (\"context_creation\", priority 20): gives an empty request id or trace id\n"
      "a new one and a missing pipeline id the value \"pipe-\" + request id; then gives what `next_stage` gives.");
  cls.def(py::init([]() { return stages_context_creation::ContextCreationStage(); }));
  qo::py::DefPositionalSignature(cls, "__init__", "self");
  m.attr("__all__") = py::list(py::make_tuple("ContextCreationStage"));
}

}  // namespace qo::modules
