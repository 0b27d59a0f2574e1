// Request and reply in the communication runtime: the answer delivered under an open correlation id,
// and the requester's bounded wait for it, which closes the exchange.
//
// Concurrency: event loop thread, GIL held. Reply suspends as a send does (delivery.hpp); await_reply
// only in its bounded wait.
#pragma once

#include "bridge/bridge.hpp"
#include "quarlo/swarm/communication/runtime_state.hpp"

namespace qo::mod::swarm::communication {
namespace py = pybind11;

qo::py::Task<py::object> Reply(py::object self, py::object envelope, py::object correlation, py::object tenant);

qo::py::Task<py::object> AwaitReply(py::object self, py::object correlation, py::object requester, py::object timeout,
                                    py::object tenant);

}  // namespace qo::mod::swarm::communication
