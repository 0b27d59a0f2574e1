// quarlo.embedding: the embedding interface, loaded with the package, and the four embedders, each
// loaded on the first lookup of its name.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/reexport.hpp"
#include "bridge/plain.hpp"

namespace qo::modules {

// Fills the package module so that importing it loads the interface but none of the embedders. A
// module-level `__getattr__` walks a static table to find an embedder's class and stores it on the
// module. The same table fills `_LAZY`, while `__all__` is written out separately, so a new
// embedder has to be added to both.
void BindEmbedding(py::module_& m) {
  m.doc() = "Embedders: the EmbeddingProvider interface and the Gemini, OpenAI-compatible, sentence-model and "
            "TF-IDF embedders (each module loaded on first use).";
  qo::py::ImportNames(m, "quarlo.embedding.base", {"EmbeddingProvider"});
  // The embedders loaded on the first lookup of their name, with their defining modules.
  struct Lazy {
    // Must be plain ASCII, as the lookup compares it with PyUnicode_CompareWithASCIIString.
    const char* name;
    const char* module;
    // The lookup resolves the class through this value; `module` only feeds `_LAZY`, so the two
    // must name the same place.
    qo::py::ImportName cls;
  };
  static constexpr Lazy kLazy[] = {
      {"GeminiEmbedding", "quarlo.embedding.gemini", qo::py::ImportName::kGeminiEmbedding},
      {"OpenAIEmbedding", "quarlo.embedding.openai", qo::py::ImportName::kOpenAIEmbedding},
      {"SentenceTransformerEmbedding", "quarlo.embedding.sentence_transformer",
       qo::py::ImportName::kSentenceTransformerEmbedding},
      {"TFIDFEmbedding", "quarlo.embedding.tfidf", qo::py::ImportName::kTFIDFEmbedding},
  };
  py::dict lazy;
  for (const Lazy& entry : kLazy) lazy[entry.name] = entry.module;
  // A mapping proxy is a read-only view, so Python code can read the table but not assign into it.
  m.attr("_LAZY") = qo::py::Imported(qo::py::ImportName::kTypesMappingProxyType)(lazy);
  py::list all = py::list(py::make_tuple("EmbeddingProvider", "GeminiEmbedding", "OpenAIEmbedding",
                                         "SentenceTransformerEmbedding", "TFIDFEmbedding"));
  m.attr("__all__") = all;
  // A borrowed handle: an owning capture would make the module and its own function keep each
  // other alive.
  py::handle module = m;
  m.def(
      "__getattr__",
      [module](py::str name) -> py::object {
        for (const Lazy& entry : kLazy) {
          if (PyUnicode_CompareWithASCIIString(name.ptr(), entry.name) != 0) continue;
          py::object value = py::reinterpret_borrow<py::object>(qo::py::Imported(entry.cls));
          // Python calls a module's `__getattr__` only after the normal lookup fails, so once
          // stored, the name no longer comes here.
          module.attr(name) = value;
          return value;
        }
        qo::py::RaiseBuiltin(PyExc_AttributeError,
                             "module 'quarlo.embedding' has no attribute '" + qo::py::Str(name) + "'");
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
  qo::py::DefSignature(m, "__getattr__", "name");
  qo::py::DefSignature(m, "__dir__", "");
}

}  // namespace qo::modules
