// quarlo.runtime.agent.observability: an in-memory log of finished agent runs that applications
// feed with the results they want kept.
//
// Concurrency: event loop thread, GIL held; nothing suspends.
#include "quarlo/runtime/agent/values.hpp"

namespace qo::mod::runtime::agent::observability {
namespace py = pybind11;

// The fields stay Python objects, so a value is kept as the result gave it, with no conversion to
// a C++ type. Record fills the struct by position, so the order of the fields must match the order
// used there.
struct AgentExecutionRecord {
  py::object agent_name, agent_type, status, iterations, tool_calls_count, cost;
};

// Record adds to one Python list, and the bound properties hand out that same list. An entry stays
// until Python code removes it from the list.
class AgentObservability {
 public:
  AgentObservability() : records_(py::list()) {}
  py::list& records() { return records_; }

  // Every attribute is read before the append, so a result that lacks one raises and leaves the
  // log unchanged.
  void Record(py::handle result) {
    py::object name = result.attr("name");
    py::object type = result.attr("type");
    py::object status = result.attr("status");
    // An enumeration member is stored as its plain value, and a status without a `value` attribute
    // is stored as it is. A member whose value is "completed" and the bare text "completed" thus
    // give equal records.
    py::object status_text = py::getattr(status, "value", status);
    py::object iterations = result.attr("iterations");
    // Only the number of calls is kept, so a result with three calls logs 3 and the record holds
    // no reference to the calls.
    py::object count = py::int_(py::len(result.attr("calls")));
    py::object cost = result.attr("cost");
    records_.append(qo::py::NewInstance(AgentExecutionRecord{name, type, status_text, iterations, count, cost}));
  }

  // The collector's slots over the members that hold Python objects (a function of the class,
  // which may name its private members).
  static auto GcSlots() {
    // The list can hold objects that lead back to this log, and the collector can free such a
    // cycle only if it sees the member. A new member that holds a Python object must be added here
    // too.
    return qo::py::GcMembers<AgentObservability, &AgentObservability::records_>();
  }

 private:
  py::list records_;
};

}  // namespace qo::mod::runtime::agent::observability

namespace qo::modules {

void BindRuntimeAgentObservability(py::module_& m) {
  namespace observability = qo::mod::runtime::agent::observability;
  m.doc() = "An in-memory log of agent runs that applications feed.";
  qo::py::Record<observability::AgentExecutionRecord>(m, "AgentExecutionRecord", "One logged agent run.")
      .field("agent_name", &observability::AgentExecutionRecord::agent_name)
      .field("agent_type", &observability::AgentExecutionRecord::agent_type)
      .field("status", &observability::AgentExecutionRecord::status)
      .field("iterations", &observability::AgentExecutionRecord::iterations)
      .field("tool_calls_count", &observability::AgentExecutionRecord::tool_calls_count)
      .field("cost", &observability::AgentExecutionRecord::cost);
  // The struct's fields are untyped objects, so the types callers should see are written out here.
  // They inform inspect.signature and check nothing.
  py::setattr(m.attr("AgentExecutionRecord"), "__signature__",
              qo::py::ClassSignature(
                  "agent_name: str, agent_type: str, status: str, iterations: int, tool_calls_count: int, cost: float"));
  py::class_<observability::AgentObservability> cls(
      m, "AgentObservability", "An in-memory log of agent results: one record per result handed to it.",
      observability::AgentObservability::GcSlots());
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "An empty run log.");
  // Copying a py::list copies the reference, so clearing or extending the returned list changes
  // what get_stats counts.
  cls.def_property_readonly(
      "executions", [](observability::AgentObservability& self) { return self.records(); },
      "The stored list of records itself (not a copy).");
  cls.def_property_readonly(
      "_records", [](observability::AgentObservability& self) { return self.records(); },
      "The stored list of records.");
  qo::py::DefFunction(cls, "record_execution",
                      qo::py::MakeFast("record_execution",
                                       [](py::handle self, py::handle result) {
                                         auto* p = qo::py::SelfPtr<observability::AgentObservability>(self.ptr());
                                         // A null pointer means a Python error is already set, and
                                         // this throw carries it to the caller.
                                         if (p == nullptr) throw py::error_already_set();
                                         p->Record(result);
                                         return py::object(py::none());
                                       }),
                      "self, result: AgentResult", "Appends one record built from the agent result.");
  qo::py::DefFunction(cls, "get_stats",
                      qo::py::MakeFast("get_stats",
                                       [](py::handle self) {
                                         auto* p = qo::py::SelfPtr<observability::AgentObservability>(self.ptr());
                                         if (p == nullptr) throw py::error_already_set();
                                         py::dict d;
                                         // The count is taken from the list at each call, so there
                                         // is no separate counter to keep in step.
                                         d["total_executions"] = py::int_(py::len(p->records()));
                                         return py::object(d);
                                       }),
                      "self", "A new dictionary {\"total_executions\": the number of records}.");
  m.attr("__all__") = py::list(py::make_tuple("AgentObservability", "AgentExecutionRecord"));
}

}  // namespace qo::modules
