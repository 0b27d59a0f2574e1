// The node table of a workflow definition, for the engine's run loop: one slot per distinct node
// name (the node declared last under a name wins), the slot of every declared node in declaration
// order, the edges in declaration order with the slot of each edge's target, the edges leaving each
// slot, and which slots some edge from another node leads to. A run walks slots and edge indexes
// instead of building name maps and looking names up at every step.
//
// A table is built once per definition and kept on the definition record (its hidden cache) while
// the record's node and edge lists are the same list objects holding the same records, and those
// records keep the same name, source and target objects. Anything else (a list changed in place, a
// node or edge replaced or renamed, a stand-in definition) builds a table again. The table holds
// every object it compared, so a match by identity is never a freed object's address reused. The
// fields a run reads live (node types, visit limits, time-outs, configs, edge types, conditions)
// are not in the table: a change to them needs no rebuild.
//
// Concurrency: event loop thread, GIL held. A table never changes once built; a run keeps the one
// it started with, so a definition changed while a run goes on changes only later runs.
#pragma once

#include <memory>
#include <vector>

#include "bridge/bridge.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"

namespace qo::mod::runtime::workflow::plan {
namespace py = pybind11;

struct Node {
  py::handle record;       // the NodeDefinition (borrowed from Table::node_items)
  py::handle name;         // its name (borrowed from Table::names)
  std::vector<int> out;    // the edges whose source is this node, in declaration order
  bool has_incoming = false;  // an edge from another node leads here
};

struct Edge {
  py::handle record;  // the EdgeDefinition (borrowed from Table::edge_items)
  int target = -1;    // slot of the edge's target; -1 when no node has that name
};

class Table final : public contracts::DefinitionCache {
 public:
  std::vector<Node> nodes;      // by slot
  std::vector<int> declared;    // the slot of each declared node, in declaration order
  std::vector<Edge> edges;      // in declaration order
  std::vector<py::object> node_items, names;                // the declared nodes and their names
  std::vector<py::object> edge_items, sources, targets;     // the declared edges and their ends

  // The slot of the node called `name`, or -1. Errors of hashing the name propagate.
  int Slot(py::handle name) const;

  int Traverse(visitproc visit, void* arg) const override;

 private:
  friend std::shared_ptr<const Table> TableOf(py::handle definition, py::handle nodes, py::handle edges);

  static std::shared_ptr<Table> Build(py::handle nodes, py::handle edges);
  // True when `nodes` and `edges` (the definition's fields now) still describe this table.
  bool Matches(py::handle nodes, py::handle edges) const;

  py::object nodes_field_, edges_field_;  // the definition's list objects when the table was built
  py::dict slot_of_;                      // name -> slot
  bool cacheable_ = false;
};

// The table for `definition`, whose node and edge fields the caller read as `nodes` and `edges`
// (or took a list of): the one kept on the record when it still matches, else a new one, kept on
// the record when it is an exact WorkflowDefinition whose node and edge fields are those very lists
// and hold exact node and edge records. Errors of reading the nodes and edges propagate.
std::shared_ptr<const Table> TableOf(py::handle definition, py::handle nodes, py::handle edges);

}  // namespace qo::mod::runtime::workflow::plan
