// quarlo.runtime.workflow.nodes.memory: MemoryNode, the executor of "memory" nodes. A node stores
// one new memory record built from its configuration ("content", "memory_type") or searches memory
// ("query", "limit") and hands the hits on as plain dicts; through the memory runtime when one was
// given, else through the store and search pipelines.
//
// Tenancy: a run that names a tenant (its context's tenant_id) acts in that tenant only. A node
// configuration naming another tenant is refused with a failed output; it never reaches another
// tenant's memory. A run without a tenant acts as a system operation in the configured "tenant",
// or "default".
//
// Concurrency: event loop thread, GIL held; one executor serves every memory node.
#include <string>
#include <utility>

#include "bridge/bridge.hpp"
#include "bridge/copies.hpp"
#include "bridge/names.hpp"
#include "bridge/typed_state.hpp"
#include "lib/telemetry/ids.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"
#include "quarlo/runtime/workflow/nodes/common.hpp"

namespace qo::mod::runtime::workflow::nodes::memory {
namespace py = pybind11;

namespace {

namespace contracts = qo::mod::runtime::workflow::contracts;
namespace common = qo::mod::runtime::workflow::nodes::common;
using qo::py::Steal;
using common::Has;
using common::GetOr;
using qo::py::Task;

// A member that was not given is None, not a null object, because __init__ defaults all three to
// None. When memory is set it wins over store and search, so the pipelines are used only while
// memory is None.
struct MemoryState {
  py::object store, search, memory;
};

// Raw pointers to the Python classes this node calls to build its records, queries and requests.
// BindRuntimeWorkflowNodesMemory fills them by position, so a change of order here must be made
// there too; since all six have the same type, a swap would still compile.
struct Classes {
  PyObject *record, *memory_type, *query, *tenant_context, *store_request, *search_request;
};
// All null until the module is bound, which has to happen before an execute call reaches Cls.
Classes g_cls{};

// Takes a new reference for the returned object's lifetime, so g_cls keeps its own reference when
// the temporary goes away.
py::object Cls(PyObject* p) { return py::reinterpret_borrow<py::object>(p); }

// "store", "search" or None, from the configuration's keys.
py::object Operation(py::handle config) {
  // An explicit operation settles the matter: with "operation" set to "Store" the result is None,
  // even if "content" is there to suggest a store, because the comparison is exact and there is no
  // fallback to the other keys.
  if (Has(config, "operation")) {
    // Compared by its str() form, so a value that is not a string does not raise a type error here
    // but simply matches neither name.
    py::object text = Steal(PyObject_Str(config[py::str("operation")].ptr()));
    if (qo::py::Equal(text, py::str("store")) || qo::py::Equal(text, py::str("search"))) return text;
    return py::none();
  }
  // Without "operation", exactly one of the two keys has to be present. Content alone means store
  // and query alone means search; both together are ambiguous and give None, as does neither.
  const bool content = Has(config, "content"), query = Has(config, "query");
  if (content && !query) return py::str("store");
  if (query && !content) return py::str("search");
  return py::none();
}

py::object Scope(py::handle tenant_id) { return tenant_id.is_none() ? py::object(py::str("default")) : py::reinterpret_borrow<py::object>(tenant_id); }

// The tenant the node acts in, or a failure message (empty when none).
std::pair<py::object, std::string> Tenant(py::handle config, py::handle context) {
  // The outcomes: run "a" with config "b" is refused, run "a" with config "a" or none gives "a",
  // no run tenant with config "b" gives "b", and neither gives "default". Callers must test the
  // message first, since the tenant object is null on refusal.
  py::object run_tenant = qo::py::Attr(context, "tenant_id");
  if (Has(config, "tenant")) {
    py::object configured = config[py::str("tenant")];
    if (!run_tenant.is_none() && !qo::py::Equal(configured, run_tenant)) {
      return {py::object(), "memory node tenant " + qo::py::Repr(configured) + " differs from the run's tenant " +
                                qo::py::Repr(run_tenant)};
    }
    return {configured, std::string()};
  }
  return {Scope(run_tenant), std::string()};
}

py::object Output(py::handle node, bool success, py::dict output, py::object error) {
  return common::Output(node, success, std::move(output), std::move(error));
}

// Each precondition that fails ends the coroutine with a failed output before anything is sent to
// memory; the only suspension is the wait for the runtime or pipeline near the end.
Task<py::object> ExecuteStore(py::object self, py::object node, py::object context) {
  const MemoryState& st = qo::py::State<MemoryState>(self);
  // Own references are taken for the coroutine's frame, so the objects stay alive across the
  // co_await whatever happens to the node's state meanwhile.
  py::object memory = st.memory, store = st.store;
  if (memory.is_none() && store.is_none()) co_return common::Fail(node, std::string("no store pipeline configured"));
  py::object config = qo::py::Attr(node, "config");
  if (!Has(config, "content")) co_return common::Fail(node, std::string("missing 'content' in config"));
  // A failure from resolving the content is already a complete node output and is returned as it
  // stands.
  common::Resolved resolved_content = common::ResolveOrFail(node, config[py::str("content")], context);
  if (resolved_content.failure) co_return resolved_content.failure;
  py::object content = std::move(resolved_content.value);
  py::object memory_type;
  try {
    // Calling the class looks the value up, with "fact" used when the configuration has none.
    memory_type = Cls(g_cls.memory_type)(GetOr(config, "memory_type", py::str("fact")));
  } catch (py::error_already_set& e) {
    // Only a ValueError, meaning an unknown type name, becomes a failed output. Every other Python
    // exception goes on to the caller.
    if (!e.matches(PyExc_ValueError)) throw;
    py::object text = Steal(PyObject_Str(e.value().ptr()));
    co_return common::Fail(node, "invalid memory_type: " + qo::py::Utf8(text));
  }
  // Read once, so that created_at and updated_at of the new record are exactly equal.
  py::object now = qo::py::LocalNow();
  // Has to come before the record is built and sent: the tenant found here goes into the record
  // and, with a memory runtime, into the tenant context as well.
  auto [tenant, refused] = Tenant(config, context);
  if (!refused.empty()) co_return common::Fail(node, refused);
  // The id is made here and not taken from the result, so the output can name the record even when
  // storing it failed.
  py::object id = qo::py::FromUtf8(qo::telemetry::NewUuid4());
  py::object record = Cls(g_cls.record)(
      py::arg("id") = id, py::arg("content") = Steal(PyObject_Str(content.ptr())), py::arg("memory_type") = memory_type,
      py::arg("tenant") = tenant, py::arg("version") = 1, py::arg("metadata") = py::dict(), py::arg("created_at") = now,
      py::arg("updated_at") = now);
  py::object running;
  if (!memory.is_none()) {
    // The runtime gets the tenant twice, in the record and in the context. The store pipeline
    // below gets it through the record alone.
    running = qo::py::Attr(memory, "store")(record, Cls(g_cls.tenant_context)(py::arg("tenant_id") = tenant));
  } else {
    running = qo::py::Attr(store, "execute")(Cls(g_cls.store_request)(py::arg("record") = record));
  }
  py::object result = co_await qo::py::Await(std::move(running));
  const bool success = qo::py::Truthy(qo::py::Attr(result, "success"));
  py::dict output;
  output["id"] = id;
  output["stored"] = py::bool_(success);
  // An unsuccessful store still returns its dict, with "stored" False next to the id, plus the
  // result's error. ExecuteSearch differs here: it reports failure through common::Fail.
  co_return Output(node, success, output, success ? py::object(py::none()) : qo::py::Attr(result, "error"));
}

// Follows the same order as ExecuteStore: check the backend, resolve the text, settle the tenant,
// then make the one awaited call.
Task<py::object> ExecuteSearch(py::object self, py::object node, py::object context) {
  const MemoryState& st = qo::py::State<MemoryState>(self);
  py::object memory = st.memory, search = st.search;
  if (memory.is_none() && search.is_none()) co_return common::Fail(node, std::string("no search pipeline configured"));
  py::object config = qo::py::Attr(node, "config");
  if (!Has(config, "query")) co_return common::Fail(node, std::string("missing 'query' in config"));
  common::Resolved resolved_text = common::ResolveOrFail(node, config[py::str("query")], context);
  if (resolved_text.failure) co_return resolved_text.failure;
  py::object text = std::move(resolved_text.value);
  // The text is turned into a str, while the limit is passed on as configured, with 10 as the
  // default. An exception raised by the query class is not caught here.
  py::object query = Cls(g_cls.query)(py::arg("text") = Steal(PyObject_Str(text.ptr())),
                                       py::arg("limit") = GetOr(config, "limit", py::int_(10)));
  auto [tenant, refused] = Tenant(config, context);
  if (!refused.empty()) co_return common::Fail(node, refused);
  // Built for both branches, because a query carries no tenant here: the runtime takes the context
  // as its second argument and the pipeline finds it inside the request.
  py::object tenant_context = Cls(g_cls.tenant_context)(py::arg("tenant_id") = tenant);
  py::object running;
  if (!memory.is_none()) {
    running = qo::py::Attr(memory, "search")(query, tenant_context);
  } else {
    running = qo::py::Attr(search, "execute")(
        Cls(g_cls.search_request)(py::arg("query") = query, py::arg("context") = tenant_context));
  }
  py::object result = co_await qo::py::Await(std::move(running));
  if (!qo::py::Truthy(qo::py::Attr(result, "success"))) {
    py::object error = qo::py::Attr(result, "error");
    // A None or empty error would leave the failed output without a reason, so a fixed message
    // takes its place.
    if (error.is_none() || !qo::py::Truthy(error)) co_return common::Fail(node, std::string("memory search failed"));
    co_return common::Fail(node, error);
  }
  py::object data = qo::py::Attr(result, "data");
  py::list results;
  // A successful result whose data is None counts as a search without hits: "results" is an empty
  // list, "count" is 0 and the node succeeds.
  if (!data.is_none()) {
    for (py::handle hit : qo::py::Attr(data, "items")) {
      // Only id and content are copied, into a new dict per hit; other attributes of a hit do not
      // reach the following nodes.
      py::dict row;
      row["id"] = qo::py::Attr(hit, "id");
      row["content"] = qo::py::Attr(hit, "content");
      results.append(row);
    }
  }
  py::dict output;
  output["results"] = results;
  // Counts the rows returned, so two hits give 2; it is not a total of matches beyond the limit.
  output["count"] = py::int_(py::len(results));
  co_return Output(node, true, output, py::none());
}

Task<py::object> Execute(py::object self, py::object node, py::object context) {
  py::object config = qo::py::Attr(node, "config");
  py::object operation = Operation(config);
  if (operation.is_none()) {
    // Operation returns None for two reasons, told apart here: an explicit name that is neither
    // "store" nor "search", or keys that do not settle the choice.
    if (Has(config, "operation")) {
      co_return common::Fail(node, "unknown memory operation: " + qo::py::Repr(config[py::str("operation")]));
    }
    co_return common::Fail(node,
                           std::string("cannot determine memory operation: set config['operation'] to 'store' or 'search'"));
  }
  // None has been dealt with above, so whatever is not "store" must be "search".
  if (qo::py::Equal(operation, py::str("store"))) {
    py::object out = co_await ExecuteStore(self, node, context);
    co_return out;
  }
  py::object out = co_await ExecuteSearch(self, node, context);
  co_return out;
}

}  // namespace
}  // namespace qo::mod::runtime::workflow::nodes::memory

namespace qo::modules {

void BindRuntimeWorkflowNodesMemory(py::module_& m) {
  namespace mm = qo::mod::runtime::workflow::nodes::memory;
  m.doc() = "The memory node: store one memory or search memory as a workflow step.";
  using qo::py::ImportName;
  // The added reference is not given back in this code, which is what keeps the raw pointers in
  // g_cls valid after the lambda returns.
  auto keep = [](ImportName name) { return qo::py::Imported(name).inc_ref().ptr(); };
  // The order must match the declaration of Classes: record, memory type, query, tenant context,
  // store request, search request.
  mm::g_cls = mm::Classes{keep(ImportName::kMemoryRecord), keep(ImportName::kMemoryType),
                          keep(ImportName::kMemorySearchQuery), keep(ImportName::kTenantContext),
                          keep(ImportName::kStoreRequest), keep(ImportName::kSearchRequest)};
  py::object base = qo::mod::runtime::workflow::nodes::common::NodeInterface();
  py::object cls = qo::py::MakeStateClass<mm::MemoryState, &mm::MemoryState::store, &mm::MemoryState::search,
                                          &mm::MemoryState::memory>(
      m, "MemoryNode",
      "Runs \"memory\" nodes: \"store\" a record of config[\"content\"] (type config[\"memory_type\"], default "
      "\"fact\"), or \"search\" config[\"query\"] (config[\"limit\"], default 10); the operation is "
      "config[\"operation\"] or follows from which of content and query is set. A run with a tenant acts in it "
      "alone.",
      py::make_tuple(base));
  // The memory runtime can be passed by keyword only, while store and search may also be
  // positional.
  qo::py::DefMethod(
      cls, "__init__",
      [](py::object self, py::object store, py::object search, py::object memory) {
        qo::py::InitState(self, mm::MemoryState{store, search, memory});
      },
      py::arg("store") = py::none(), py::arg("search") = py::none(), py::kw_only(), py::arg("memory") = py::none());
  qo::py::DefStateProperty(cls, "_store", &mm::MemoryState::store, "The store pipeline, or None.");
  qo::py::DefStateProperty(cls, "_search", &mm::MemoryState::search, "The search pipeline, or None.");
  qo::py::DefStateProperty(cls, "_memory", &mm::MemoryState::memory, "The memory runtime, or None.");
  qo::py::DefAsync(cls, "execute", &mm::Execute, "self, node, context",
                   "Stores ({\"id\", \"stored\"}) or searches ({\"results\", \"count\"}).");
  // Exposes the same function that Execute and the validation below use, so all three agree on the
  // choice. The node instance is ignored.
  qo::py::DefFunction(cls, "_operation", qo::py::MakeFast("_operation", [](py::handle, py::handle node) {
                        return mm::Operation(qo::py::Attr(node, "config"));
                      }),
                      "self, node", "\"store\", \"search\" or None.");
  qo::py::DefFunction(m, "_scope", qo::py::MakeFast("_scope", [](py::handle t) { return mm::Scope(t); }), "tenant_id",
                      "The tenant id, or \"default\" for None.");
  // Each pair joins a keyword of __init__ to the property that exposes the same member.
  qo::py::DefCopies(m, cls, {{"store", "_store"}, {"search", "_search"}, {"memory", "_memory"}});
  // Validation covers the choice of operation and nothing more: {"operation": "store"} without
  // "content" passes here and gets its failed output from ExecuteStore.
  qo::mod::runtime::workflow::nodes::common::FinishNodeClass(
      m, cls, "MemoryNode", "memory", [](py::handle, py::handle node) {
      return !mm::Operation(qo::py::Attr(node, "config")).is_none();
      },
      "True when the operation can be determined.");
}

}  // namespace qo::modules
