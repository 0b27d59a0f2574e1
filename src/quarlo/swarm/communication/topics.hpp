// Topics in the communication runtime: subscriptions per tenant namespace (topic -> subscription
// id -> subscriber, and subscription id -> topic), and publishing to a topic's subscribers.
//
// Concurrency: event loop thread, GIL held. Subscribe suspends only on a registry's `get` that is not
// the built-in registry's; publish as fan_out.hpp says.
#pragma once

#include "bridge/bridge.hpp"
#include "quarlo/swarm/communication/runtime_state.hpp"

namespace qo::mod::swarm::communication {
namespace py = pybind11;

// A new list of the topic's subscribers, oldest first.
py::object TopicSubscribers(Runtime& rt, py::handle topic, py::handle tenant);

qo::py::Task<py::object> Subscribe(py::object self, py::object topic, py::object subscriber, py::object tenant);

void Unsubscribe(py::object self, py::object sid, py::object subscriber, py::object tenant);

qo::py::Task<py::object> Publish(py::object self, py::object topic, py::object sender, py::object content,
                                 py::object tenant);

}  // namespace qo::mod::swarm::communication
