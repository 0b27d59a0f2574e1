// quarlo.runtime.workflow.nodes.prompt: PromptNode, the executor of "prompt" nodes. It fills the
// node's "template" with CPython's own str.format over the run's scope (input with variables laid
// over) and returns the text as "prompt"; with a prompt runtime it hands the text as the user input
// (and the resolved "system" as the system prompt) to the runtime and returns its final prompt.
//
// Templates come with the definition, which may come from outside data: a field may select keys
// and indexes and public attributes of the scope's values, but no attribute whose name begins with
// an underscore (those lead to a value's class, its functions and their globals), which the node
// refuses as a malformed template before anything is rendered.
//
// Concurrency: event loop thread, GIL held; one executor serves every prompt node.
#include <string>
#include <utility>

#include "bridge/bridge.hpp"
#include "bridge/copies.hpp"
#include "bridge/names.hpp"
#include "bridge/typed_state.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"
#include "quarlo/runtime/workflow/nodes/common.hpp"

namespace qo::mod::runtime::workflow::nodes::prompt {
namespace py = pybind11;

namespace {

namespace contracts = qo::mod::runtime::workflow::contracts;
namespace common = qo::mod::runtime::workflow::nodes::common;
using qo::py::Steal;
using common::Has;
using common::GetOr;
using qo::py::Task;

struct PromptState {
  py::object prompts;
};

// What the prompt runtime reads: the system prompt and the user's input.
struct PromptInputs {
  py::object system_prompt, user_input;
};

// The first attribute selector of the template (nested specs included) whose name begins with an
// underscore, or null. Malformed templates raise ValueError here, as rendering would.
py::object PrivateAttribute(py::handle template_text, int depth = 0) {
  py::handle parse = qo::py::Imported(qo::py::ImportName::kPrivateStringFormatterParser);
  py::handle split = qo::py::Imported(qo::py::ImportName::kPrivateStringFormatterFieldNameSplit);
  for (py::handle part : parse(template_text)) {
    py::handle field = PyTuple_GET_ITEM(part.ptr(), 1);
    if (field.is_none()) continue;
    py::tuple pieces = split(field);
    for (py::handle selector : pieces[1]) {
      py::handle is_attr = PyTuple_GET_ITEM(selector.ptr(), 0);
      py::handle name = PyTuple_GET_ITEM(selector.ptr(), 1);
      if (is_attr.ptr() == Py_True && PyUnicode_Check(name.ptr()) && PyUnicode_GET_LENGTH(name.ptr()) > 0 &&
          PyUnicode_READ_CHAR(name.ptr(), 0) == '_') {
        return py::reinterpret_borrow<py::object>(name);
      }
    }
    py::handle spec = PyTuple_GET_ITEM(part.ptr(), 2);
    if (depth == 0 && PyUnicode_Check(spec.ptr()) && PyUnicode_GET_LENGTH(spec.ptr()) > 0) {
      py::object nested = PrivateAttribute(spec, depth + 1);
      if (nested) return nested;
    }
  }
  return py::object();
}

Task<py::object> Execute(py::object self, py::object node, py::object context) {
  py::object prompts = qo::py::State<PromptState>(self).prompts;
  py::object config = qo::py::Attr(node, "config");
  if (!Has(config, "template")) co_return common::Fail(node, std::string("missing 'template' in config"));
  py::object template_text = config[py::str("template")];
  py::object rendered;
  try {
    if (PyUnicode_Check(template_text.ptr())) {
      if (py::object name = PrivateAttribute(template_text)) {
        co_return common::Fail(node, "malformed template: attribute " + qo::py::Repr(name) +
                                         " is not allowed (names beginning with '_' are private)");
      }
    }
    rendered = qo::py::Attr(template_text, "format_map")(common::Scope(context));
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_KeyError)) {
      py::object text = Steal(PyObject_Str(e.value().ptr()));
      co_return common::Fail(node, "template references unknown key: " + qo::py::Utf8(text));
    }
    if (e.matches(PyExc_IndexError) || (e.matches(PyExc_ValueError) && !e.matches(PyExc_UnicodeError))) {
      py::object text = Steal(PyObject_Str(e.value().ptr()));
      co_return common::Fail(node, "malformed template: " + qo::py::Utf8(text));
    }
    throw;
  }
  py::dict output;
  if (prompts.is_none()) {
    output["prompt"] = rendered;
    co_return common::Output(node, true, std::move(output), py::none());
  }
  common::Resolved resolved_system = common::ResolveOrFail(node, GetOr(config, "system", py::none()), context);
  if (resolved_system.failure) co_return resolved_system.failure;
  py::object system = std::move(resolved_system.value);
  py::object running = qo::py::Attr(prompts, "execute")(qo::py::NewInstance(PromptInputs{system, rendered}));
  py::object bundle = co_await qo::py::Await(std::move(running));
  output["prompt"] = qo::py::Attr(bundle, "final_prompt");
  co_return common::Output(node, true, std::move(output), py::none());
}

bool Validate(py::handle, py::handle node) {
  py::object value = GetOr(qo::py::Attr(node, "config"), "template", py::none());
  return !value.is_none() && qo::py::Truthy(value);
}

}  // namespace
}  // namespace qo::mod::runtime::workflow::nodes::prompt

namespace qo::modules {

void BindRuntimeWorkflowNodesPrompt(py::module_& m) {
  namespace pr = qo::mod::runtime::workflow::nodes::prompt;
  m.doc() = "The prompt node: a template filled from the run's scope, optionally finished by the prompt runtime.";
  qo::py::Record<pr::PromptInputs>(m, "_PromptInputs", "What a prompt node hands the prompt runtime.")
      .field("system_prompt", &pr::PromptInputs::system_prompt)
      .field("user_input", &pr::PromptInputs::user_input);
  py::object base = qo::mod::runtime::workflow::nodes::common::NodeInterface();
  py::object cls = qo::py::MakeStateClass<pr::PromptState, &pr::PromptState::prompts>(
      m, "PromptNode",
      "Runs \"prompt\" nodes: config[\"template\"] filled with str.format over the run's scope (input, then "
      "variables); with a prompt runtime, the filled text and the resolved config[\"system\"] are finished by it. "
      "Output {\"prompt\": text}.",
      py::make_tuple(base));
  qo::py::DefMethod(
      cls, "__init__", [](py::object self, py::object prompts) { qo::py::InitState(self, pr::PromptState{prompts}); },
      py::arg("prompts") = py::none());
  qo::py::DefStateProperty(cls, "_prompts", &pr::PromptState::prompts, "The prompt runtime, or None.");
  qo::py::DefAsync(cls, "execute", &pr::Execute, "self, node, context",
                   "Fills the template and returns {\"prompt\": text}; unknown keys and malformed templates give a "
                   "failed output.");
  qo::py::DefCopies(m, cls, {{"prompts", "_prompts"}});
  qo::mod::runtime::workflow::nodes::common::FinishNodeClass(
      m, cls, "PromptNode", "prompt", &pr::Validate,
      "True when config[\"template\"] is present and not empty.");
}

}  // namespace qo::modules
