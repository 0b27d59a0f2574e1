// The package `quarlo.interfaces`: the LLM provider interface and the shared result models under one
// import. Loading it loads `quarlo.interfaces.ai` with its nine modules (through `llm_provider`),
// never `quarlo.interfaces.infrastructure`.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindInterfaces(py::module_& m) {
  m.doc() = "Published interfaces: `LLMProvider` and the shared result models; the service interfaces live in "
            "the packages `ai` and `infrastructure`.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.interfaces.ai.llm_provider", {"LLMProvider"});
  qo::py::ReExport(m, all, "quarlo.interfaces.models",
                   {"CompletionResult", "Document", "EmbeddingResult", "HealthStatus", "IngestResult",
                    "RetrievalResult", "SearchResult", "ToolResult", "Vector"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
