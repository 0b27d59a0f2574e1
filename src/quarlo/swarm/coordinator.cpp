// quarlo.swarm.coordinator: SwarmCoordinatorImpl, the agent runtime's swarm coordinator: one
// peer-to-peer collaboration per agent run, folded into one AgentResult (rendered contributions,
// the cost and tokens found anywhere in the output, a status and metadata).
//
// Concurrency: event loop thread, GIL held. `coordinate` suspends only while the engine's
// `collaborate` runs; the coordinator holds no mutable state.
#include <utility>

#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/walk.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/runtime/agent/contracts.hpp"
#include "quarlo/swarm/collaboration/strategies/strategy.hpp"

namespace qo::mod::swarm::coordinator {
namespace {

namespace py = pybind11;
namespace agent_contracts = qo::mod::runtime::agent::contracts;
using qo::py::DictItem;
using qo::py::MappingItem;

// Turns one agent run into one collaboration request and folds the engine's answer back into an
// AgentResult. Coordinate builds the request from the agents, the task and the context, suspends
// once on the engine, then passes the result's output to AggregateSpend for cost and tokens and to
// RenderOutput for the text. The helpers TenantOf, AggregateSpend and RenderOutput keep no state
// and are also bound as module functions, so Python can call each by itself. The struct holds just
// the engine reference.
struct Coordinator {
  py::object collaboration;
};

// A tenant that is missing or is not a str, such as the int 7, gives None rather than an error, so
// the engine is passed a tenant argument either way.
py::object TenantOf(py::handle context) {
  py::object tenant = MappingItem(qo::py::Attr(context, "metadata"), "tenant");
  if (tenant && PyUnicode_Check(tenant.ptr())) return tenant;
  return py::none();
}

// bool is a subclass of int in Python, so PyLong_Check alone would let True through and count it
// as 1.
bool IsInt(PyObject* v) { return PyLong_Check(v) && !PyBool_Check(v); }

// Keeps two running sums over the dicts that WalkDicts visits: cost as a C double, tokens as a
// Python int, which cannot overflow. An output of {"cost": 0.5, "usage": {"total_tokens": 10},
// "sub": {"cost": 2}} gives 2.5 and 10. total_tokens counts only when reached through a "usage"
// key; a dict that carries it directly adds nothing.
py::tuple AggregateSpend(py::handle output) {
  double cost = 0.0;
  py::object tokens = py::int_(0);
  qo::py::WalkDicts(output, [&](py::handle dict) {
    if (py::object cost_item = DictItem(dict, "cost")) {
      PyObject* v = cost_item.ptr();
      // A cost in another form, such as the string "0.5", matches neither branch and is ignored.
      if (PyFloat_Check(v)) {
        cost += PyFloat_AS_DOUBLE(v);
      } else if (IsInt(v)) {
        const double d = PyLong_AsDouble(v);  // own number: an int's real value
        // -1.0 is also the correct conversion of -1, so the pending error is what marks a failure:
        // a cost of -1 is added as it is, while 10**400 is skipped.
        if (d == -1.0 && PyErr_Occurred()) {
          PyErr_Clear();  // an int too large for a float adds nothing
        } else {
          cost += d;
        }
      }
    }
    py::object usage = DictItem(dict, "usage");
    if (usage && PyDict_Check(usage.ptr())) {
      py::object total = DictItem(usage, "total_tokens");
      if (total && IsInt(total.ptr())) tokens = tokens + total;
    }
  });
  py::object usage = agent_contracts::NewUsage();
  py::setattr(usage, "total_tokens", tokens);
  // Cost comes first and usage second; Coordinate reads them back by index, so the order must stay
  // in step with it.
  return py::make_tuple(py::float_(cost), usage);
}

py::str Text(py::handle value) {
  return qo::py::Steal<py::str>(PyObject_Str(value.ptr()));
}

// False for a null object, for None and for whatever Python treats as false, such as "" or {}. The
// null test comes first because a key that was not found arrives here as a null object.
bool Present(py::handle value) { return value && !value.is_none() && qo::py::Truthy(value); }

// Contributions win over an error: with the error "timeout" and contributions {"a": {"output":
// "x"}} the text is "a: x", and the error is then found just in the metadata that Coordinate
// builds. Without contributions the order is the error, the dict's "output" entry, then str() of
// the whole output.
py::str RenderOutput(py::handle output, py::handle error) {
  const bool is_dict = PyDict_Check(output.ptr());
  py::object contributions = is_dict ? MappingItem(output, "contributions") : py::object();
  if (Present(error) && !Present(contributions)) return Text(error);
  if (is_dict) {
    // Contributions that are not a dict, say a list, are not turned into lines; the text then
    // falls through to the "output" entry or the whole output.
    if (contributions && PyDict_Check(contributions.ptr()) && PyDict_GET_SIZE(contributions.ptr()) > 0) {
      py::list lines;
      for (auto [id, contribution] : qo::py::DictPairs(contributions)) {
        py::object answer;
        // A dict contribution is shown by its "output" entry, and one without that entry prints as
        // "id: None". Other values are printed whole.
        if (PyDict_Check(contribution.ptr())) {
          answer = MappingItem(contribution, "output");
          if (!answer) answer = py::none();
        } else {
          answer = py::reinterpret_borrow<py::object>(contribution);
        }
        lines.append(Text(id) + py::str(": ") + Text(answer));
      }
      return py::str("\n").attr("join")(lines);
    }
    if (py::object out = MappingItem(output, "output")) return Text(out);
  }
  return Text(output);
}

// The parameters are taken by value so that the coroutine frame owns them across the suspension;
// handles borrowed from the caller could be gone when it resumes.
qo::py::Task<py::object> Coordinate(py::object collaboration, py::object agents, py::object task, py::object context) {
  py::object tenant = TenantOf(context);
  py::object request_id = qo::py::Attr(context, "request_id");
  // Runs whose context has no request id all use the fixed text "swarm", so that id does not tell
  // them apart.
  if (request_id.is_none()) request_id = py::str("swarm");
  py::dict task_input;
  task_input["input"] = task;
  py::dict kw;
  kw["request_id"] = request_id;
  kw["strategy"] = qo::py::Imported(qo::py::ImportName::kCollaborationStrategyType).attr("PEER_TO_PEER");
  kw["participants"] = agents;
  kw["task"] = task_input;
  py::object request = qo::py::Imported(qo::py::ImportName::kSwarmCollaborationRequest)(**kw);
  py::object call = collaboration.attr("collaborate")(request, py::arg("tenant") = tenant);
  py::object result = co_await qo::py::Await(std::move(call));

  py::object status = qo::py::Attr(result, "status");
  // The comparison needs a unicode object, hence the check before it. A str-mixin enum member
  // passes and is compared by its underlying text; a status that is not a str, None included, ends
  // as kError.
  const bool usable = PyUnicode_Check(status.ptr()) && (PyUnicode_CompareWithASCIIString(status.ptr(), "completed") == 0 ||
                                                        PyUnicode_CompareWithASCIIString(status.ptr(), "partial") == 0);
  py::dict metadata;
  metadata["participants"] = agents;
  metadata["status"] = status;
  metadata["tenant"] = tenant;
  py::object error = MappingItem(qo::py::Attr(result, "metadata"), "error");
  if (!error) error = py::none();
  // The key is left out when the error is missing or empty, so its presence in the metadata means
  // that the engine reported one.
  if (Present(error)) metadata["error"] = error;
  py::object output = qo::py::Attr(result, "output");
  py::tuple spend = AggregateSpend(output);
  // No status raises here: a failed collaboration also comes back as a result, marked kError, with
  // the spend found in its output still counted.
  co_return agent_contracts::MakeResult(RenderOutput(output, error), py::str("swarm"), py::str("swarm"), py::int_(1), py::list(),
                          spend[1], spend[0], agent_contracts::Status(usable ? agent_contracts::AgentStatus::kCompleted : agent_contracts::AgentStatus::kError),
                          metadata);
}

}  // namespace
}  // namespace qo::mod::swarm::coordinator

namespace qo::modules {

void BindSwarmCoordinator(py::module_& m) {
  namespace sc = qo::mod::swarm::coordinator;
  using sc::Coordinator;
  m.doc() = "SwarmCoordinatorImpl: answers an agent run with a peer-to-peer collaboration of its participants.";
  py::class_<Coordinator> cls(m, "SwarmCoordinatorImpl",
                              "The agent runtime's swarm coordinator: runs one peer-to-peer collaboration over the "
                              "participants through its collaboration engine and folds the result into an "
                              "AgentResult (one line per contribution, summed cost and total_tokens; COMPLETED for "
                              "\"completed\" or \"partial\", ERROR otherwise).",
                              qo::py::GcMembers<Coordinator, &Coordinator::collaboration>());
  cls.def(py::init([](py::object collaboration) { return Coordinator{std::move(collaboration)}; }),
          py::arg("collaboration"));
  qo::py::PythonInit(cls, "collaboration", "A coordinator over a collaboration engine.");
  qo::py::DefPlainProperty(cls, "name", py::cpp_function([](py::object) { return py::str("swarm"); }),
                           "Always \"swarm\".");
  qo::py::DefPlainProperty(
      cls, "_collaboration",
      py::cpp_function([](py::object self) { return qo::py::Self<Coordinator>(self).collaboration; }),
      "The collaboration engine.");
  qo::py::DefAsync(cls, "coordinate",
                   qo::py::MakeFast("coordinate",
                                    [](py::object self, py::object agents, py::object task, py::object context) {
                                      // The engine reference is copied out of the struct, so the
                                      // coroutine keeps the engine alive even if the coordinator
                                      // object goes away during the await.
                                      return sc::Coordinate(qo::py::Self<Coordinator>(self).collaboration,
                                                            std::move(agents), std::move(task), std::move(context));
                                    }),
                   "self, agents, task, context",
                   "Runs a peer-to-peer collaboration of `agents` on `task` under the context's tenant and returns "
                   "one AgentResult. Exceptions of the engine pass through.");
  qo::py::DefFunction(m, "_tenant_of", qo::py::MakeFast("_tenant_of", [](py::object context) { return sc::TenantOf(context); }),
                      "context", "The context's metadata \"tenant\" when it is a string, else None.");
  qo::py::DefFunction(m, "_aggregate_spend",
                      qo::py::MakeFast("_aggregate_spend", [](py::object output) { return sc::AggregateSpend(output); }),
                      "output",
                      "(cost, usage): every \"cost\" number and every usage dict's \"total_tokens\" int of the dicts "
                      "anywhere in the output, each container once.");
  qo::py::DefFunction(m, "_render_output",
                      qo::py::MakeFast("_render_output",
                                       [](py::object output, py::object error) { return sc::RenderOutput(output, error); }),
                      "output, error", "The agent's answer text: one line per contribution, else the error or the output.");
  // ABC registration makes isinstance accept the class without inheritance. It does not check that
  // the methods exist, so renaming `coordinate` would raise no error here.
  qo::py::Imported(qo::py::ImportName::kSwarmCoordinator).attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("SwarmCoordinatorImpl"));
}

}  // namespace qo::modules
