// The node table of a workflow definition (plan.hpp).
#include "quarlo/runtime/workflow/plan.hpp"

#include <utility>

namespace qo::mod::runtime::workflow::plan {

namespace {

namespace contracts = qo::mod::runtime::workflow::contracts;

// A node that AsNode recognises has its name read straight from the C++ field. Any other object
// goes through a normal attribute lookup, which may run Python code or raise.
py::object NodeName(py::handle node) {
  if (const contracts::NodeDefinition* rec = contracts::AsNode(node)) return rec->name;
  return qo::py::Attr(node, "name");
}

py::object EdgeSource(py::handle edge) {
  if (const contracts::EdgeDefinition* rec = contracts::AsEdge(edge)) return rec->source;
  return qo::py::Attr(edge, "source");
}

py::object EdgeTarget(py::handle edge) {
  if (const contracts::EdgeDefinition* rec = contracts::AsEdge(edge)) return rec->target;
  return qo::py::Attr(edge, "target");
}

// The elements of a definition's node or edge field, taken once (the field may be any iterable).
std::vector<py::object> Elements(py::handle seq) {
  // PySequence_List makes a new list even when given a list, so later changes to the definition's
  // own list cannot disturb the table being built.
  py::object list = qo::py::Steal(PySequence_List(seq.ptr()));
  std::vector<py::object> out;
  out.reserve(static_cast<size_t>(PyList_GET_SIZE(list.ptr())));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) out.push_back(qo::py::Borrow(PyList_GET_ITEM(list.ptr(), i)));
  return out;
}

}  // namespace

// Nodes come first because edges are resolved to slots through the finished name map. Nodes named
// A, B, A give two slots and declared = 0, 1, 0, with slot 0 pointing to the third node's record.
std::shared_ptr<Table> Table::Build(py::handle nodes_field, py::handle edges_field) {
  auto t = std::make_shared<Table>();
  t->node_items = Elements(nodes_field);
  t->edge_items = Elements(edges_field);
  // Matches reads the fields with unchecked list macros and compares record fields directly, so
  // one field that is not an exact list, or one element that is not a record, rules out keeping
  // the table.
  bool exact = PyList_CheckExact(nodes_field.ptr()) && PyList_CheckExact(edges_field.ptr());
  t->names.reserve(t->node_items.size());
  t->declared.reserve(t->node_items.size());
  for (const py::object& node : t->node_items) {
    exact = exact && contracts::AsNode(node) != nullptr;
    t->names.push_back(NodeName(node));
    const py::object& name = t->names.back();
    const int slot = t->Slot(name);
    if (slot >= 0) {
      t->nodes[static_cast<size_t>(slot)].record = node;  // the later declaration wins
      t->declared.push_back(slot);
      continue;
    }
    const int added = static_cast<int>(t->nodes.size());
    if (PyDict_SetItem(t->slot_of_.ptr(), name.ptr(), py::int_(added).ptr()) < 0) throw py::error_already_set();
    t->nodes.push_back(Node{node, name, {}, false});
    t->declared.push_back(added);
  }
  t->sources.reserve(t->edge_items.size());
  t->targets.reserve(t->edge_items.size());
  t->edges.reserve(t->edge_items.size());
  for (size_t j = 0; j < t->edge_items.size(); ++j) {
    const py::object& edge = t->edge_items[j];
    exact = exact && contracts::AsEdge(edge) != nullptr;
    t->sources.push_back(EdgeSource(edge));
    t->targets.push_back(EdgeTarget(edge));
    const py::object& source = t->sources.back();
    const py::object& target = t->targets.back();
    // An edge from a node to itself does not count as incoming: A to A leaves has_incoming false,
    // while B to A sets it on A.
    const int differs = PyObject_RichCompareBool(source.ptr(), target.ptr(), Py_NE);
    if (differs < 0) throw py::error_already_set();
    const int to = t->Slot(target);
    if (differs == 1 && to >= 0) t->nodes[static_cast<size_t>(to)].has_incoming = true;
    const int from = t->Slot(source);
    // An edge whose source names no node stays in edges, so indexes still follow declaration
    // order, but no slot's out list leads to it.
    if (from >= 0) t->nodes[static_cast<size_t>(from)].out.push_back(static_cast<int>(j));
    t->edges.push_back(Edge{edge, to});
  }
  t->cacheable_ = exact;
  return t;
}

int Table::Slot(py::handle name) const {
  PyObject* found = PyDict_GetItemWithError(slot_of_.ptr(), name.ptr());
  // A null result means either an absent name or a failed lookup, and only the pending Python
  // error tells them apart.
  if (found == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return -1;
  }
  // own number: a slot this table holds
  return static_cast<int>(PyLong_AsLong(found));
}

// Only owned references are visited. The handles inside nodes and edges borrow from these vectors,
// and reporting them too would make the collector count references the table does not hold.
int Table::Traverse(visitproc visit, void* arg) const {
  Py_VISIT(nodes_field_.ptr());
  Py_VISIT(edges_field_.ptr());
  Py_VISIT(slot_of_.ptr());
  for (const auto* list : {&node_items, &names, &edge_items, &sources, &targets}) {
    for (const py::object& o : *list) Py_VISIT(o.ptr());
  }
  return 0;
}

// Compares object identity only, so it runs no Python code. An equal name held in a different
// string object therefore counts as a change and costs a rebuild.
bool Table::Matches(py::handle nodes_field, py::handle edges_field) const {
  // This must come first: being the same objects that were exact lists when the table was kept is
  // what makes the unchecked size and item reads below valid.
  if (nodes_field.ptr() != nodes_field_.ptr() || edges_field.ptr() != edges_field_.ptr()) return false;
  PyObject* nodes_list = nodes_field.ptr();
  PyObject* edges_list = edges_field.ptr();
  if (PyList_GET_SIZE(nodes_list) != static_cast<Py_ssize_t>(node_items.size()) ||
      PyList_GET_SIZE(edges_list) != static_cast<Py_ssize_t>(edge_items.size())) {
    return false;
  }
  for (size_t i = 0; i < node_items.size(); ++i) {
    PyObject* item = PyList_GET_ITEM(nodes_list, static_cast<Py_ssize_t>(i));
    if (item != node_items[i].ptr()) return false;
    const contracts::NodeDefinition* rec = contracts::AsNode(item);
    if (rec == nullptr || rec->name.ptr() != names[i].ptr()) return false;
  }
  for (size_t j = 0; j < edge_items.size(); ++j) {
    PyObject* item = PyList_GET_ITEM(edges_list, static_cast<Py_ssize_t>(j));
    if (item != edge_items[j].ptr()) return false;
    const contracts::EdgeDefinition* rec = contracts::AsEdge(item);
    if (rec == nullptr || rec->source.ptr() != sources[j].ptr() || rec->target.ptr() != targets[j].ptr()) return false;
  }
  return true;
}

std::shared_ptr<const Table> TableOf(py::handle definition, py::handle nodes_field, py::handle edges_field) {
  // Own references keep both lists alive while Build runs, since its attribute reads, hashing and
  // comparisons can run Python code that replaces the definition's fields.
  py::object nodes = qo::py::Borrow(nodes_field.ptr());
  py::object edges = qo::py::Borrow(edges_field.ptr());
  const contracts::WorkflowDefinition* rec = contracts::AsWorkflow(definition);
  // Kept only for the record's own lists, never for a copy the caller made of them.
  if (rec != nullptr && (rec->nodes.ptr() != nodes.ptr() || rec->edges.ptr() != edges.ptr())) rec = nullptr;
  if (rec != nullptr) {
    // Only this module stores a cache on a definition, so the cast is to what it stored.
    if (auto kept = std::static_pointer_cast<const Table>(rec->cache.get()); kept && kept->Matches(nodes, edges)) {
      return kept;
    }
  }
  std::shared_ptr<Table> built = Table::Build(nodes, edges);
  // The two lists are stored only on a table that will be kept, before it is shared, because
  // Matches compares against them on the next call.
  if (rec != nullptr && built->cacheable_) {
    built->nodes_field_ = std::move(nodes);
    built->edges_field_ = std::move(edges);
    rec->cache.set(built);
  }
  return built;
}

}  // namespace qo::mod::runtime::workflow::plan
