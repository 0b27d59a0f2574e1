// quarlo.organization.interfaces.delegation: the DelegationEngine interface, the structural
// DelegationStrategy contract and the DelegationExecutor type name.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::modules {

// Defines what a delegation engine offers and what it expects of the strategies it runs. The
// engine is an abstract class to derive from, with four asynchronous methods: one takes a request,
// the others follow up by delegation id. The strategy is a structural contract, met by having the
// right members without deriving from it. The executor is only a type alias for annotations.
void BindOrganizationInterfacesDelegation(py::module_& m) {
  m.doc() = "The DelegationEngine interface of the organization.";
  py::object cls = qo::py::MakeAbstractClass(m, "DelegationEngine", "Carries out delegation requests and follows them up.");
  qo::py::AbstractAsyncMethod(cls, "delegate", "self, request", "Carries out one delegation and gives its DelegationResult.");
  qo::py::AbstractAsyncMethod(cls, "escalate", "self, delegation_id, reason", "Marks the delegation escalated and gives its result.");
  qo::py::AbstractAsyncMethod(cls, "retry", "self, delegation_id", "Runs the delegation again and gives the new result.");
  qo::py::AbstractAsyncMethod(cls, "cancel", "self, delegation_id", "Stops the delegation if it is still running.");
  qo::py::FinishAbstractClass(cls);

  // DelegationStrategy: a runtime-checkable structural contract (a text `name` property and an
  // asynchronous `execute`); DelegationExecutor: the runner an engine lends to a strategy.
  qo::py::MakeProtocol(m, "DelegationStrategy",
                       "A plan by which an engine carries out one delegation: a name and an asynchronous execute "
                       "that reaches agents only through its executor and gives one DelegationResult.",
                       {{"name", nullptr, false, "The strategy's name: the engine's key for it, as a request's \"strategy\" names it."},
                        {"execute", "self, request, executor", true,
                         "Carries out the DelegationRequest, reaching agents only through `executor`; gives one "
                         "DelegationResult."}});
  py::handle callable = qo::py::Imported(qo::py::ImportName::kCollectionsAbcCallable);
  py::handle awaitable = qo::py::Imported(qo::py::ImportName::kCollectionsAbcAwaitable);
  // Both records are named by text, as forward references, so the module with their classes does
  // not have to be imported here.
  py::object result = awaitable[py::str("DelegationResult")];
  py::list params;
  params.append(py::str("DelegationRequest"));
  // The alias reads Callable[["DelegationRequest"], Awaitable["DelegationResult"]]. The parameters
  // go in as a list because Callable's subscript expects an argument list followed by the result
  // type.
  m.attr("DelegationExecutor") = callable[py::make_tuple(params, result)];
}

}  // namespace qo::modules
