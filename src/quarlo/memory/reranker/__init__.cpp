// quarlo.memory.reranker: the memory rerankers (keyword, cross-encoder, embedding, LLM), their
// interface and factory.
#include "bridge/bridge.hpp"

namespace qo::mod::memory::reranker::package {

namespace py = pybind11;

void Bind(py::module_& m) {
  m.doc() = "Memory rerankers: keyword, cross-encoder, embedding and LLM, their interface and factory.";
  const char* modules[] = {"base", "cross_encoder", "embedding", "factory", "keyword", "llm"};
  for (const char* name : modules) py::module_::import((std::string("quarlo.memory.reranker.") + name).c_str());
  struct Name {
    const char* module;
    const char* name;
  };
  const Name names[] = {{"cross_encoder", "CrossEncoderReranker"}, {"embedding", "EmbeddingReranker"},
                        {"keyword", "KeywordReranker"},            {"llm", "LLMReranker"},
                        {"base", "MemoryReranker"},                {"factory", "RerankerFactory"}};
  py::list all;
  for (const Name& n : names) {
    m.attr(n.name) = py::module_::import((std::string("quarlo.memory.reranker.") + n.module).c_str()).attr(n.name);
    all.append(n.name);
  }
  m.attr("__all__") = all;
}

}  // namespace qo::mod::memory::reranker::package

namespace qo::modules {
void BindMemoryReranker(pybind11::module_& m) { qo::mod::memory::reranker::package::Bind(m); }
}  // namespace qo::modules
