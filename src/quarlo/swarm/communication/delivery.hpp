// Delivery in the communication runtime: the protocol check of a message on its channel, the
// delivery status the registry decides, and point-to-point sending (send, and the delivery that
// reply makes), which files the runtime's copy and opens a request's exchange.
//
// Concurrency: event loop thread, GIL held. Deliver suspends only on a protocol's `prepare` that is
// not a built-in one and on a registry's `get` that is not the built-in registry's; from the status
// check to the store it does not suspend.
#pragma once

#include "bridge/bridge.hpp"
#include "quarlo/swarm/communication/runtime_state.hpp"

namespace qo::mod::swarm::communication {
namespace py = pybind11;

py::object ProtocolFor(py::handle message_type);

// The protocol check of one message on `channel`. Returns true when a built-in protocol has prepared
// the message in place; otherwise sets `*prepare` to the awaitable of the protocol's own prepare.
// `m` is AsMessage(msg).
bool ApplyProtocolNow(Message* m, py::handle msg, const char* channel, py::object* prepare);

// The delivery status at once when the registry is absent or the built-in one; else null, with
// `*ask` set to the awaitable of the registry's `get`. `ns`, when given, is the tenant's namespace,
// resolved in the same step.
PyObject* StatusNow(Runtime& rt, py::handle receiver, py::handle tenant, py::object* ask,
                    py::handle ns = py::handle());

// The tenant's open request under `correlation` (its _Pending), or null; a correlation id that cannot
// be hashed raises, whether or not the tenant has open requests.
py::object PendingRequest(Runtime& rt, py::handle tenant, py::handle correlation);

qo::py::Task<py::object> Deliver(py::object self, py::object envelope, bool opens_exchange, py::object tenant);

qo::py::Task<py::object> Send(py::object self, py::object envelope, py::object tenant);

}  // namespace qo::mod::swarm::communication
