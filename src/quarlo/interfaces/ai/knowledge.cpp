// quarlo.interfaces.ai.knowledge: `KnowledgeProvider`, the published interface of a knowledge
// service that answers questions.
#include "quarlo/interfaces/abstract_table.hpp"

namespace qo::modules {

void BindInterfacesAiKnowledge(py::module_& m) {
  m.doc() = "`KnowledgeProvider`: the interface of a knowledge service.";
  qo::py::ImportNames(m, "abc", {"ABC", "abstractmethod"});
  qo::mod::interfaces::DefineInterface(
      m, "KnowledgeProvider", "A knowledge service that answers a question, optionally with context.",
      {{"query", "self, question: str, context: Optional[dict[str, Any]] = None", true, "The answer to `question`."}});
}

}  // namespace qo::modules
