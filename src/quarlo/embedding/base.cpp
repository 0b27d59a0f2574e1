// quarlo.embedding.base: the embedding provider interface every embedder answers.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Builds the EmbeddingProvider class step by step: create it, attach two abstract async methods
// and an abstract property, add two properties with ready defaults, then finish it once all
// members are in place.
void BindEmbeddingBase(py::module_& m) {
  m.doc() = "The embedding provider interface.";
  py::object cls = qo::py::MakeAbstractClass(
      m, "EmbeddingProvider",
      "Turns text into vectors (lists of floats). `embed` one text, `batch` many (one vector each, in order), "
      "`dimensions` the declared width. An embedder that must first be fitted over a corpus reports "
      "`needs_corpus_fit` True and `is_fitted` False until it is; callers do not embed meanwhile.");
  qo::py::AbstractAsyncMethod(cls, "embed", "self, text: str", "The vector of one text.");
  qo::py::AbstractAsyncMethod(cls, "batch", "self, texts: list[str]", "One vector per text, in input order.");
  qo::py::AbstractProperty(cls, "dimensions", "The declared width of the vectors.");
  // This pair has working defaults, False and True, meaning "no fit needed, ready to embed". A
  // subclass that needs a corpus must override both; a class that is merely registered with the
  // interface inherits neither and has to define its own.
  qo::py::DefPlainProperty(cls, "needs_corpus_fit", py::cpp_function([](py::handle) { return false; }),
                           "True for an embedder whose vectors mean nothing until fitted over a corpus; False here.");
  qo::py::DefPlainProperty(cls, "is_fitted", py::cpp_function([](py::handle) { return true; }),
                           "Whether a corpus-fitted embedder has been fitted; True here.");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple("EmbeddingProvider"));
}

}  // namespace qo::modules
