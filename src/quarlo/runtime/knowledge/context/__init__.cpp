// quarlo.runtime.knowledge.context: the knowledge context builder and knowledge sessions,
// re-exported from their modules.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {
// Fills the package module by importing names from the session and context modules, then sets its
// export list.
void BindRuntimeKnowledgeContext(pybind11::module_& m) {
  m.doc() = "Knowledge context assembly: the context builder and knowledge sessions.";
  qo::py::ImportNames(m, "quarlo.runtime.knowledge.context.session",
                      {"InMemoryKnowledgeSessionManager", "KnowledgeSession", "KnowledgeSessionManager",
                       "KnowledgeSessionState", "RetrievalHistoryEntry"});
  qo::py::ImportNames(m, "quarlo.runtime.knowledge.context.context",
                      {"DefaultKnowledgeContextBuilder", "KnowledgeContextBuilder", "KnowledgeContextOutput"});
  // These eight names are the five from session and the three from context, merged in alphabetical
  // order. The lists are separate, so a name added to an import above has to be added here too to
  // be exported.
  qo::py::SetExports(m, {"DefaultKnowledgeContextBuilder", "InMemoryKnowledgeSessionManager", "KnowledgeContextBuilder",
                         "KnowledgeContextOutput", "KnowledgeSession", "KnowledgeSessionManager",
                         "KnowledgeSessionState", "RetrievalHistoryEntry"});
}
}  // namespace qo::modules
