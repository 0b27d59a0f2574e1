// The seven collaboration strategies as C++, and `done`, the one builder of their results. Each
// strategy's module binds its class from here.
//
// Every strategy is stateless: one instance serves any number of concurrent runs. Participant calls
// of one step are started together and awaited as asyncio.gather (without return_exceptions) would
// await them: results in start order, the first failure propagates while the other calls of the
// step run on and are dropped, and cancelling the run cancels the calls still running. A call that
// is a coroutine takes its first step at once, in a context of its own; only calls that wait become
// tasks, so calls that answer at once cost no task and no loop pass each.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::swarm::collaboration::strategies {
namespace py = pybind11;

enum class CollabKind { kPeerToPeer, kHubAndSpoke, kHierarchical, kFederated, kMarketplace, kBlackboard, kSwarm };

// The text form of a request's strategy: a CollaborationStrategyType member's value, a string
// unchanged (as an exact str).
py::str StrategyText(py::handle strategy);

// A new CollaborationResult for `request` and `output` with `status` ("completed" when none) and
// the metadata {"strategy": the request's strategy as text}.
py::object Done(py::handle request, py::handle output, py::handle status);

// The federated strategy's partition map: participant id -> task input.
py::dict Partition(py::handle request);

// The participant executor the engine hands one run's strategy: the engine's executor with the run
// id and the caller's tenant added to a copy of every task input. Bound by the engine's module;
// strategies call it directly when they are handed one.
struct ScopedExecutor {
  py::object executor, run_id, tenant;
};

// One participant call through `scoped`: a copy of `task_input` with "_swarm_run_id" and
// "_swarm_tenant" set, handed to the engine's executor, whose awaitable is returned as it is.
// Raises TypeError when the executor's answer cannot be awaited.
py::object CallScoped(const ScopedExecutor& scoped, py::handle participant, py::handle task_input);

// Binds the strategy class of `kind` into `m` as `class_name`.
void BindCollaborationStrategy(py::module_& m, CollabKind kind, const char* class_name);

}  // namespace qo::mod::swarm::collaboration::strategies
