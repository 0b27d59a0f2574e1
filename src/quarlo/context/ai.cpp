// quarlo.context.ai: the light context records (knowledge, memory, session and AIContext) that the
// package quarlo.context exports. They carry data only.
#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::context::ai {

namespace py = pybind11;

// One set per request: the empty lists and dicts are made on first read, and a record of texts alone
// stays out of the cyclic collector.
struct KnowledgeContext {
  qo::py::LazyList chunks, sources;
};
struct MemoryContext {
  qo::py::LazyList items;
  py::object session_id;
};
struct SessionContext {
  // `session_id` is registered below without a default, so a caller has to supply it, while
  // `user_id` falls back to None. Code that reads `user_id` must therefore be ready for None.
  py::object session_id, user_id;
  qo::py::LazyDict metadata;
};
struct AIContext {
  // Only `query` has no default. The three parts start as None, so a reader has to test each one
  // before using its attributes, unlike the AIContext of quarlo.context.base, which builds every
  // part.
  py::object query, knowledge, memory, session;
  qo::py::LazyDict metadata;
};

namespace {

// The records are registered first and the signatures set afterwards, because the signature calls
// fetch each class from `m` by name and would fail on a class not yet there.
void Bind(py::module_& m) {
  m.doc() = "Light context records: knowledge chunks and sources, memory items, the session, and an AIContext "
            "of a query with optional parts.";
  qo::py::Record<KnowledgeContext>(m, "KnowledgeContext", "Knowledge chunks with their sources.")
      .field("chunks", &KnowledgeContext::chunks, qo::py::kNewList)
      .field("sources", &KnowledgeContext::sources, qo::py::kNewList)
      .untracked_while_atomic();
  qo::py::Record<MemoryContext>(m, "MemoryContext", "Memory items of a session.")
      .field("items", &MemoryContext::items, qo::py::kNewList)
      .field("session_id", &MemoryContext::session_id, qo::py::kNone)
      .untracked_while_atomic();
  qo::py::Record<SessionContext>(m, "SessionContext", "Who the session belongs to.")
      .field("session_id", &SessionContext::session_id)
      .field("user_id", &SessionContext::user_id, qo::py::kNone)
      .field("metadata", &SessionContext::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::Record<AIContext>(m, "AIContext", "A query with its optional knowledge, memory and session parts.")
      .field("query", &AIContext::query)
      .field("knowledge", &AIContext::knowledge, qo::py::kNone)
      .field("memory", &AIContext::memory, qo::py::kNone)
      .field("session", &AIContext::session, qo::py::kNone)
      .field("metadata", &AIContext::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  // The number equals the count of leading fields declared without a default: 0 here, as both
  // lists have one, and 1 for SessionContext (`session_id`) and AIContext (`query`). Adding or
  // removing a required field means changing it too.
  qo::py::SetRecordSignature(m.attr("KnowledgeContext"), 0, {}, qo::py::EnumDefault::kFactory);
  qo::py::SetRecordSignature(m.attr("MemoryContext"), 0, {}, qo::py::EnumDefault::kFactory);
  qo::py::SetRecordSignature(m.attr("SessionContext"), 1, {}, qo::py::EnumDefault::kFactory);
  qo::py::SetRecordSignature(m.attr("AIContext"), 1, {}, qo::py::EnumDefault::kFactory);
  // The package quarlo.context re-exports these same four names from its own list, so a rename has
  // to be made in both places.
  m.attr("__all__") = py::list(py::make_tuple("KnowledgeContext", "MemoryContext", "SessionContext", "AIContext"));
}

}  // namespace

}  // namespace qo::mod::context::ai

namespace qo::modules {
void BindContextAi(pybind11::module_& m) { qo::mod::context::ai::Bind(m); }
}  // namespace qo::modules
