// quarlo.runtime.knowledge.lifecycle: the six states of a knowledge source, the fixed table of the
// moves between them, and validate_state_transition, which refuses every move the table lacks.
#include "quarlo/errors/base.hpp"

#include "bridge/names.hpp"

namespace qo::mod::runtime::knowledge::lifecycle {

namespace py = pybind11;

namespace {

// The states in declaration order, and for each the states it may move to.
struct Move {
  const char* from;
  std::vector<const char*> to;
};
const std::vector<Move>& Moves() {
  static const auto* moves = new std::vector<Move>{
      {"pending", {"indexing"}},
      {"indexing", {"ready", "failed"}},
      {"ready", {"indexing", "archived", "deleted"}},
      {"failed", {"indexing"}},
      {"archived", {"ready", "deleted"}},
      {"deleted", {}},
  };
  return *moves;
}

// The text value of a state given as a member or as plain text.
std::string StateText(py::handle state) {
  py::object value = qo::py::AttrOr(state, "value", py::none());
  return py::cast<std::string>(py::str(PyUnicode_Check(value.ptr()) ? value : py::reinterpret_borrow<py::object>(state)));
}

void Bind(py::module_& m) {
  m.doc() = "The source lifecycle: KnowledgeSourceState, the allowed moves, and the check that refuses the others.";
  py::object state_cls = qo::py::MakeEnumClass(
      m, "KnowledgeSourceState",
      {{"PENDING", "pending"},
       {"INDEXING", "indexing"},
       {"READY", "ready"},
       {"FAILED", "failed"},
       {"ARCHIVED", "archived"},
       {"DELETED", "deleted"}},
      qo::py::EnumKind::kStr, "The states a knowledge source passes through; members equal their text values.");

  py::dict table;
  for (const Move& mv : Moves()) {
    py::list to;
    for (const char* t : mv.to) to.append(state_cls(t));
    table[state_cls(mv.from)] = qo::py::Steal(PyFrozenSet_New(to.ptr()));
  }
  py::object frozen_table = qo::py::Imported(qo::py::ImportName::kTypesMappingProxyType)(table);
  m.attr("_VALID_TRANSITIONS") = frozen_table;

  py::handle base = qo::py::Imported(qo::py::ImportName::kKnowledgeError);
  py::object error = qo::mod::errors::DefineErrorWithInit(
      m, "InvalidStateTransitionError", base,
      "A knowledge source may not move from `from_state` to `to_state` (code INVALID_STATE_TRANSITION).",
      [](py::object self, py::object from_state, py::object to_state) {
        std::string message = "Invalid state transition: " + py::cast<std::string>(py::str(from_state)) +
                              " \xE2\x86\x92 " + py::cast<std::string>(py::str(to_state));
        qo::mod::errors::InitRoot(self, py::str(message), py::str("INVALID_STATE_TRANSITION"),
                             qo::mod::errors::Details("from_state", from_state, "to_state", to_state));
      },
      py::arg("from_state"), py::arg("to_state"));

  py::handle error_cls = error;
  qo::py::DefFunction(
      m, "validate_state_transition",
      py::cpp_function([frozen_table, error_cls](py::object from_state, py::object to_state) {
        py::object allowed = py::none();
        // A value that is not a state (or not hashable) has no entry: no move is allowed from it.
        int has = PyMapping_HasKey(frozen_table.ptr(), from_state.ptr());
        if (has == 1) allowed = frozen_table[from_state];
        if (!allowed.is_none()) {
          int in = PySet_Contains(allowed.ptr(), to_state.ptr());
          if (in < 0) PyErr_Clear();
          if (in == 1) return;
        }
        qo::py::Raise(error_cls, py::str(StateText(from_state)), py::str(StateText(to_state)));
      }),
      "from_state, to_state",
      "Returns when a source may move from `from_state` to `to_state` (KnowledgeSourceState members);\n"
      "raises InvalidStateTransitionError with the two states' text values otherwise.");
  m.attr("__all__") =
      py::list(py::make_tuple("KnowledgeSourceState", "InvalidStateTransitionError", "validate_state_transition"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::lifecycle

namespace qo::modules {
void BindRuntimeKnowledgeLifecycle(pybind11::module_& m) { qo::mod::runtime::knowledge::lifecycle::Bind(m); }
}  // namespace qo::modules
