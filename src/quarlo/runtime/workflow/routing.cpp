// Edge routing of the workflow engine: whether an edge fires for a node's output (its router's
// answer; the default success and failure routers and the built-in condition router decide without
// a coroutine), and the queueing of a fired edge's target while it is below its visit limit.
//
// Concurrency: event loop thread, GIL held.
#include "bridge/names.hpp"
#include "quarlo/runtime/workflow/edges.hpp"
#include "quarlo/runtime/workflow/engine_parts.hpp"

namespace qo::mod::runtime::workflow::engine::internal {
namespace {

namespace edges = qo::mod::runtime::workflow::edges;

// The decision for an edge whose type has no router or one of the default success and failure
// routers, made without a coroutine; null when the edge's router must be awaited.
py::object RouteFast(py::handle self, py::handle edge, py::handle node_output, py::handle context,
                     py::object* router_out) {
  py::object router =
      qo::py::MappingItem(Of(self).routers, EdgeField(edge, &contracts::EdgeDefinition::edge_type, "edge_type"));
  if (!router) return OutField(node_output, &contracts::NodeOutput::success, "success");
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(router.ptr()));
  if (type == qo::py::Imported(qo::py::ImportName::kWorkflowSuccessEdge).ptr())
    return OutField(node_output, &contracts::NodeOutput::success, "success");
  if (type == qo::py::Imported(qo::py::ImportName::kWorkflowFailureEdge).ptr())
    return py::bool_(!Truthy(OutField(node_output, &contracts::NodeOutput::success, "success")));
  // The built-in condition router decides at once too: asked directly, without its coroutine.
  if (edges::IsBuiltinCondition(router)) return edges::ConditionFires(edge, node_output, context);
  *router_out = std::move(router);
  return py::object();
}

// router.evaluate(edge, node_output, context), to await.
qo::py::PyAwaiter Evaluate(py::handle router, py::handle edge, py::handle node_output, py::handle context) {
  static PyObject* const evaluate = qo::py::Name("evaluate");
  PyObject* args[] = {router.ptr(), edge.ptr(), node_output.ptr(), context.ptr()};
  return qo::py::PyAwaiter(
      Steal(PyObject_VectorcallMethod(evaluate, args, 4 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr)));
}

// The same rule as Eligible for a target slot of the run's table (-1: no such node); `visits` is the
// run's own dict.
bool EligibleSlot(const plan::Table& table, int target, py::handle visits, const RunSlots& run) {
  if (target < 0 || run[target].queued) return false;
  const plan::Node& node = table.nodes[static_cast<size_t>(target)];
  PyObject* count = PyDict_GetItemWithError(visits.ptr(), node.name.ptr());
  if (count == nullptr && PyErr_Occurred()) throw py::error_already_set();
  py::object max_visits = NodeField(node.record, &contracts::NodeDefinition::max_visits, "max_visits");
  static PyObject* const zero = PyLong_FromLong(0);
  int lt = PyObject_RichCompareBool(count != nullptr ? count : zero, max_visits.ptr(), Py_LT);
  if (lt < 0) throw py::error_already_set();
  return lt == 1;
}

// Queues the target of the fired edge `j` when it is eligible.
void Fire(const plan::Table& table, int j, py::handle visits, RunSlots& run) {
  const int target = table.edges[static_cast<size_t>(j)].target;
  if (EligibleSlot(table, target, visits, run)) run.Push(target);
}

}  // namespace

Task<py::object> RouteEdge(py::object self, py::object edge, py::object node_output, py::object context) {
  py::object router;
  py::object decided = RouteFast(self, edge, node_output, context, &router);
  if (decided) co_return decided;
  py::object fires = co_await Evaluate(router, edge, node_output, context);
  co_return fires;
}

bool Eligible(py::handle target, py::handle nodes_by_name, py::handle visits, py::handle queued) {
  py::object node = qo::py::MappingItem(nodes_by_name, target);
  if (!node) return false;
  if (qo::py::Contains(queued, target)) return false;
  py::object count = qo::py::MappingItem(visits, target);
  if (!count) count = py::int_(0);
  py::object max_visits = NodeField(node, &contracts::NodeDefinition::max_visits, "max_visits");
  int lt = PyObject_RichCompareBool(count.ptr(), max_visits.ptr(), Py_LT);
  if (lt < 0) throw py::error_already_set();
  return lt == 1;
}

py::object RouteWhileFast(py::handle self, const plan::Table& table, int slot, size_t* at, py::handle output,
                          py::handle context, py::handle visits, RunSlots& ready, bool* fired_any) {
  const std::vector<int>& out = table.nodes[static_cast<size_t>(slot)].out;
  for (; *at < out.size(); ++*at) {
    py::handle edge = table.edges[static_cast<size_t>(out[*at])].record;
    py::object router;
    py::object fires = RouteFast(self, edge, output, context, &router);
    if (!fires) return router;
    if (!Truthy(fires)) continue;
    *fired_any = true;
    Fire(table, out[*at], visits, ready);
  }
  return py::object();
}

Task<bool> RouteAwaiting(py::object self, const plan::Table& table, int slot, size_t at, py::object router,
                         py::object output, py::object context, py::object visits, RunSlots& ready, bool fired_any) {
  const std::vector<int>& out = table.nodes[static_cast<size_t>(slot)].out;
  while (router) {
    py::object edge = Borrow(table.edges[static_cast<size_t>(out[at])].record.ptr());
    py::object fires = co_await Evaluate(router, edge, output, context);
    if (Truthy(fires)) {
      fired_any = true;
      Fire(table, out[at], visits, ready);
    }
    ++at;
    router = RouteWhileFast(self, table, slot, &at, output, context, visits, ready, &fired_any);
  }
  co_return fired_any;
}

}  // namespace qo::mod::runtime::workflow::engine::internal
