// One-to-many sending in the communication runtime: one new message per receiver, each stamped,
// checked by its protocol and filed like a direct send (broadcast, multicast, and publish to a
// topic's subscribers).
//
// Concurrency: event loop thread, GIL held. Suspends only on a protocol's `prepare` or a registry's
// `get` / `list_organizations` that is not a built-in one.
#pragma once

#include "bridge/bridge.hpp"
#include "quarlo/swarm/communication/runtime_state.hpp"

namespace qo::mod::swarm::communication {
namespace py = pybind11;

// One message of `message_type` per receiver, in receiver order, checked on `channel`; `metadata`
// (None for none) is copied into each.
qo::py::Task<py::object> FanOut(py::object self, py::object sender, py::object content, py::object receivers,
                                py::object message_type, const char* channel, py::object metadata, py::object tenant);

qo::py::Task<py::object> Broadcast(py::object self, py::object sender, py::object content, py::object receiver_ids,
                                   py::object tenant);

qo::py::Task<py::object> Multicast(py::object self, py::object sender, py::object content, py::object receiver_ids,
                                   py::object tenant);

}  // namespace qo::mod::swarm::communication
