// quarlo.runtime.agent.loops.calling.grounding: whether an answer of the tool-calling loop is grounded
// in its required tools, and the texts that go with it.
#include "bridge/owned_items.hpp"
#include "quarlo/runtime/agent/loops/calling/grounding.hpp"

#include "quarlo/runtime/agent/values.hpp"

namespace qo::mod::runtime::agent::loops::calling::grounding {

namespace {

// Sorts a new list, so the caller's collection keeps its order and a frozenset, which has none,
// comes out the same way on each run. Names that cannot be compared with each other make the sort
// raise.
py::list SortedList(py::handle items) {
  py::list out = qo::py::Steal<py::list>(PySequence_List(items.ptr()));
  if (PyList_Sort(out.ptr()) != 0) throw py::error_already_set();
  return out;
}

}  // namespace

// Joins the names in the order given: a and b end the sentence as "a, b.". The tool loop calls
// this with a non-empty, sorted list.
py::object CorrectiveMessage(py::handle missing) {
  std::string text = "Before answering, you must call the required tool(s): ";
  bool first = true;
  for (py::handle name : missing) {
    if (!first) text += ", ";
    first = false;
    text += qo::py::Str(name);
  }
  text += ".";
  return py::str(text);
}

// Decides what counts as no evidence. Values outside the four tested kinds count as a result, so
// 0, False and a text of blanks are not empty.
bool IsEmpty(py::handle result) {
  if (result.is_none()) return true;
  if (PyUnicode_Check(result.ptr())) return PyUnicode_GET_LENGTH(result.ptr()) == 0;
  if (PyList_Check(result.ptr())) return PyList_GET_SIZE(result.ptr()) == 0;
  if (PyDict_Check(result.ptr())) return PyDict_GET_SIZE(result.ptr()) == 0;
  return false;
}

// Sorts the required names by what the records show. With a and b required, a successful with "x"
// and b successful with "", the answer is (["b"], "no_evidence"); had b no record at all, the
// reason would be "not_called".
py::tuple Evaluate(py::handle required, py::handle records) {
  if (PyObject_Length(required.ptr()) == 0) return py::make_tuple(py::list(), py::none());
  py::set called, evidenced;
  for (py::handle record : records) {
    py::object name = qo::py::Attr(record, "name");
    qo::py::SetAdd(called, name);
    // One good record is enough for a name: a failed call followed by a successful one with a
    // non-empty result counts as evidenced, because names are added to the set and not taken out.
    if (qo::py::Truthy(py::object(qo::py::Attr(record, "success"))) && !IsEmpty(qo::py::Attr(record, "result"))) {
      qo::py::SetAdd(evidenced, name);
    }
  }
  bool missing = false;
  py::list unsatisfied;
  for (py::handle name : required) {
    // A single name without a record sets the reason for the whole list, even if other names in it
    // were called and merely gave nothing.
    if (!called.contains(name)) missing = true;
    if (!evidenced.contains(name)) unsatisfied.append(name);
  }
  if (PyList_Sort(unsatisfied.ptr()) != 0) throw py::error_already_set();
  if (py::len(unsatisfied) == 0) return py::make_tuple(py::list(), py::none());
  return py::make_tuple(unsatisfied, py::str(missing ? "not_called" : "no_evidence"));
}

// An empty unsatisfied list makes the turn recordable whatever refusal says. With names left over,
// refusal decides: true is recordable, false is not.
bool TurnIsRecordable(py::handle unsatisfied, bool refusal) {
  return !(qo::py::Truthy(unsatisfied) && !refusal);
}

// Both lists are new ones, so a later change to the caller's unsatisfied list does not reach the
// metadata of a finished run.
py::dict GroundingMetadata(py::handle required, py::handle unsatisfied, py::handle reason, py::handle refusal) {
  py::dict d;
  d["required"] = SortedList(required);
  d["unsatisfied"] = qo::py::Steal<py::list>(PySequence_List(unsatisfied.ptr()));
  d["reason"] = reason;
  d["refusal"] = refusal;
  return d;
}

}  // namespace qo::mod::runtime::agent::loops::calling::grounding

namespace qo::modules {

void BindRuntimeAgentLoopsCallingGrounding(py::module_& m) {
  namespace grounding = qo::mod::runtime::agent::loops::calling::grounding;
  m.doc() = "Required-tool grounding: whether every required tool was called and gave usable evidence.";
  // The tool module imports this constant by name while it is being bound, so renaming it here
  // breaks that import.
  m.attr("REFUSAL_INSTRUCTION") = py::str(grounding::kRefusalInstruction);
  qo::py::DefFunction(
      m, "corrective_message",
      qo::py::MakeFast("corrective_message", [](py::handle missing) { return grounding::CorrectiveMessage(missing); }),
      "missing: list[str]", "The message that tells the model which required tools to call first.");
  qo::py::DefFunction(
      m, "is_empty",
      qo::py::MakeFast("is_empty", [](py::handle r) { return py::object(py::bool_(grounding::IsEmpty(r))); }),
      "result: Any", "True for None, an empty text, an empty list or an empty dictionary.");
  qo::py::DefFunction(
      m, "evaluate",
      qo::py::MakeFast("evaluate",
                       [](py::handle req, py::handle recs) { return py::object(grounding::Evaluate(req, recs)); }),
      "required: frozenset[str], records: list[ToolCallRecord]",
      "(unsatisfied required names ascending, reason \"not_called\" / \"no_evidence\" or None).");
  qo::py::DefFunction(
      m, "turn_is_recordable",
      qo::py::MakeFast("turn_is_recordable",
                       [](py::handle u, py::handle refusal) {
                         return py::object(py::bool_(grounding::TurnIsRecordable(u, qo::py::Truthy(refusal))));
                       }),
      "unsatisfied: list[str], refusal: bool",
      "False exactly when required tools are unsatisfied and the answer is not a refusal.");
  qo::py::DefFunction(m, "grounding_metadata",
                      qo::py::MakeFast("grounding_metadata",
                                       [](py::handle req, py::handle u, py::handle reason, py::handle refusal) {
                                         return py::object(grounding::GroundingMetadata(req, u, reason, refusal));
                                       }),
                      "required: frozenset[str], unsatisfied: list[str], reason: str | None, refusal: bool",
                      "The grounding record: required (ascending), unsatisfied, reason, refusal.");
  m.attr("__all__") = py::list(py::make_tuple("REFUSAL_INSTRUCTION", "corrective_message", "is_empty", "evaluate",
                                              "turn_is_recordable", "grounding_metadata"));
}

}  // namespace qo::modules
