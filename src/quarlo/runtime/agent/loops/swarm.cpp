// quarlo.runtime.agent.loops.swarm: the loop "swarm", which hands a request to a swarm coordinator
// with its participants, a request id and the caller's tenant. It makes no model or tool call.
//
// Concurrency: event loop thread, GIL held; one coordinator call per run.
#include "quarlo/runtime/agent/loops/common.hpp"

#include "lib/telemetry/ids.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::agent::loops::swarm {
namespace py = pybind11;
namespace contracts = qo::mod::runtime::agent::contracts;
namespace cm = qo::mod::runtime::agent::loops::common;

class SwarmLoop {
 public:
  py::object coordinator_;
};

inline py::object Coordinator(py::handle self) {
  auto* p = qo::py::SelfPtr<SwarmLoop>(self.ptr());
  if (p == nullptr) throw py::error_already_set();
  return p->coordinator_;
}

py::list Participants(py::handle request) {
  py::dict md = values::Metadata(request);
  py::object value = values::DictGet(md, "participants");
  if (!value || value.is_none()) value = values::DictGet(md, "agents");
  py::list out;
  if (!value || value.is_none()) return out;
  if (PyUnicode_Check(value.ptr())) {
    out.append(value);
  } else if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
    for (py::handle v : value) out.append(PyUnicode_Check(v.ptr()) ? py::reinterpret_borrow<py::object>(v) : py::str(v));
  }
  return out;
}

void CarryTenant(py::handle request, py::handle context) {
  py::dict md = values::Metadata(request);
  py::object tenant = values::DictGet(md, "tenant");
  if (tenant && PyUnicode_Check(tenant.ptr())) context.attr("metadata")[py::str("tenant")] = tenant;
}

py::object Refusal() {
  py::dict md;
  md["participants"] = py::list();
  return contracts::MakeResult(py::str("swarm coordination requires at least one participant"), py::str("swarm"),
                               py::str("swarm"), py::int_(0), py::list(), contracts::NewUsage(), py::float_(0.0),
                               contracts::Status(contracts::AgentStatus::kError), md);
}

qo::py::Task<py::object> Execute(py::object coordinator, py::object request, py::object context) {
  py::list participants = Participants(request);
  if (py::len(participants) == 0) co_return Refusal();
  py::object rid = context.attr("request_id");
  if (rid.is_none() || !qo::py::Truthy(rid)) {
    std::string uuid = ::qo::telemetry::NewUuid4();  // "xxxxxxxx-xxxx-4xxx-...": the first 12 hex digits
    context.attr("request_id") = py::str("swarm-" + uuid.substr(0, 8) + uuid.substr(9, 4));
  }
  CarryTenant(request, context);
  py::object awaitable = coordinator.attr("coordinate")(participants, request.attr("input"), context);
  py::object result = co_await qo::py::Await(std::move(awaitable));
  co_return result;
}

qo::py::AsyncGenerator<py::object> Stream(py::object self, py::object request, py::object context) {
  py::object awaitable = self.attr("execute")(request, context);
  py::object result = co_await qo::py::Await(std::move(awaitable));
  py::object status = result.attr("status");
  co_yield contracts::MakeChunk(result.attr("output"), py::none(), py::str("swarm"), py::int_(0),
                                py::getattr(status, "value", status), result.attr("usage"), result.attr("cost"));
}

}  // namespace qo::mod::runtime::agent::loops::swarm

namespace qo::modules {

void BindRuntimeAgentLoopsSwarm(py::module_& m) {
  namespace swarm = qo::mod::runtime::agent::loops::swarm;
  namespace cm = qo::mod::runtime::agent::loops::common;
  m.doc() = "The swarm loop: hands an agent request to a swarm coordinator.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kAgentLoop));
  py::class_<swarm::SwarmLoop> cls(
      m, "SwarmLoop",
      "The agent loop \"swarm\": hands the request's input to a swarm coordinator with the "
      "participants named by the request's metadata.",
      qo::py::GcMembers<swarm::SwarmLoop, &swarm::SwarmLoop::coordinator_>());
  cls.def(py::init([](py::object coordinator) {
            swarm::SwarmLoop loop;
            loop.coordinator_ = std::move(coordinator);
            return loop;
          }),
          py::arg("coordinator"));
  qo::py::PythonInit(cls, "coordinator", "A swarm loop around one coordinator.");
  cls.def_property_readonly("name", [](py::handle) { return py::str("swarm"); }, "Always \"swarm\".");
  cls.def_property_readonly("_coordinator", [](swarm::SwarmLoop& self) { return self.coordinator_; });
  cls.attr("_participants") = qo::py::Steal(PyStaticMethod_New(
      qo::py::DefFunction(
          cls, "_participants",
          qo::py::MakeFast("_participants", [](py::handle r) { return py::object(swarm::Participants(r)); }), "request",
          "The participant names of a request (possibly empty).")
          .ptr()));
  cls.attr("_carry_tenant") = qo::py::Steal(PyStaticMethod_New(
      qo::py::DefFunction(cls, "_carry_tenant",
                          qo::py::MakeFast("_carry_tenant",
                                           [](py::handle r, py::handle ctx) {
                                             swarm::CarryTenant(r, ctx);
                                             return py::object(py::none());
                                           }),
                          "request, context", "Copies a text \"tenant\" of the request's metadata into the context.")
          .ptr()));
  qo::py::DefAsync(cls, "execute",
                   qo::py::MakeFast("execute",
                                    [](py::handle self, py::object request, py::object context) {
                                      return swarm::Execute(swarm::Coordinator(self), std::move(request),
                                                            std::move(context));
                                    }),
                   "self, request: AgentRequest, context: AgentContext",
                   "Hands the request to the coordinator and returns its AgentResult unchanged.");
  qo::py::DefFunction(cls, "stream",
                      qo::py::MakeFast("stream",
                                       [](py::object self, py::object request, py::object context) {
                                         return swarm::Stream(std::move(self), std::move(request), std::move(context));
                                       }),
                      "self, request: AgentRequest, context: AgentContext",
                      "Runs execute to its end, then yields one chunk with the result (not awaited).");
  base.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("SwarmLoop"));
}

}  // namespace qo::modules
