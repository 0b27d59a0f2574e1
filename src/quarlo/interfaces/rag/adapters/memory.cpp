// quarlo.interfaces.rag.adapters.memory: the RAG provider "memory" over an application's memory
// service. A tenant the plan carries is always passed on; the budget is never read.
//
// Concurrency: event loop thread, GIL held; suspends only while awaiting the service.
#include "quarlo/interfaces/rag/adapter.hpp"
#include "bridge/names.hpp"

namespace qo::mod::interfaces::rag::adapters::memory {

namespace py = pybind11;
namespace adapter = qo::mod::interfaces::rag::adapter;

namespace {

// Turns a retrieval plan into one keyword call of the service's search and each hit into a
// candidate. The service is the only state, so concurrent retrievals share nothing else through
// the adapter. Retrieve builds the arguments, awaits the answer and copies the hits in the order
// received; Bind exposes the class and registers it with RetrievalProvider.
struct Adapter {
  py::object service;
};

// Missing plan fields fall back to 5 for top_k and an empty string for query, so even an empty
// query is sent to the service. An error from the search reaches the caller.
qo::py::Task<py::object> Retrieve(py::object self, py::object plan) {
  py::object top_k = qo::py::AttrOr(plan, "top_k", py::int_(5));
  py::object tenant = qo::py::AttrOr(plan, "tenant", py::none());
  py::dict kwargs;
  kwargs["query"] = qo::py::AttrOr(plan, "query", py::str(""));
  kwargs["limit"] = top_k;
  // Left out altogether when None, so a service whose search has no tenant parameter still works
  // for plans without one. With a tenant such a service raises, and the read is not answered
  // unscoped.
  if (!tenant.is_none()) kwargs["tenant"] = tenant;
  py::object service = qo::py::Self<Adapter>(self).service;
  py::object pending = service.attr("search")(**kwargs);
  py::object hits = co_await qo::py::Await(std::move(pending));
  py::list out;
  py::str source("memory");
  for (py::handle hit : hits) {
    py::object key = qo::py::Attr(hit, "key");
    py::dict metadata;
    metadata["key"] = key;
    // Applied after "key" is set, so a "key" entry in the hit's own metadata replaces it there,
    // while the candidate's document_id keeps the hit's attribute.
    metadata.attr("update")(qo::py::PeekAttr(hit, "metadata"));  // copied: the hit keeps no dict made for it
    out.append(adapter::NewCandidate(qo::py::Attr(hit, "content"), qo::py::Attr(hit, "score"), source, key, metadata));
  }
  co_return out;
}

void Bind(py::module_& m) {
  m.doc() = "The RAG provider \"memory\": MemoryRetrieverAdapter.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kRetrievalProvider));
  py::class_<Adapter> cls(m, "MemoryRetrieverAdapter",
                          "The RAG provider \"memory\": the memory service's search, each hit one candidate.",
                          qo::py::GcMembers<Adapter, &Adapter::service>());
  cls.def(py::init([](py::object service) { return Adapter{std::move(service)}; }), py::arg("memory_service"));
  cls.def_property_readonly("provider_id", [](py::handle) { return py::str("memory"); }, "Always \"memory\".");
  cls.def_property_readonly("_memory_service", [](Adapter& a) { return a.service; });
  qo::py::DefAsync(cls, "retrieve", qo::py::MakeFast("retrieve", &Retrieve), "self, plan: Any",
                   "The service's hits for the plan's query (limit = top_k, tenant when the plan has one) as\n"
                   "candidates with source_id \"memory\" and the hit's key as document_id.");
  // Registration gives isinstance support without inheritance, and it does not verify that the
  // abstract members are present.
  base.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("MemoryRetrieverAdapter"));
}

}  // namespace

}  // namespace qo::mod::interfaces::rag::adapters::memory

namespace qo::modules {
void BindInterfacesRagAdaptersMemory(pybind11::module_& m) { qo::mod::interfaces::rag::adapters::memory::Bind(m); }
}  // namespace qo::modules
