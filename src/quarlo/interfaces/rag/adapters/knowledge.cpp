// quarlo.interfaces.rag.adapters.knowledge: the RAG provider "knowledge" over a knowledge engine's
// rag_chunks. A budget goes only to an engine that takes one; a tenant-scoped read that the engine
// cannot scope is refused (TenantUnsupportedByEngineError) rather than answered unscoped. What the
// engine accepts is read once from its declared parameters and remembered.
//
// Concurrency: event loop thread, GIL held; suspends only while awaiting the engine.
#include <string>

#include "quarlo/interfaces/rag/adapter.hpp"
#include "bridge/names.hpp"

namespace qo::mod::interfaces::rag::adapters::knowledge {

namespace py = pybind11;
namespace adapter = qo::mod::interfaces::rag::adapter;

namespace {

// Turns a retrieval plan into one rag_chunks call and the returned chunks into candidates. The
// object holds the engine and two cached answers about it, each filled through Accepts when a plan
// first carries that argument. Retrieve settles budget and tenant, calls the engine, awaits it and
// converts the items. Bind exposes all this to Python and registers the class with
// RetrievalProvider.
struct Adapter {
  py::object engine;
  // Stays -1 until a plan carries a tenant, then holds for the adapter's lifetime: a rag_chunks
  // swapped in later is still judged by the first signature.
  int accepts_tenant = -1;  // -1 unknown, 0 no, 1 yes
  int accepts_budget = -1;
};

// Decides from the signature alone, without calling the operation. Asked for "tenant",
// rag_chunks(query, k) gives false, while rag_chunks(query, **kw) gives true.
bool Accepts(py::object rag_chunks, py::object name) {
  py::handle signature = qo::py::Imported(qo::py::ImportName::kInspectSignature);
  py::handle var_keyword = qo::py::Imported(qo::py::ImportName::kInspectParameterVARKEYWORD);
  py::object sig;
  try {
    sig = signature(rag_chunks);
  } catch (py::error_already_set& e) {
    // inspect.signature raises these for callables it cannot inspect, such as some builtins.
    // Answering true passes the argument on, so a callable that rejects it raises an error instead
    // of the argument being dropped silently.
    if (e.matches(PyExc_TypeError) || e.matches(PyExc_ValueError)) return true;
    throw;
  }
  py::object params = sig.attr("parameters");
  if (qo::py::Truthy(params.attr("__contains__")(name))) return true;
  // A ** parameter is listed under its own name, so the lookup above misses it and the kinds have
  // to be examined.
  for (py::handle p : params.attr("values")()) {
    if (py::object(p.attr("kind")).is(var_keyword)) return true;
  }
  return false;
}

py::object Field(py::handle plan, const char* name, py::object fallback) { return qo::py::AttrOr(plan, name, fallback); }

// Both parameters are taken by value, so the coroutine frame keeps the adapter and the plan alive
// across the suspension. Plan fields are read with fallbacks: a plan without top_k asks for 5
// chunks, and one without query sends an empty string.
qo::py::Task<py::object> Retrieve(py::object self, py::object plan) {
  py::object top_k = Field(plan, "top_k", py::int_(5));
  py::object budget = Field(plan, "budget", py::none());
  py::dict extra;
  // A budget is optional for the read: an engine that does not take one is still called, just
  // without it. A plan with no budget leaves the cached answer untouched.
  if (!budget.is_none()) {
    Adapter& a = qo::py::Self<Adapter>(self);
    if (a.accepts_budget < 0) a.accepts_budget = Accepts(a.engine.attr("rag_chunks"), py::str("budget")) ? 1 : 0;
    if (a.accepts_budget == 1) extra["budget"] = budget;
  }
  py::object tenant = Field(plan, "tenant", py::none());
  py::object query = Field(plan, "query", py::str(""));
  Adapter& a = qo::py::Self<Adapter>(self);
  py::object engine = a.engine;
  extra["k"] = top_k;
  if (!tenant.is_none()) {
    if (a.accepts_tenant < 0) a.accepts_tenant = Accepts(engine.attr("rag_chunks"), py::str("tenant")) ? 1 : 0;
    // Tested before rag_chunks is called, so a refused read does not reach the engine.
    if (a.accepts_tenant == 0) {
      std::string message = "tenant=" + qo::py::Repr(tenant) + " was requested but " +
                            py::cast<std::string>(py::type::handle_of(engine).attr("__name__")) +
                            ".rag_chunks does not accept a `tenant` argument, so the read cannot be scoped. "
                            "Returning unscoped results would answer from the wrong namespace, and returning none "
                            "would look like 'no match'.";
      qo::py::Raise(qo::py::Imported(qo::py::ImportName::kInterfacesRagTenantUnsupportedByEngineError), message);
    }
    extra["tenant"] = tenant;
  }
  // The query goes by position, which leaves the engine free in naming that parameter; k, budget
  // and tenant go by keyword and must match by name.
  py::object pending = engine.attr("rag_chunks")(query, **extra);
  py::object items = co_await qo::py::Await(std::move(pending));
  py::list out;
  py::str source("knowledge");
  for (py::handle item : items) {
    py::object chunk_id = qo::py::Attr(item, "chunk_id");
    py::dict metadata;
    metadata["chunk_id"] = chunk_id;
    metadata["document_id"] = qo::py::Attr(item, "document_id");
    // Runs after the two keys are set, so the item's own metadata wins: if it holds "chunk_id",
    // that value replaces the one above. The candidate's document_id still comes from the
    // attribute.
    metadata.attr("update")(qo::py::PeekAttr(item, "metadata"));  // copied: the item keeps no dict made for it
    // The chunk id fills the candidate's document_id; the id of the document the chunk belongs to
    // is passed on through metadata.
    out.append(adapter::NewCandidate(qo::py::Attr(item, "text"), qo::py::Attr(item, "score"), source, chunk_id,
                                     metadata));
  }
  co_return out;
}

void Bind(py::module_& m) {
  m.doc() = "The RAG provider \"knowledge\": KnowledgeRetrieverAdapter and TenantUnsupportedByEngineError.";
  // Loads the module that defines RetrievalProvider before the next line looks the class up.
  qo::py::ImportModule("quarlo.interfaces.rag.adapter");
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kRetrievalProvider));
  py::object error = qo::py::DefineException(
      m, "TenantUnsupportedByEngineError", PyExc_TypeError,
      "A tenant-scoped read was asked of a knowledge engine whose rag_chunks cannot take a tenant.");
  qo::py::DefFunction(
      m, "_accepts", [](py::object rag_chunks, py::object name) { return Accepts(rag_chunks, name); },
      "rag_chunks: Any, name: str",
      "Whether the operation declares `name` or takes arbitrary named arguments; True when its parameters\n"
      "cannot be inspected.");
  py::class_<Adapter> cls(m, "KnowledgeRetrieverAdapter",
                          "The RAG provider \"knowledge\": the engine's rag_chunks, each item one candidate.",
                          qo::py::GcMembers<Adapter, &Adapter::engine>());
  cls.def(py::init([](py::object engine) { return Adapter{std::move(engine), -1, -1}; }), py::arg("engine"));
  cls.def_property_readonly("provider_id", [](py::handle) { return py::str("knowledge"); }, "Always \"knowledge\".");
  cls.def_property_readonly("_engine", [](Adapter& a) { return a.engine; });
  // Shows the cached state to Python as None for -1, False for 0 and True for 1.
  auto answer = [](int v) -> py::object { return v < 0 ? py::object(py::none()) : py::object(py::bool_(v == 1)); };
  cls.def_property_readonly("_engine_accepts_tenant", [answer](Adapter& a) { return answer(a.accepts_tenant); });
  cls.def_property_readonly("_engine_accepts_budget", [answer](Adapter& a) { return answer(a.accepts_budget); });
  qo::py::DefAsync(cls, "retrieve", qo::py::MakeFast("retrieve", &Retrieve), "self, plan: Any",
                   "The engine's chunks for the plan's query (k = top_k; tenant and budget where the engine takes\n"
                   "them) as candidates with source_id \"knowledge\" and the chunk id as document_id.");
  // Makes the class a virtual subclass: isinstance against RetrievalProvider succeeds without
  // inheritance. Python does not check abstract members on this path, so provider_id and retrieve
  // have to be kept in step with the contract by hand.
  base.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("KnowledgeRetrieverAdapter", "TenantUnsupportedByEngineError"));
}

}  // namespace

}  // namespace qo::mod::interfaces::rag::adapters::knowledge

namespace qo::modules {
void BindInterfacesRagAdaptersKnowledge(pybind11::module_& m) { qo::mod::interfaces::rag::adapters::knowledge::Bind(m); }
}  // namespace qo::modules
