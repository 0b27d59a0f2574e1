// quarlo.interfaces.ai.workflow: `Workflow`, the published interface of a workflow.
#include "quarlo/interfaces/abstract_table.hpp"

namespace qo::modules {

// Declares two methods that differ in kind: the flag in a row's third column makes execute a
// coroutine method, while steps has false there and is called without awaiting. Any is imported
// beforehand because execute's annotation names it.
void BindInterfacesAiWorkflow(py::module_& m) {
  m.doc() = "`Workflow`: the interface of a workflow that runs on an input and names its steps.";
  qo::py::ImportNames(m, "abc", {"ABC", "abstractmethod"});
  qo::py::ImportNames(m, "typing", {"Any"});
  qo::mod::interfaces::DefineInterface(
      m, "Workflow", "A workflow: runs on an input and names its steps.",
      {{"execute", "self, input: Any", true, "Runs the workflow on `input` and returns its output."},
       {"steps", "self", false, "The names of the workflow's steps (a plain method)."}});
}

}  // namespace qo::modules
