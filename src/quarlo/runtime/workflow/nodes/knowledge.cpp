// quarlo.runtime.workflow.nodes.knowledge: KnowledgeNode, the executor of "knowledge" nodes. A node
// searches the knowledge base ("query", "strategy", "max_results") and hands the chunks on, or
// ingests documents ("documents", "source_id", "source_title") as one source, through the
// KnowledgeRuntime facade. Failures of the runtime come back as failed outputs.
//
// Tenancy: the node acts in the run's tenant (its context's tenant_id; None is the knowledge base's
// default namespace), for searches and ingests alike, so two tenants' workflows never read or
// write each other's knowledge.
//
// Concurrency: event loop thread, GIL held; one executor serves every knowledge node.
#include <string>
#include <utility>

#include "bridge/bridge.hpp"
#include "bridge/copies.hpp"
#include "bridge/names.hpp"
#include "bridge/typed_state.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"
#include "quarlo/runtime/workflow/nodes/common.hpp"

namespace qo::mod::runtime::workflow::nodes::knowledge {
namespace py = pybind11;

namespace {

namespace contracts = qo::mod::runtime::workflow::contracts;
namespace common = qo::mod::runtime::workflow::nodes::common;
using qo::py::Steal;
using common::Has;
using common::GetOr;
using qo::py::Task;

// The runtime is kept as a plain Python object and reached by attribute. None is a legal value,
// which Execute turns into a failed output before it picks an operation.
struct KnowledgeState {
  py::object knowledge;
};

// None, "", [] and 0 all count as not filled.
bool Filled(py::handle v) { return !v.is_none() && qo::py::Truthy(v); }

py::object Output(py::handle node, py::dict output) { return common::Output(node, true, std::move(output), py::none()); }

// The message text of the error being handled; rethrows what is not an ordinary error.
py::object MessageOfCurrent() {
  // Works only from inside a catch block, because the bare `throw;` below needs an exception in
  // flight and would otherwise end the process.
  py::object exc;
  try {
    throw;
  } catch (py::error_already_set& e) {
    // Errors that are not ordinary, cancellation among them, leave through the caller's catch
    // block, so they never become the text of a failed output.
    if (!qo::py::IsOrdinary(e)) throw;
    exc = e.value();
  } catch (...) {
    // A C++ exception is first turned into a Python one, so both branches end in the same
    // `str(exc)`.
    exc = qo::py::ExceptionObject(::qo::py::CurrentError());
  }
  // This is the text of `str(exc)` without the exception type; a KeyError for x, for example,
  // gives just 'x' in quotes.
  return Steal(PyObject_Str(exc.ptr()));
}

// The arguments are owned objects and not handles because the coroutine can outlive its caller's
// references while it is suspended.
Task<py::object> ExecuteSearch(py::object self, py::object node, py::object context) {
  py::object runtime = qo::py::State<KnowledgeState>(self).knowledge;
  py::object config = qo::py::Attr(node, "config");
  if (!Has(config, "query")) co_return common::Fail(node, std::string("missing 'query' in config"));
  // Only the query has its "$" references resolved; `strategy` and `max_results` are passed on
  // below as they stand in the config.
  common::Resolved resolved_query = common::ResolveOrFail(node, config[py::str("query")], context);
  if (resolved_query.failure) co_return resolved_query.failure;
  py::object query = std::move(resolved_query.value);
  py::object chunks;
  py::object failure;
  // Both the call and the await are inside the try, since the runtime may raise while building the
  // awaitable or while running it. `failure` stays null on success, and that is what the check
  // after the block tests.
  try {
    // The resolved query is passed as its `str()`, so a reference that yields 42 searches for
    // "42". Without the optional keys the runtime gets a strategy of None and at most 10 results.
    py::object running = qo::py::Attr(runtime, "search")(
        Steal(PyObject_Str(query.ptr())), py::arg("strategy") = GetOr(config, "strategy", py::none()),
        py::arg("max_results") = GetOr(config, "max_results", py::int_(10)),
        py::arg("tenant") = qo::py::Attr(context, "tenant_id"));
    chunks = co_await qo::py::Await(std::move(running));
  } catch (...) {
    failure = MessageOfCurrent();
  }
  if (failure) co_return common::Fail(node, failure);
  py::list rows;
  // Each chunk is reduced to a dict of three fields, in the order the runtime returned them. The
  // count is the number of rows found, not the limit asked for: 3 hits under a limit of 10 give 3.
  for (py::handle chunk : chunks) {
    py::dict row;
    row["id"] = qo::py::Attr(chunk, "id");
    row["content"] = qo::py::Attr(chunk, "content");
    row["score"] = qo::py::Attr(chunk, "score");
    rows.append(row);
  }
  py::dict output;
  output["chunks"] = rows;
  output["count"] = py::int_(py::len(rows));
  co_return Output(node, output);
}

Task<py::object> ExecuteIngest(py::object self, py::object node, py::object context) {
  py::object runtime = qo::py::State<KnowledgeState>(self).knowledge;
  py::object config = qo::py::Attr(node, "config");
  // Both keys are checked before anything is resolved, so with both absent the message names
  // 'documents'.
  if (!Has(config, "documents")) co_return common::Fail(node, std::string("missing 'documents' in config"));
  if (!Has(config, "source_id")) co_return common::Fail(node, std::string("missing 'source_id' in config"));
  // References are resolved in `documents` alone; `source_id` and `source_title` reach the request
  // exactly as configured.
  common::Resolved resolved_documents = common::ResolveOrFail(node, config[py::str("documents")], context);
  if (resolved_documents.failure) co_return resolved_documents.failure;
  py::object documents = std::move(resolved_documents.value);
  py::object result;
  py::object failure;
  try {
    // The ingest request of the knowledge runtime, from its module when the runtime is in use.
    py::object request_cls =
        py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kKnowledgeIngestRequest));
    // The request is built inside the try, so arguments its class refuses come back as a failed
    // output, just like an error from the ingest itself.
    py::object request = request_cls(py::arg("documents") = documents, py::arg("source_id") = config[py::str("source_id")],
                                     py::arg("source_title") = GetOr(config, "source_title", py::str("")),
                                     py::arg("tenant") = qo::py::Attr(context, "tenant_id"));
    py::object running = qo::py::Attr(runtime, "ingest")(request);
    result = co_await qo::py::Await(std::move(running));
  } catch (...) {
    failure = MessageOfCurrent();
  }
  if (failure) co_return common::Fail(node, failure);
  py::dict output;
  // The id reported is the one in the runtime's result, not the one read from the config.
  output["source_id"] = qo::py::Attr(result, "source_id");
  output["chunks_created"] = qo::py::Attr(result, "chunks_created");
  co_return Output(node, output);
}

// Checks for a runtime first, then hands over to the coroutine of the chosen operation and returns
// its output unchanged.
Task<py::object> Execute(py::object self, py::object node, py::object context) {
  if (qo::py::State<KnowledgeState>(self).knowledge.is_none()) {
    co_return common::Fail(node, std::string("no knowledge runtime configured"));
  }
  // The default applies only when the key is absent: an explicit None stays None and ends in the
  // unknown-operation failure.
  py::object operation = GetOr(qo::py::Attr(node, "config"), "operation", py::str("search"));
  // The exact-type test comes first, so a value that is not a plain str is never compared and
  // falls through to the failure at the end.
  if (PyUnicode_CheckExact(operation.ptr()) && qo::py::Equal(operation, py::str("search"))) {
    py::object out = co_await ExecuteSearch(self, node, context);
    co_return out;
  }
  if (PyUnicode_CheckExact(operation.ptr()) && qo::py::Equal(operation, py::str("ingest"))) {
    py::object out = co_await ExecuteIngest(self, node, context);
    co_return out;
  }
  // `Repr` keeps the quotes, so an operation of delete reads as 'delete' and cannot be mistaken
  // for a non-string value.
  co_return common::Fail(node, "unknown knowledge operation: " + qo::py::Repr(operation));
}

// Looks at the raw config without resolving anything: a query of "$input.q" passes as a non-empty
// string, and whether it finds a value shows only at execution. An empty `documents` list or a
// `source_id` of 0 is refused.
bool Validate(py::handle, py::handle node) {
  py::object config = qo::py::Attr(node, "config");
  py::object operation = GetOr(config, "operation", py::str("search"));
  if (!PyUnicode_CheckExact(operation.ptr())) return false;
  if (qo::py::Equal(operation, py::str("ingest"))) {
    return Filled(GetOr(config, "documents", py::none())) && Filled(GetOr(config, "source_id", py::none()));
  }
  if (qo::py::Equal(operation, py::str("search"))) return Filled(GetOr(config, "query", py::none()));
  return false;
}

}  // namespace
}  // namespace qo::mod::runtime::workflow::nodes::knowledge

namespace qo::modules {

void BindRuntimeWorkflowNodesKnowledge(py::module_& m) {
  namespace kn = qo::mod::runtime::workflow::nodes::knowledge;
  m.doc() = "The knowledge node: search the knowledge base or ingest documents into it as a workflow step.";
  py::object base = qo::mod::runtime::workflow::nodes::common::NodeInterface();
  py::object cls = qo::py::MakeStateClass<kn::KnowledgeState, &kn::KnowledgeState::knowledge>(
      m, "KnowledgeNode",
      "Runs \"knowledge\" nodes: \"search\" (default) for config[\"query\"] (output {\"chunks\", \"count\"}) or "
      "\"ingest\" of config[\"documents\"] as source config[\"source_id\"] (output {\"source_id\", "
      "\"chunks_created\"}), in the run's tenant, through the knowledge runtime.",
      py::make_tuple(base));
  // The runtime may be left out, so a node can be built and validated without one; executing it
  // then gives a failed output.
  qo::py::DefMethod(
      cls, "__init__",
      [](py::object self, py::object knowledge) { qo::py::InitState(self, kn::KnowledgeState{knowledge}); },
      py::arg("knowledge") = py::none());
  qo::py::DefStateProperty(cls, "_knowledge", &kn::KnowledgeState::knowledge, "The knowledge runtime, or None.");
  qo::py::DefAsync(cls, "execute", &kn::Execute, "self, node, context",
                   "Searches or ingests; configuration problems and runtime failures give a failed output.");
  // Execute calls the C++ coroutines directly, so a Python subclass that overrides this method or
  // the next does not change what `execute` runs.
  qo::py::DefAsync(cls, "_execute_search", &kn::ExecuteSearch, "self, node, context", "The search operation.");
  qo::py::DefAsync(cls, "_execute_ingest", &kn::ExecuteIngest, "self, node, context", "The ingest operation.");
  qo::py::DefCopies(m, cls, {{"knowledge", "_knowledge"}});
  qo::mod::runtime::workflow::nodes::common::FinishNodeClass(
      m, cls, "KnowledgeNode", "knowledge", &kn::Validate,
      "True when the operation's required keys are present and not empty.");
}

}  // namespace qo::modules
