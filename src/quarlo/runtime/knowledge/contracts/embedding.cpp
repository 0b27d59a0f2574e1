// quarlo.runtime.knowledge.contracts.embedding: the knowledge base's embedding contract, the
// immutable batch result, and the registry that files providers by name with the first-registered
// as the default.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge::contracts::embedding {

namespace py = pybind11;

namespace {

// Defines the embedding provider interface, the frozen record its batch call returns, and a
// registry that maps names to providers. Providers enter through `register`, which reads their
// name once; `get` finds them by that name, and `default` takes the first entry of the dict. The
// registry's methods share that one dict and rely on its insertion order.
struct EmbeddingResult {
  py::object vectors, model, dimensions, tokens_used;
};

// Providers by name, in first-registration order (a Python dict keeps that order, and replacing a
// value keeps its key's place).
struct Registry {
  py::object providers;
};

void Bind(py::module_& m) {
  m.doc() = "The embedding contract of the knowledge base: EmbeddingContract, EmbeddingResult, EmbeddingRegistry.";
  qo::py::Record<EmbeddingResult>(m, "EmbeddingResult", "The vectors one embed call produced (immutable).")
      .field("vectors", &EmbeddingResult::vectors,
             "The vectors one embed call produced, each a list of floats.")
      .field("model", &EmbeddingResult::model,
             "The name of the model that produced them.")
      .field("dimensions", &EmbeddingResult::dimensions,
             "The length of each vector.")
      .field("tokens_used", &EmbeddingResult::tokens_used, py::int_(0),
             "The tokens the provider consumed for the call; 0 when it reports none.")
      .frozen();

  // Providers are written against this interface, but `register` does not check for it: it needs
  // only a `name` attribute that can serve as a dict key.
  py::object contract = qo::py::MakeAbstractClass(
      m, "EmbeddingContract", "An embedding provider: turns texts into vectors. Every member is abstract.");
  qo::py::AbstractProperty(contract, "name", "The provider's name; the registry files it under this name.");
  qo::py::AbstractProperty(contract, "dimensions", "The length of the vectors the provider produces.");
  qo::py::AbstractAsyncMethod(contract, "embed", "self, texts: list[str]", "The vectors of `texts`, as an EmbeddingResult.");
  qo::py::AbstractAsyncMethod(contract, "embed_single", "self, text: str", "The vector of one text.");
  qo::py::FinishAbstractClass(contract);

  py::class_<Registry> reg(m, "EmbeddingRegistry",
                           "Embedding providers by name, in first-registration order; the default is the provider "
                           "under the earliest name.",
                           qo::py::GcMembers<Registry, &Registry::providers>());
  reg.def(py::init([] { return Registry{py::dict()}; }));
  reg.def(
      "register",
      [](Registry& r, py::object provider) {
        // The name is read only at this point, so a provider whose `name` changes later stays
        // filed under the old one.
        py::object name = provider.attr("name");
        // Assigning to an existing key keeps its position. After registering "a", "b" and then a
        // second "a", the new "a" provider is still the default.
        if (PyDict_SetItem(r.providers.ptr(), name.ptr(), provider.ptr()) != 0) throw py::error_already_set();
      },
      py::arg("provider"), "Files `provider` under its `name` (read now), replacing one of the same name in place.");
  reg.def(
      "get",
      [](Registry& r, py::object name) -> py::object {
        // Returns a borrowed reference, or null both for a missing name and for a failed lookup; a
        // pending Python error is passed on before the KeyError for a missing name is raised.
        PyObject* found = PyDict_GetItemWithError(r.providers.ptr(), name.ptr());
        if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
        if (PyErr_Occurred()) throw py::error_already_set();
        qo::py::Raise(PyExc_KeyError, py::str("Embedding provider not found: ") + py::str(name));
      },
      py::arg("name"), "The provider filed under `name`; KeyError when there is none.");
  // The copy is shallow: adding or removing names in it leaves the registry alone, but the
  // providers are the same objects.
  reg.def(
      "all", [](Registry& r) { return py::dict(r.providers.attr("copy")()); },
      "A new dict of name to provider, in registration order.");
  reg.def(
      "default",
      [](Registry& r) -> py::object {
        // Returns on the first pass, so only the earliest entry is read; an empty dict skips the
        // loop and gives None.
        for (auto item : py::reinterpret_borrow<py::dict>(r.providers)) return py::reinterpret_borrow<py::object>(item.second);
        return py::none();
      },
      "The provider under the earliest registered name, or None when the registry is empty.");
  // Hands out the registry's own dict, unlike `all`, so changes made to it take effect in `get`
  // and `default`.
  reg.def_property_readonly("_providers", [](Registry& r) { return r.providers; });

  m.attr("__all__") = py::list(py::make_tuple("EmbeddingContract", "EmbeddingRegistry", "EmbeddingResult"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::contracts::embedding

namespace qo::modules {
void BindRuntimeKnowledgeContractsEmbedding(pybind11::module_& m) {
  qo::mod::runtime::knowledge::contracts::embedding::Bind(m);
}
}  // namespace qo::modules
