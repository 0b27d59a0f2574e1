// Edge routing of the workflow engine: whether an edge fires for a node's output (its router's
// answer; the built-in success, failure and condition routers decide without a coroutine), and the
// queueing of a fired edge's target while it is below its visit limit. A run of an engine whose
// class replaced route_edge or _eligible asks those methods instead, edge by edge.
//
// Concurrency: event loop thread, GIL held.
#include "bridge/owned_items.hpp"
#include "bridge/names.hpp"
#include "quarlo/runtime/workflow/edges.hpp"
#include "quarlo/runtime/workflow/engine_parts.hpp"

namespace qo::mod::runtime::workflow::engine::internal {
namespace {

namespace edges = qo::mod::runtime::workflow::edges;

// The awaitable of router.evaluate(edge, node_output, context).
py::object Evaluate(py::handle router, py::handle edge, py::handle node_output, py::handle context) {
  static PyObject* const evaluate = qo::py::Name("evaluate");
  PyObject* args[] = {router.ptr(), edge.ptr(), node_output.ptr(), context.ptr()};
  return Steal(PyObject_VectorcallMethod(evaluate, args, 4 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// The decision for an edge whose type has no router or a built-in one, made without a coroutine;
// null when the edge's router must be awaited, its evaluate then called into `*pending`. `routing`
// (null outside a run) keeps what the run found of each router.
py::object RouteFast(py::handle self, py::handle edge, py::handle node_output, py::handle context, Routing* routing,
                     py::object* pending) {
  py::object router =
      qo::py::MappingItem(Of(self).routers, EdgeField(edge, &contracts::EdgeDefinition::edge_type, "edge_type"));
  if (!router) return OutField(node_output, &contracts::NodeOutput::success, "success");
  switch (routing != nullptr ? routing->KindOf(router) : edges::BuiltinOf(router)) {
    case edges::Builtin::kSuccess:
      return OutField(node_output, &contracts::NodeOutput::success, "success");
    case edges::Builtin::kFailure:
      return py::bool_(!Truthy(OutField(node_output, &contracts::NodeOutput::success, "success")));
    case edges::Builtin::kCondition:
      return edges::ConditionFires(edge, node_output, context);
    case edges::Builtin::kNone:
      break;
  }
  *pending = Evaluate(router, edge, node_output, context);
  return py::object();
}

// The same rule as Eligible for a target slot of the run's table (-1: no such node); `visits` is the
// run's own dict.
bool EligibleSlot(const plan::Table& table, int target, py::handle visits, const RunSlots& run) {
  if (target < 0 || run[target].queued) return false;
  const plan::Node& node = table.nodes[static_cast<size_t>(target)];
  PyObject* count = PyDict_GetItemWithError(visits.ptr(), node.name.ptr());
  if (count == nullptr && PyErr_Occurred()) throw py::error_already_set();
  py::object max_visits = NodeField(node.record, &contracts::NodeDefinition::max_visits, "max_visits");
  static PyObject* const zero = qo::py::Steal(PyLong_FromLong(0)).release().ptr();
  int lt = PyObject_RichCompareBool(count != nullptr ? count : zero, max_visits.ptr(), Py_LT);
  if (lt < 0) throw py::error_already_set();
  return lt == 1;
}

// A replaced _eligible, asked with the run's nodes_by_name, its visits and the names now queued.
bool EligibleThrough(Routing& routing, const plan::Table& table, int j, py::handle visits, const RunSlots& run) {
  const plan::Edge& edge = table.edges[static_cast<size_t>(j)];
  py::object target = EdgeField(edge.record, &contracts::EdgeDefinition::target, "target");
  py::set queued;
  for (size_t slot = 0; slot < table.nodes.size(); ++slot) {
    if (run[static_cast<int>(slot)].queued) qo::py::SetAdd(queued, table.nodes[slot].name);
  }
  PyObject* args[] = {target.ptr(), routing.NodesByName(table).ptr(), visits.ptr(), queued.ptr()};
  py::object eligible = Steal(PyObject_Vectorcall(routing.eligible().ptr(), args, 4, nullptr));
  return Truthy(eligible);
}

// Queues the target of the fired edge `j` when it is eligible. A target that is no node of the graph
// has nowhere to run, whatever a replaced _eligible answers.
void Fire(const plan::Table& table, int j, py::handle visits, RunSlots& run, Routing& routing) {
  const int target = table.edges[static_cast<size_t>(j)].target;
  const bool eligible =
      routing.eligible() ? EligibleThrough(routing, table, j, visits, run) : EligibleSlot(table, target, visits, run);
  if (eligible && target >= 0) run.Push(target);
}

}  // namespace

py::handle Routing::NodesByName(const plan::Table& table) {
  if (!nodes_by_name_) {
    py::dict nodes;
    for (const plan::Node& node : table.nodes) qo::py::SetItem(nodes, node.name, node.record);
    nodes_by_name_ = std::move(nodes);
  }
  return nodes_by_name_;
}

edges::Builtin Routing::KindOf(const py::object& router) {
  for (size_t i = 0; i < first_count_; ++i) {
    if (first_kinds_[i].first.ptr() == router.ptr()) return first_kinds_[i].second;
  }
  for (const auto& [seen, kind] : more_kinds_) {
    if (seen.ptr() == router.ptr()) return kind;
  }
  const edges::Builtin kind = edges::BuiltinOf(router);
  if (first_count_ < kInPlace) {
    first_kinds_[first_count_++] = {router, kind};
  } else {
    more_kinds_.emplace_back(router, kind);
  }
  return kind;
}

Task<py::object> RouteEdge(py::object self, py::object edge, py::object node_output, py::object context) {
  py::object pending;
  py::object decided = RouteFast(self, edge, node_output, context, nullptr, &pending);
  if (decided) co_return decided;
  py::object fires = co_await qo::py::Await(std::move(pending));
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
                          py::handle context, py::handle visits, RunSlots& ready, Routing& routing, bool* fired_any) {
  const std::vector<int>& out = table.nodes[static_cast<size_t>(slot)].out;
  for (; *at < out.size(); ++*at) {
    py::handle edge = table.edges[static_cast<size_t>(out[*at])].record;
    if (routing.route_edge()) {
      PyObject* args[] = {edge.ptr(), output.ptr(), context.ptr()};
      return Steal(PyObject_Vectorcall(routing.route_edge().ptr(), args, 3, nullptr));
    }
    py::object pending;
    py::object fires = RouteFast(self, edge, output, context, &routing, &pending);
    if (!fires) return pending;
    if (!Truthy(fires)) continue;
    *fired_any = true;
    Fire(table, out[*at], visits, ready, routing);
  }
  return py::object();
}

Task<bool> RouteAwaiting(py::object self, const plan::Table& table, int slot, size_t at, py::object pending,
                         py::object output, py::object context, py::object visits, RunSlots& ready, Routing& routing,
                         bool fired_any) {
  const std::vector<int>& out = table.nodes[static_cast<size_t>(slot)].out;
  while (pending) {
    py::object fires = co_await qo::py::Await(std::move(pending));
    if (Truthy(fires)) {
      fired_any = true;
      Fire(table, out[at], visits, ready, routing);
    }
    ++at;
    pending = RouteWhileFast(self, table, slot, &at, output, context, visits, ready, routing, &fired_any);
  }
  co_return fired_any;
}

}  // namespace qo::mod::runtime::workflow::engine::internal
