// quarlo.runtime.knowledge.contracts.retrieval: the contract of a pluggable retriever (request,
// response, interface) and the registry that files retrievers by name.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::runtime::knowledge::contracts::retrieval {

namespace py = pybind11;

namespace {

// Separate from KnowledgeRetrievalRequest: the limit is called `top_k` here, and `filters` starts
// as a new dict rather than None, so code passing one on as the other has to map both.
struct RetrievalRequest {
  py::object query, query_embedding, sources, top_k, filters, metadata;
};

struct RetrievalResponse {
  py::object candidates, strategy_used, latency_ms, metadata;
};

struct Registry {
  py::object retrievers;
};

void Bind(py::module_& m) {
  m.doc() = "The retriever contract: RetrievalRequest, RetrievalResponse, RetrieverContract, RetrieverRegistry.";
  // The result is dropped; the call is made so that the models module is loaded before this one is
  // used.
  qo::py::ImportModule("quarlo.runtime.knowledge.contracts.models");
  // The count check belongs to the field added just before it, `top_k`; moving it down the chain
  // would attach it to another field.
  qo::py::Record<RetrievalRequest>(m, "RetrievalRequest", "One retrieval asked of a pluggable retriever.")
      .field("query", &RetrievalRequest::query)
      .field("query_embedding", &RetrievalRequest::query_embedding, qo::py::kNone)
      .field("sources", &RetrievalRequest::sources, qo::py::kNone)
      .field("top_k", &RetrievalRequest::top_k, py::int_(10)).count(true)
      .field("filters", &RetrievalRequest::filters, qo::py::kNewDict)
      .field("metadata", &RetrievalRequest::metadata, qo::py::kNewDict);
  qo::py::Record<RetrievalResponse>(m, "RetrievalResponse", "The candidates a retriever produced.")
      .field("candidates", &RetrievalResponse::candidates)
      .field("strategy_used", &RetrievalResponse::strategy_used)
      .field("latency_ms", &RetrievalResponse::latency_ms, py::float_(0.0)).number()
      .field("metadata", &RetrievalResponse::metadata, qo::py::kNewDict);

  py::object contract = qo::py::MakeAbstractClass(
      m, "RetrieverContract", "A pluggable knowledge retriever: an abstract `name` and `retrieve`.");
  qo::py::AbstractProperty(contract, "name", "The retriever's name; the registry files it under this name.");
  qo::py::AbstractAsyncMethod(contract, "retrieve", "self, request: RetrievalRequest",
                              "The RetrievalResponse for `request`.");
  // Not abstract, so a retriever that leaves it out can still be instantiated.
  qo::py::DefPlainProperty(
      contract, "supports_embedding", [](py::object) { return false; },
      "Whether the retriever uses the request's query embedding; False unless overridden.");
  // Comes after the members, since Python works out a class's abstract names when the class is
  // created and these were added later.
  qo::py::FinishAbstractClass(contract);

  // A retriever may refer back to its registry; showing the dict to the collector lets such a
  // cycle be freed.
  py::class_<Registry> reg(m, "RetrieverRegistry", "Retrievers by name, in first-registration order.",
                           qo::py::GcMembers<Registry, &Registry::retrievers>());
  reg.def(py::init([] { return Registry{py::dict()}; }));
  reg.def(
      "register",
      [](Registry& r, py::object retriever) {
        // Any object with a `name` is accepted. A later change of that name does not move the
        // entry. Registering a, b and then another a keeps the order a, b.
        py::object name = retriever.attr("name");
        if (PyDict_SetItem(r.retrievers.ptr(), name.ptr(), retriever.ptr()) != 0) throw py::error_already_set();
      },
      py::arg("retriever"), "Files `retriever` under its `name` (read now), replacing one of the same name in place.");
  reg.def(
      "get",
      [](Registry& r, py::object name) -> py::object {
        // The reference is borrowed, and null has two meanings: with an error set the lookup
        // itself failed, as for an unhashable name; without one the name is missing.
        PyObject* found = PyDict_GetItemWithError(r.retrievers.ptr(), name.ptr());
        if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
        if (PyErr_Occurred()) throw py::error_already_set();
        qo::py::Raise(PyExc_KeyError, py::str("Retriever not found: ") + py::str(name));
      },
      py::arg("name"), "The retriever filed under `name`; KeyError when there is none.");
  // The copy is shallow: changing the dict leaves the registry alone, but the retrievers are the
  // same objects.
  reg.def(
      "all", [](Registry& r) { return py::dict(r.retrievers.attr("copy")()); },
      "A new dict of name to retriever, in registration order.");
  reg.def(
      "has",
      [](Registry& r, py::object name) {
        // The result is 1, 0 or -1; read as a plain truth value, the failure -1 would count as
        // found.
        int found = PyDict_Contains(r.retrievers.ptr(), name.ptr());
        if (found < 0) throw py::error_already_set();
        return found == 1;
      },
      py::arg("name"), "True when a retriever is filed under `name`.");
  // Hands out the live dict, unlike `all`, so writes to it change the registry.
  reg.def_property_readonly("_retrievers", [](Registry& r) { return r.retrievers; });

  m.attr("__all__") =
      py::list(py::make_tuple("RetrievalRequest", "RetrievalResponse", "RetrieverContract", "RetrieverRegistry"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::contracts::retrieval

namespace qo::modules {
void BindRuntimeKnowledgeContractsRetrieval(pybind11::module_& m) {
  qo::mod::runtime::knowledge::contracts::retrieval::Bind(m);
}
}  // namespace qo::modules
