// quarlo.runtime.workflow.state_machine: guards over the workflow and node statuses. Each machine
// holds one status and refuses every change its transition table does not allow.
//
// Concurrency: event loop thread, GIL held; a machine belongs to one run or one node.
#include "bridge/owned_items.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"

namespace qo::mod::runtime::workflow::state_machine {
namespace py = pybind11;
using contracts::NodeStatus;
using contracts::WorkflowStatus;

// One row of a transition table: the status being left and the statuses that may follow it. `to`
// is an initializer_list, which points at its elements without owning them; that holds for the
// namespace-scope tables below, whose lists live as long as the tables do, but a row built inside
// a function must not outlive that function.
template <class S>
struct Transition {
  S from;
  std::initializer_list<S> to;
};

// The tables, in the order the module's maps list them. A status without an entry may be followed
// by nothing.
const Transition<WorkflowStatus> kWorkflowTransitions[] = {
    {WorkflowStatus::kCreated, {WorkflowStatus::kQueued, WorkflowStatus::kRunning}},
    {WorkflowStatus::kQueued, {WorkflowStatus::kRunning, WorkflowStatus::kCancelled}},
    {WorkflowStatus::kRunning,
     {WorkflowStatus::kWaiting, WorkflowStatus::kPaused, WorkflowStatus::kCompleted, WorkflowStatus::kFailed,
      WorkflowStatus::kCancelled}},
    {WorkflowStatus::kWaiting, {WorkflowStatus::kRunning, WorkflowStatus::kPaused, WorkflowStatus::kCancelled}},
    {WorkflowStatus::kPaused, {WorkflowStatus::kRunning, WorkflowStatus::kCancelled}},
    {WorkflowStatus::kCompleted, {}},
    {WorkflowStatus::kFailed, {WorkflowStatus::kRunning}},
    {WorkflowStatus::kCancelled, {}},
};

// A failed node has to pass through kRetrying: kFailed to kRunning is refused, while kFailed,
// kRetrying, kRunning is accepted step by step. kCompleted and kSkipped end a node, and kSkipped
// can be reached from kPending alone.
const Transition<NodeStatus> kNodeTransitions[] = {
    {NodeStatus::kPending, {NodeStatus::kRunning, NodeStatus::kSkipped}},
    {NodeStatus::kRunning, {NodeStatus::kCompleted, NodeStatus::kFailed, NodeStatus::kWaiting, NodeStatus::kRetrying}},
    {NodeStatus::kCompleted, {}},
    {NodeStatus::kFailed, {NodeStatus::kRetrying}},
    {NodeStatus::kSkipped, {}},
    {NodeStatus::kWaiting, {NodeStatus::kRunning}},
    {NodeStatus::kRetrying, {NodeStatus::kRunning}},
};

// Finds the row of the current status and looks for the wanted one in it. No row lists its own
// status, so asking for the status already held is refused like any other missing pair.
template <class S, std::size_t N>
bool Allowed(const Transition<S> (&table)[N], S from, S to) {
  for (const Transition<S>& t : table) {
    if (t.from != from) continue;
    for (S next : t.to) {
      if (next == to) return true;
    }
    // The first row for a status decides, so a second row for the same status would not be read.
    return false;
  }
  return false;
}

// Builds a Python copy of a table. The machines check against the C++ arrays, so a change made to
// the dict from Python does not alter what they allow.
template <class S, std::size_t N>
py::dict TableAsDict(const Transition<S> (&table)[N]) {
  py::dict d;
  for (const Transition<S>& t : table) {
    py::set next;
    // An empty list gives an empty set, so a final status such as kCompleted still appears as a
    // key.
    for (S s : t.to) qo::py::SetAdd(next, qo::py::ToPython(s));
    d[qo::py::ToPython(t.from)] = next;
  }
  return d;
}

// The text a status shows in a message: a member's value, or str() of anything else.
py::str StatusText(py::handle status) {
  py::object text = contracts::StatusText(status);
  return py::str(text);
}

// The status changes in Transition alone. The table is handed in with each call, not stored, so
// one template serves both kinds of status.
template <class S>
class Machine {
 public:
  explicit Machine(S start) : status_(start) {}
  S status() const { return status_; }

  // The parameter type is written state_machine::Transition because inside the class the plain
  // name means this method.
  template <std::size_t N>
  void Transition(const state_machine::Transition<S> (&table)[N], const char* prefix, py::handle new_status) {
    // Left unset until FromPython fills it; the && below keeps Allowed from reading it when the
    // conversion fails.
    S next;
    if (qo::py::FromPython<S>(new_status, &next) && Allowed(table, status_, next)) {
      // Assigned after both checks have passed, so a refused change leaves the status as it was.
      status_ = next;
      return;
    }
    py::list parts;
    parts.append(py::str(prefix));
    parts.append(StatusText(qo::py::ToPython(status_)));
    parts.append(py::str(" \u2192 "));
    // Uses the object the caller passed, not `next`, since a value that is no status at all also
    // ends here and gets the same ValueError.
    parts.append(StatusText(new_status));
    qo::py::Raise(py::handle(PyExc_ValueError), py::str("").attr("join")(parts));
  }

 private:
  S status_;
};

struct NodeMachine : Machine<NodeStatus> {
  NodeMachine() : Machine<NodeStatus>(NodeStatus::kPending) {}
};
struct WorkflowStateMachine : Machine<WorkflowStatus> {
  WorkflowStateMachine() : Machine<WorkflowStatus>(WorkflowStatus::kCreated) {}
};

}  // namespace qo::mod::runtime::workflow::state_machine

namespace qo::modules {

void BindRuntimeWorkflowStateMachine(py::module_& m) {
  namespace sm = qo::mod::runtime::workflow::state_machine;
  m.doc() = "Guards over the workflow and node statuses: the allowed transitions and the two state machines.";
  // Imported before TableAsDict turns the first status into a Python object.
  qo::py::ImportModule("quarlo.runtime.workflow.contracts");
  m.attr("WORKFLOW_TRANSITIONS") = sm::TableAsDict(sm::kWorkflowTransitions);
  m.attr("NODE_TRANSITIONS") = sm::TableAsDict(sm::kNodeTransitions);

  py::class_<sm::WorkflowStateMachine> wf(
      m, "WorkflowStateMachine",
      "The status of one workflow run, starting at created; refuses every change WORKFLOW_TRANSITIONS does not "
      "allow with ValueError.");
  wf.def(py::init<>());
  qo::py::PythonInit(wf, "", "A machine in the created status.");
  qo::py::DefPlainProperty(
      wf, "status", [](sm::WorkflowStateMachine& self) { return qo::py::ToPython(self.status()); },
      "The current WorkflowStatus.");
  wf.def(
      "transition",
      [](sm::WorkflowStateMachine& self, py::handle new_status) {
        // The prefix is what tells a refused workflow change from a refused node change in the
        // message.
        self.Transition(sm::kWorkflowTransitions, "Invalid transition: ", new_status);
      },
      py::arg("new_status"),
      "Moves to `new_status` when the table allows it; otherwise raises ValueError and keeps the status.");

  py::class_<sm::NodeMachine> node(
      m, "NodeStateMachine",
      "The status of one node, starting at pending; refuses every change NODE_TRANSITIONS does not allow with "
      "ValueError.");
  node.def(py::init<>());
  qo::py::PythonInit(node, "", "A machine in the pending status.");
  qo::py::DefPlainProperty(
      node, "status", [](sm::NodeMachine& self) { return qo::py::ToPython(self.status()); },
      "The current NodeStatus.");
  node.def(
      "transition",
      [](sm::NodeMachine& self, py::handle new_status) {
        self.Transition(sm::kNodeTransitions, "Invalid node transition: ", new_status);
      },
      py::arg("new_status"),
      "Moves to `new_status` when the table allows it; otherwise raises ValueError and keeps the status.");

  m.attr("__all__") = py::list(
      py::make_tuple("WORKFLOW_TRANSITIONS", "NODE_TRANSITIONS", "WorkflowStateMachine", "NodeStateMachine"));
}

}  // namespace qo::modules
