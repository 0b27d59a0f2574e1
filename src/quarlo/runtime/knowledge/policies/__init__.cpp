// quarlo.runtime.knowledge.policies: the retrieval, citation and source-selection policies,
// re-exported from their modules (loaded in that order).
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {
void BindRuntimeKnowledgePolicies(pybind11::module_& m) {
  m.doc() = "Knowledge retrieval, citation and source-selection policies.";
  // The three calls below share this list, which ends up as the package's __all__. The names are
  // written out by hand, so a new public name in one of the modules is not exported by the package
  // until it is added here too.
  pybind11::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.knowledge.policies.retrieval",
                   {"FusionConfig", "RerankConfig", "RetrievalPolicy", "RETRIEVAL_POLICY_DEFAULT", "RETRIEVAL_POLICY_FAST",
                    "RETRIEVAL_POLICY_THOROUGH"});
  qo::py::ReExport(m, all, "quarlo.runtime.knowledge.policies.citation",
                   {"CitationPolicy", "CITATION_POLICY_INLINE", "CITATION_POLICY_FOOTNOTE", "CITATION_POLICY_ACADEMIC",
                    "CitationFormatter", "DefaultCitationFormatter"});
  // Each name must exist in the module it is listed under, so a rename there needs the same rename
  // here.
  qo::py::ReExport(m, all, "quarlo.runtime.knowledge.policies.source",
                   {"SourceRule", "SourceSelectionPolicy", "SourceSelectionExecutor"});
  m.attr("__all__") = all;
}
}  // namespace qo::modules
