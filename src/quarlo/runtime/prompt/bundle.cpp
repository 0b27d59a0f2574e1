// quarlo.runtime.prompt.bundle: BundleBuilder, which packages the raw prompt and the stages'
// reports into a PromptBundle.
#include "quarlo/runtime/prompt/stages.hpp"
#include "quarlo/runtime/prompt/text_forms.hpp"
#include "quarlo/runtime/prompt/types.hpp"

namespace qo::mod::runtime::prompt::bundle {
namespace {
// Packages a raw prompt, its source map and the names the stages applied into a PromptBundle. The
// work is done in the free function Build; the Python class carries no state, and its build method
// only forwards to it. The text, messages, segment count and token total are read from the raw
// prompt, the component names from the source map's keys, and the remaining fields get fixed
// defaults.
struct BundleBuilder {};
}  // namespace
}  // namespace qo::mod::runtime::prompt::bundle

namespace qo::mod::runtime::prompt::stages {

// The unnamed third parameter is the context, which has no influence on the result.
py::object Build(py::handle raw, py::handle source_map, py::handle, py::handle transformers_applied,
                 py::handle optimizations_applied) {
  namespace text_forms = qo::mod::runtime::prompt::text_forms;
  namespace prompt_types = qo::mod::runtime::prompt::types;
  // Each attribute name is made on the first call and kept for later ones; as raw pointers, they
  // are not released at exit.
  static PyObject* content = qo::py::Name("content");
  static PyObject* messages = qo::py::Name("messages");
  static PyObject* segment_count = qo::py::Name("segment_count");
  static PyObject* token_estimate = qo::py::Name("token_estimate");
  // PyDict_Next reports no entries for an object that is not a dict, so without this check a wrong
  // argument would pass as a prompt without components.
  if (!PyDict_Check(source_map.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "source_map must be a dict, not " + qo::py::TypeName(source_map));
  }
  py::list used;
  PyObject *key, *value;
  // The position must start at 0 for PyDict_Next. Keys come in insertion order, so {"a": x, "b":
  // y} gives ["a", "b"]; they are borrowed, and append takes its own reference.
  Py_ssize_t pos = 0;
  while (PyDict_Next(source_map.ptr(), &pos, &key, &value)) used.append(py::handle(key));
  // One int object serves all the counters, which works because Python ints are immutable.
  py::object zero = py::int_(0);
  prompt_types::TokenEstimation estimation;
  // Only the total carries a real figure. With an estimate of 120 the total is 120 while the
  // per-section counts stay 0, so they are no breakdown of it.
  estimation.total_tokens = qo::py::Attr(raw, token_estimate);
  estimation.system_tokens = estimation.developer_tokens = estimation.memory_tokens = estimation.knowledge_tokens =
      estimation.tool_tokens = estimation.conversation_tokens = estimation.user_tokens =
          estimation.output_instruction_tokens = zero;
  prompt_types::ContextSummary summary;
  summary.memory_items_count = summary.knowledge_chunks_count = summary.tools_available =
      summary.conversation_messages = summary.safety_rules_count = zero;
  summary.output_format = py::none();
  summary.memory_tokens_used = summary.knowledge_tokens_used = summary.tool_tokens_used =
      summary.conversation_tokens_used = zero;
  prompt_types::PromptBundle b;
  b.final_prompt = qo::py::Attr(raw, content);
  b.messages = qo::py::Attr(raw, messages);
  b.component_count = qo::py::Attr(raw, segment_count);
  b.components_used = used;
  // The struct is moved from here, so its fields have to be filled before this line.
  b.token_estimation = qo::py::NewInstance(std::move(estimation));
  b.composition_time_ms = py::float_(0.0);
  // The bundle refers to the caller's own list, as it does for the optimizations and the source
  // map, so later changes to them show through. components_used is a separate list and stays as
  // built.
  b.transformers_applied = py::reinterpret_borrow<py::object>(transformers_applied);
  b.optimizations_applied = py::reinterpret_borrow<py::object>(optimizations_applied);
  // A constant: no validation runs in this function.
  b.validation_passed = py::bool_(true);
  b.validation_warnings = py::list();
  b.source_mapping = py::reinterpret_borrow<py::object>(source_map);
  b.context_summary = qo::py::NewInstance(std::move(summary));
  b.optimization_impact = py::none();
  b.extensions = py::dict();
  return qo::py::NewInstance(std::move(b));
}

}  // namespace qo::mod::runtime::prompt::stages

namespace qo::modules {

void BindRuntimePromptBundle(py::module_& m) {
  namespace pb = qo::mod::runtime::prompt::bundle;
  namespace text_forms = qo::mod::runtime::prompt::text_forms;
  m.doc() = "The prompt bundle builder.";
  // Build creates instances of that module's types, so it is loaded before a builder can be used.
  qo::py::ImportModule("quarlo.runtime.prompt.types");
  py::class_<pb::BundleBuilder> cls(m, "BundleBuilder", "Packages a raw prompt and the stages' reports into a PromptBundle.");
  cls.def(py::init([] { return pb::BundleBuilder(); }));
  py::setattr(cls, "__signature__", qo::py::ClassSignature(""));
  qo::py::DefFunction(
      cls, "build",
      [](py::handle, py::handle raw, py::handle source_map, py::handle context, py::handle transformers,
         py::handle optimizations) {
        return qo::mod::runtime::prompt::stages::Build(raw, source_map, context, transformers, optimizations);
      },
      "self, raw: RawPrompt, source_map: SourceMap, context: Any, transformers_applied: list[str], "
      "optimizations_applied: list[str]",
      "A new PromptBundle of the raw prompt, the source map's component names and the names applied.");
  m.attr("__all__") = py::list(py::make_tuple("BundleBuilder"));
}

}  // namespace qo::modules
