// quarlo.runtime.workflow.nodes.map: MapNode, the executor of "map" nodes. It runs one body (a node
// of any registered type, or a registered workflow as a sub-workflow node) once per element of a
// list drawn from the run, all elements at once or at most `max_concurrency` of them at a time (an
// asyncio.Semaphore per execution), every body execution through the engine's `execute_node` with
// an element context of its own, and collects the outputs in element order.
//
// Cancelling the node cancels every element still running (they are gathered); a cancellation is
// never turned into a failed output.
//
// Concurrency: event loop thread, GIL held. The node holds only its engine.
#include <optional>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/typed_state.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"
#include "quarlo/runtime/workflow/engine.hpp"
#include "quarlo/runtime/workflow/nodes/common.hpp"

namespace qo::mod::runtime::workflow::nodes::map {
namespace py = pybind11;

namespace {

namespace contracts = qo::mod::runtime::workflow::contracts;
namespace common = qo::mod::runtime::workflow::nodes::common;
using qo::py::Steal;
using common::Has;
namespace en = qo::mod::runtime::workflow::engine;
using qo::py::Task;

struct MapState {
  py::object engine;
};

// The same contract as `mapping.get(key, fallback)`, with a direct lookup for dicts. A key that is
// present with the value None returns None, not the fallback.
py::object GetOr(py::handle mapping, const char* key, py::handle fallback) {
  if (PyDict_Check(mapping.ptr())) {
    PyObject* v = PyDict_GetItemWithError(mapping.ptr(), qo::py::Name(key));
    if (v != nullptr) return py::reinterpret_borrow<py::object>(v);
    // A null lookup means either an absent key or a raised error, and only the error indicator
    // tells them apart.
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(fallback);
  }
  return qo::py::Attr(mapping, "get")(py::handle(qo::py::Name(key)), fallback);
}

// Builds the context one element runs in: the parent's identity fields, plus copies of its maps so
// that elements running side by side do not write into each other's or the parent's. Node outputs
// are not among the fields carried over.
py::object NewContext(py::handle parent, py::handle item_key, py::handle item) {
  // The exact bound record is read in C++; any other context object by attribute.
  const contracts::WorkflowContext* p = contracts::AsContext(parent);
  auto field = [&](py::object contracts::WorkflowContext::*member, const char* name) {
    return p != nullptr ? p->*member : qo::py::Attr(parent, name);
  };
  contracts::WorkflowContext ctx;
  ctx.workflow_id = field(&contracts::WorkflowContext::workflow_id, "workflow_id");
  ctx.workflow_name = field(&contracts::WorkflowContext::workflow_name, "workflow_name");
  // The element goes into a copy of the input and replaces an input key of the same name. With
  // input {"a": 1}, item key "item" and elements 10 and 20, the contexts get {"a": 1, "item": 10}
  // and {"a": 1, "item": 20}.
  py::dict input = qo::py::DictCopy(field(&contracts::WorkflowContext::input, "input"));
  if (PyDict_SetItem(input.ptr(), item_key.ptr(), item.ptr()) < 0) throw py::error_already_set();
  ctx.input = input;
  // The parent's maps are copied; one it never made leaves the child's unmade too (both read empty).
  if (py::object v = contracts::PeekContextMap(parent, contracts::ContextMap::kVariables)) {
    ctx.variables = qo::py::DictCopy(v);
  }
  if (py::object c = contracts::PeekContextMap(parent, contracts::ContextMap::kChannels)) {
    ctx.channels = qo::py::DictCopy(c);
  }
  ctx.user_id = field(&contracts::WorkflowContext::user_id, "user_id");
  ctx.session_id = field(&contracts::WorkflowContext::session_id, "session_id");
  // Carrying the tenant over keeps a body in the parent's tenant; a knowledge node used as the
  // body, for one, reads it from this context.
  ctx.tenant_id = field(&contracts::WorkflowContext::tenant_id, "tenant_id");
  if (py::object e = contracts::PeekContextMap(parent, contracts::ContextMap::kExtensions)) {
    ctx.extensions = qo::py::DictCopy(e);
  }
  return qo::py::NewInstance(std::move(ctx));
}

// Builds the definition for one element from either form of body. When a body has both
// "subworkflow" and "node_type", the sub-workflow form wins and the node type is not read.
py::object NewBodyNode(py::handle name, py::handle body, py::handle item_key, py::handle item) {
  contracts::NodeDefinition n;
  n.name = py::reinterpret_borrow<py::object>(name);
  py::dict config;
  if (Has(body, "subworkflow")) {
    n.node_type = py::str("subworkflow");
    config["workflow"] = body[py::str("subworkflow")];
    py::object given = GetOr(body, "input", py::none());
    py::dict input;
    if (!given.is_none()) {
      if (!PyDict_Check(given.ptr())) {
        qo::py::RaiseBuiltin(PyExc_TypeError, "map body 'input' must be a dict, not " + qo::py::TypeName(given));
      }
      input = qo::py::DictCopy(given);
    }
    // Set after the configured input is copied, so the element wins over an input entry with the
    // same key.
    input[item_key] = item;
    config["input"] = input;
  } else {
    n.node_type = body[py::str("node_type")];  // KeyError when the body names no node type
    py::object given = GetOr(body, "config", py::none());
    // In this form the element is not put in the config; the body reaches it through its context,
    // for example as "$input.item" under the default key.
    if (!given.is_none()) config = qo::py::DictCopy(given);
  }
  n.config = config;
  // These fields are fixed here and not read from the body, so a "timeout" or "retry_policy"
  // written beside "node_type" has no effect.
  n.timeout = py::none();
  n.retry_policy = py::none();
  n.compensation = py::none();
  n.dependencies = py::list();
  n.max_visits = py::int_(1);
  n.metadata = py::dict();
  return qo::py::NewInstance(std::move(n));
}

// One element: its context and body node, then the engine's execute_node under the semaphore.
Task<py::object> RunOne(py::object engine, py::object semaphore, py::object body_name, py::object body,
                        py::object item_key, py::object item, py::object parent) {
  // Both are built before the try block, so an error here, such as the KeyError for a missing node
  // type, is raised and does not become a failed output.
  py::object context = NewContext(parent, item_key, item);
  py::object node = NewBodyNode(body_name, body, item_key, item);
  // Records whether this element holds a permit. An element cancelled while still waiting in
  // `acquire` holds none and must not release one.
  bool acquired = false;
  py::object result;
  py::object failure;
  try {
    if (!semaphore.is_none()) {
      py::object acquiring = qo::py::Attr(semaphore, "acquire")();
      co_await qo::py::Await(std::move(acquiring));
      acquired = true;
    }
    // The bound engine is run directly in C++; any other engine object only needs an
    // `execute_node` method that returns an awaitable.
    if (en::IsEngine(engine)) {
      result = co_await en::ExecuteNode(engine, node, context, py::none());
    } else {
      py::object running = qo::py::Attr(engine, "execute_node")(node, context);
      result = co_await qo::py::Await(std::move(running));
    }
  } catch (...) {
    // The permit goes back before the error is sorted, because the rethrow below leaves the
    // coroutine and would skip the release after the block.
    if (acquired) qo::py::Attr(semaphore, "release")();
    // Cleared so that the release after the block does not run a second time. An asyncio.Semaphore
    // accepts extra releases, so a cap of 2 would quietly become 3.
    acquired = false;
    py::object exc;
    try {
      throw;
    } catch (py::error_already_set& e) {
      // Cancellation passes through here; ordinary errors become this element's failed output and
      // leave the other elements running.
      if (!qo::py::IsOrdinary(e)) throw;
      exc = e.value();
    } catch (...) {
      exc = qo::py::ExceptionObject(::qo::py::CurrentError());
    }
    failure = common::Fail(node, Steal(PyObject_Str(exc.ptr())));
  }
  if (acquired) qo::py::Attr(semaphore, "release")();
  if (failure) co_return failure;
  co_return result;
}

Task<py::object> Execute(py::object self, py::object node, py::object context) {
  py::object engine = qo::py::State<MapState>(self).engine;
  py::object config = qo::py::Attr(node, "config");
  if (!Has(config, "over") || !Has(config, "body")) {
    co_return common::Fail(node, std::string("map node needs 'over' and 'body' in config"));
  }
  // The last argument names the place in the message, which then begins "unresolved '$' reference
  // in 'over'".
  common::Resolved resolved_items = common::ResolveOrFail(node, config[py::str("over")], context, "'over'");
  if (resolved_items.failure) co_return resolved_items.failure;
  py::object items = std::move(resolved_items.value);
  // Lists and their subclasses are accepted; a tuple, a string or a dict gives the failed output
  // even though it could be iterated.
  if (!PyList_Check(items.ptr())) co_return common::Fail(node, std::string("'over' did not resolve to a list"));
  py::object item_key = GetOr(config, "item_key", py::str("item"));
  py::object body = config[py::str("body")];
  // Absent, None and 0 all leave the semaphore as None, which RunOne takes as no cap.
  py::object limit = GetOr(config, "max_concurrency", py::none());
  py::object semaphore = py::none();
  if (!limit.is_none() && qo::py::Truthy(limit))
    semaphore = qo::py::Imported(qo::py::ImportName::kAsyncioSemaphore)(limit);
  // All elements share this name: a node called "fan" runs its bodies as "fan:body".
  py::object body_name = Steal(PyUnicode_FromFormat("%S:body", qo::py::Attr(node, "name").ptr()));
  // Elements begin to run before this node first suspends, and the code they run could change the
  // original list, so the loop and the results rest on a private copy.
  py::list snapshot = py::reinterpret_borrow<py::list>(Steal(PySequence_List(items.ptr())));
  std::vector<py::object> runs;
  runs.reserve(snapshot.size());
  for (py::handle item : snapshot) {
    runs.push_back(RunOne(engine, semaphore, body_name, body, item_key, py::reinterpret_borrow<py::object>(item), context)
                       .ToPython("map_element"));
  }
  // Elements start in order and run until they first wait; those that wait are gathered.
  auto all = en::RunAll(std::move(runs));
  std::vector<py::object> results = co_await std::move(all);
  py::list outputs;
  for (const py::object& r : results) {
    // Checked only once the gathered runs are back, in element order and not in order of failure.
    // If element 3 fails first and element 1 later, the error of element 1 is returned, and the
    // outputs of the successful elements are dropped.
    if (!qo::py::Truthy(qo::py::Attr(r, "success"))) {
      py::object error = qo::py::Attr(r, "error");
      // An error of None or "" would say nothing, so a general text takes its place.
      if (error.is_none() || !qo::py::Truthy(error)) co_return common::Fail(node, std::string("a map body execution failed"));
      co_return common::Fail(node, error);
    }
    outputs.append(qo::py::DictCopy(qo::py::Attr(r, "output")));
  }
  // An empty list also ends here, as a success with no results and a count of 0.
  py::dict output;
  output["results"] = outputs;
  output["count"] = py::int_(py::len(outputs));
  co_return common::Output(node, true, std::move(output), py::none());
}

// Judges the config without resolving it: an `over` of "$input.items" passes as a non-empty
// string, and Execute finds out whether it yields a list.
bool Validate(py::handle, py::handle node) {
  py::object config = qo::py::Attr(node, "config");
  py::object over = GetOr(config, "over", py::none());
  if (over.is_none() || !qo::py::Truthy(over)) return false;
  py::object body = GetOr(config, "body", py::none());
  if (!PyDict_Check(body.ptr())) return false;
  if (!Has(body, "node_type") && !Has(body, "subworkflow")) return false;
  // The key's presence is enough to trigger the check, so an explicit None is refused here
  // although Execute would run it without a cap.
  if (Has(config, "max_concurrency")) {
    py::object limit = config[py::str("max_concurrency")];
    // In Python bool is a subclass of int, so True would otherwise pass as a limit of 1.
    if (PyBool_Check(limit.ptr()) || !PyLong_Check(limit.ptr())) return false;
    // Comparing as Python objects works for integers of any size, with no overflow from a
    // conversion to a C type. A limit of 0 is below 1 and is refused; 1 passes and runs the
    // elements one at a time.
    int lt = PyObject_RichCompareBool(limit.ptr(), py::int_(1).ptr(), Py_LT);
    if (lt < 0) throw py::error_already_set();
    if (lt == 1) return false;
  }
  return true;
}

}  // namespace
}  // namespace qo::mod::runtime::workflow::nodes::map

namespace qo::modules {

void BindRuntimeWorkflowNodesMap(py::module_& m) {
  namespace mp = qo::mod::runtime::workflow::nodes::map;
  m.doc() = "The map node: one body run per list element, concurrently under an optional cap, results in order.";
  qo::py::ImportModule("quarlo.runtime.workflow.engine");
  py::object base = qo::mod::runtime::workflow::nodes::common::NodeInterface();
  py::object cls = qo::py::MakeStateClass<mp::MapState, &mp::MapState::engine>(
      m, "MapNode",
      "Runs \"map\" nodes: config[\"body\"] (a node form {\"node_type\", \"config\"} or a sub-workflow form "
      "{\"subworkflow\", \"input\"}) once per element of config[\"over\"], each element under config[\"item_key\"] "
      "(default \"item\") in its own context, at most config[\"max_concurrency\"] at a time; output {\"results\": "
      "[...], \"count\": n} in element order.",
      py::make_tuple(base));
  // The engine has no default, since each body execution goes through it.
  qo::py::DefMethod(
      cls, "__init__", [](py::object self, py::object engine) { qo::py::InitState(self, mp::MapState{engine}); },
      py::arg("engine"));
  qo::py::DefStateProperty(cls, "_engine", &mp::MapState::engine, "The engine that runs every body execution.");
  qo::py::DefAsync(cls, "execute", &mp::Execute, "self, node, context",
                   "Runs the body once per element and returns {\"results\", \"count\"}, or the first failed "
                   "element's error.");
  qo::mod::runtime::workflow::nodes::common::FinishNodeClass(
      m, cls, "MapNode", "map", &mp::Validate,
      "True when \"over\" is non-empty, \"body\" is a dict naming a node_type or subworkflow, "
      "and max_concurrency (when given) is an integer of at least 1.");
}

}  // namespace qo::modules
