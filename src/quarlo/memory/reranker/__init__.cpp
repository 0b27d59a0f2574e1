// quarlo.memory.reranker: the memory rerankers (keyword, cross-encoder, embedding, LLM), their
// interface and factory.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::mod::memory::reranker::package {

namespace py = pybind11;

// Two steps in a fixed order: load every submodule, then copy its public class into the package
// module.
void Bind(py::module_& m) {
  m.doc() = "Memory rerankers: keyword, cross-encoder, embedding and LLM, their interface and factory.";
  // The modules in their import order, then the public names.
  for (const char* module : {"quarlo.memory.reranker.base", "quarlo.memory.reranker.cross_encoder",
                             "quarlo.memory.reranker.embedding", "quarlo.memory.reranker.factory",
                             "quarlo.memory.reranker.keyword", "quarlo.memory.reranker.llm"}) {
    // base is loaded first, so the MemoryReranker interface exists by the time the binding of
    // cross_encoder asks for it as its base class.
    qo::py::LoadModule(module);
  }
  // One list is handed to all the ReExport calls and becomes `__all__` at the end, so it has to be
  // assigned after the last of them.
  py::list all;
  qo::py::ReExport(m, all, "quarlo.memory.reranker.cross_encoder", {"CrossEncoderReranker"});
  qo::py::ReExport(m, all, "quarlo.memory.reranker.embedding", {"EmbeddingReranker"});
  qo::py::ReExport(m, all, "quarlo.memory.reranker.keyword", {"KeywordReranker"});
  qo::py::ReExport(m, all, "quarlo.memory.reranker.llm", {"LLMReranker"});
  qo::py::ReExport(m, all, "quarlo.memory.reranker.base", {"MemoryReranker"});
  qo::py::ReExport(m, all, "quarlo.memory.reranker.factory", {"RerankerFactory"});
  m.attr("__all__") = all;
}

}  // namespace qo::mod::memory::reranker::package

namespace qo::modules {
void BindMemoryReranker(pybind11::module_& m) { qo::mod::memory::reranker::package::Bind(m); }
}  // namespace qo::modules
