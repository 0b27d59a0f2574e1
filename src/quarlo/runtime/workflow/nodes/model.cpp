// quarlo.runtime.workflow.nodes.model: ModelNode, the executor of "model" nodes. It resolves the
// node's "prompt" against the run and sends it as one user message: through the model runtime
// (which selects the model and accounts the call) when one was given, else straight to the LLM
// provider's `conversation`. "temperature" and "max_tokens" are passed on when configured.
//
// Concurrency: event loop thread, GIL held; one executor serves every model node.
#include <string>
#include <utility>

#include "bridge/bridge.hpp"
#include "bridge/copies.hpp"
#include "bridge/names.hpp"
#include "bridge/typed_state.hpp"
#include "lib/telemetry/ids.hpp"
#include "quarlo/core/types.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"
#include "quarlo/runtime/workflow/nodes/common.hpp"

namespace qo::mod::runtime::workflow::nodes::model {
namespace py = pybind11;

namespace {

namespace contracts = qo::mod::runtime::workflow::contracts;
namespace common = qo::mod::runtime::workflow::nodes::common;
using qo::py::Steal;
using common::Has;
using qo::py::Task;

// The provider is needed on both paths; models decides which path Execute takes.
struct ModelState {
  py::object provider, models;
};

// The model contracts this node builds, taken from their modules when the node module loads.
struct Classes {
  PyObject *request, *message, *role_user, *capability_chat;
};
Classes g_cls{};

// For successful outputs only, hence the fixed true and None; failures in this node go through
// common::Fail.
py::object Output(py::handle node, py::dict output) { return common::Output(node, true, std::move(output), py::none()); }

// Checks and option gathering are shared, then the function splits: the model runtime branch
// returns on its own, and the code after it serves only the direct provider call. Exceptions
// raised by either awaited call are not caught here.
Task<py::object> Execute(py::object self, py::object node, py::object context) {
  const ModelState& st = qo::py::State<ModelState>(self);
  // Local references keep both objects alive while the coroutine is suspended.
  py::object provider = st.provider, models = st.models;
  // Required even when a model runtime is present, because the runtime is handed this provider as
  // an argument.
  if (provider.is_none()) co_return common::Fail(node, std::string("no LLM provider configured"));
  py::object config = qo::py::Attr(node, "config");
  if (!Has(config, "prompt")) co_return common::Fail(node, std::string("missing 'prompt' in config"));
  // The resolved value is used as it is, without conversion to str, and becomes the content of the
  // message on either path.
  common::Resolved resolved_prompt = common::ResolveOrFail(node, config[py::str("prompt")], context);
  if (resolved_prompt.failure) co_return resolved_prompt.failure;
  py::object prompt = std::move(resolved_prompt.value);
  py::dict options;
  // An absent key is left out rather than sent as None, so the receiver's own default applies. A
  // configuration with only "temperature" 0.2 gives {"temperature": 0.2}.
  for (const char* key : {"temperature", "max_tokens"}) {
    if (Has(config, key)) options[key] = config[py::str(key)];
  }
  if (!models.is_none()) {
    py::object message = py::reinterpret_borrow<py::object>(g_cls.message)(
        py::arg("role") = py::handle(g_cls.role_user), py::arg("content") = prompt);
    py::list messages;
    messages.append(message);
    // This is the same dict as options under another name, not a copy. Adding keys to it does no
    // harm because this branch returns before the provider call reads options.
    py::dict fields = options;
    // A new id for each execution, so running the same node twice gives two distinct requests.
    fields["request_id"] = qo::py::FromUtf8(qo::telemetry::NewUuid4());
    fields["capability"] = py::handle(g_cls.capability_chat);
    fields["messages"] = messages;
    // The dict is spread into keyword arguments, so "temperature" and "max_tokens" reach the
    // request class under just those names.
    py::object request = py::reinterpret_borrow<py::object>(g_cls.request)(**fields);
    py::object running = qo::py::Attr(models, "execute")(request, py::arg("provider") = provider);
    py::object response = co_await qo::py::Await(std::move(running));
    py::dict output;
    // The response names the model that was used, which the direct path cannot report; a later
    // node can count on "model" only when a runtime was configured.
    output["text"] = qo::py::Attr(response, "text");
    output["model"] = qo::py::Attr(response, "model");
    co_return Output(node, output);
  }
  // The direct path builds the core Message struct and wraps it with NewInstance, whereas the
  // runtime path calls the Python message class held in g_cls.
  qo::mod::core::Message message;
  message.role = py::str("user");
  message.content = prompt;
  message.metadata = py::dict();
  py::list messages;
  messages.append(qo::py::NewInstance(std::move(message)));
  // With no options configured the dict is empty and the provider is called with the messages
  // alone.
  py::object running = qo::py::Attr(provider, "conversation")(messages, **options);
  py::object text = co_await qo::py::Await(std::move(running));
  py::dict output;
  // The awaited value itself is the text; unlike the runtime's response it is not unpacked.
  output["text"] = text;
  co_return Output(node, output);
}

// Goes through the configuration's get, so a missing key yields None instead of raising. A
// missing, None or empty prompt gives false; a reference that cannot be resolved shows up only in
// Execute.
bool Validate(py::handle, py::handle node) {
  py::object value = qo::py::Attr(qo::py::Attr(node, "config"), "get")("prompt");
  return !value.is_none() && qo::py::Truthy(value);
}

}  // namespace
}  // namespace qo::mod::runtime::workflow::nodes::model

namespace qo::modules {

void BindRuntimeWorkflowNodesModel(py::module_& m) {
  namespace md = qo::mod::runtime::workflow::nodes::model;
  m.doc() = "The model node: one prompt to a language model, through the model runtime or the LLM provider.";
  // Runs at binding time, so the core types are loaded before an Execute call can build a core
  // Message.
  qo::py::ImportModule("quarlo.core.types");
  md::g_cls.request = qo::py::Imported(qo::py::ImportName::kModelRequest).inc_ref().ptr();
  md::g_cls.message = qo::py::Imported(qo::py::ImportName::kChatMessage).inc_ref().ptr();
  md::g_cls.role_user =
      qo::py::Imported(qo::py::ImportName::kMessageRoleUSER)
          .ptr();
  md::g_cls.capability_chat =
      qo::py::Imported(qo::py::ImportName::kModelCapabilityCHAT)
          .ptr();
  py::object base = qo::mod::runtime::workflow::nodes::common::NodeInterface();
  py::object cls = qo::py::MakeStateClass<md::ModelState, &md::ModelState::provider, &md::ModelState::models>(
      m, "ModelNode",
      "Runs \"model\" nodes: config[\"prompt\"] resolved against the run and sent as one user message, through the "
      "model runtime when given (output {\"text\", \"model\"}) or to the provider's conversation (output "
      "{\"text\"}); config[\"temperature\"] and config[\"max_tokens\"] pass on when present.",
      py::make_tuple(base));
  // Both arguments are optional, so a node can be built without a provider; the lack is reported
  // as a failed output when it executes.
  qo::py::DefMethod(
      cls, "__init__",
      [](py::object self, py::object provider, py::object models) {
        qo::py::InitState(self, md::ModelState{provider, models});
      },
      py::arg("provider") = py::none(), py::arg("models") = py::none());
  qo::py::DefStateProperty(cls, "_provider", &md::ModelState::provider, "The LLM provider, or None.");
  qo::py::DefStateProperty(cls, "_models", &md::ModelState::models, "The model runtime, or None.");
  qo::py::DefAsync(cls, "execute", &md::Execute, "self, node, context",
                   "Sends the prompt and returns the reply text; fails without a provider, a prompt or a "
                   "resolvable reference.");
  qo::py::DefCopies(m, cls, {{"provider", "_provider"}, {"models", "_models"}});
  qo::mod::runtime::workflow::nodes::common::FinishNodeClass(
      m, cls, "ModelNode", "model", &md::Validate,
      "True when config[\"prompt\"] is present and not empty.");
}

}  // namespace qo::modules
