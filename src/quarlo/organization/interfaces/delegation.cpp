// quarlo.organization.interfaces.delegation: the DelegationEngine interface, the structural
// DelegationStrategy contract and the DelegationExecutor type name.
#include "bridge/abc.hpp"
#include <pybind11/eval.h>

#include "bridge/bridge.hpp"

namespace qo::modules {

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
  py::dict scope;
  scope["__builtins__"] = py::module_::import("builtins");
  scope["__name__"] = m.attr("__name__");
  py::exec(R"PY(
import typing as _typing
from collections.abc import Awaitable as _Awaitable, Callable as _Callable

DelegationExecutor = _Callable[["DelegationRequest"], _Awaitable["DelegationResult"]]

@_typing.runtime_checkable
class DelegationStrategy(_typing.Protocol):
    "A plan by which an engine carries out one delegation: a name and an asynchronous execute."

    @property
    def name(self) -> str: ...

    async def execute(self, request, executor):
        "Carries out the request, reaching agents only through executor; gives one DelegationResult."
)PY",
           scope);
  m.attr("DelegationStrategy") = scope["DelegationStrategy"];
  m.attr("DelegationExecutor") = scope["DelegationExecutor"];
}

}  // namespace qo::modules
