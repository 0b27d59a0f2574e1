// quarlo.embedding: the embedding interface, loaded with the package, and the four embedders, each
// loaded on the first lookup of its name.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"
#include "quarlo/embedding/common.hpp"

namespace qo::modules {

void BindEmbedding(py::module_& m) {
  m.doc() = "Embedders: the EmbeddingProvider interface and the Gemini, OpenAI-compatible, sentence-model and "
            "TF-IDF embedders (each module loaded on first use).";
  qo::py::ImportNames(m, "quarlo.embedding.base", {"EmbeddingProvider"});
  py::dict lazy;
  lazy["GeminiEmbedding"] = "quarlo.embedding.gemini";
  lazy["OpenAIEmbedding"] = "quarlo.embedding.openai";
  lazy["SentenceTransformerEmbedding"] = "quarlo.embedding.sentence_transformer";
  lazy["TFIDFEmbedding"] = "quarlo.embedding.tfidf";
  m.attr("_LAZY") = py::module_::import("types").attr("MappingProxyType")(lazy);
  py::list all = py::list(py::make_tuple("EmbeddingProvider", "GeminiEmbedding", "OpenAIEmbedding",
                                         "SentenceTransformerEmbedding", "TFIDFEmbedding"));
  m.attr("__all__") = all;
  py::handle module = m;
  m.def(
      "__getattr__",
      [module, lazy](py::str name) -> py::object {
        if (!lazy.contains(name)) {
          qo::py::RaiseBuiltin(PyExc_AttributeError,
                               "module 'quarlo.embedding' has no attribute '" + py::cast<std::string>(name) + "'");
        }
        py::object value = py::module_::import(py::cast<std::string>(lazy[name]).c_str()).attr(name);
        module.attr(name) = value;
        return value;
      },
      py::arg("name"), "Loads a lazy embedder's module on first access and keeps the name.");
  m.def(
      "__dir__",
      [all]() {
        py::list out = py::list(all);
        out.attr("sort")();
        return out;
      },
      "The five public names, sorted.");
  qo::mod::embedding::DefSignature(m, "__getattr__", "name");
  qo::mod::embedding::DefSignature(m, "__dir__", "");
}

}  // namespace qo::modules
