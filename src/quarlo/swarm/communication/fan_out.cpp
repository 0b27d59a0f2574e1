// Broadcast and multicast. See fan_out.hpp.
#include "quarlo/swarm/communication/fan_out.hpp"

#include "bridge/held_untracked.hpp"
#include "bridge/record_untrack.hpp"

#include "quarlo/swarm/communication/delivery.hpp"
#include "quarlo/swarm/communication/expiry.hpp"
#include "quarlo/swarm/communication/stamping.hpp"

namespace qo::mod::swarm::communication {
namespace py = pybind11;

qo::py::Task<py::object> FanOut(py::object self, py::object sender, py::object content, py::object receivers,
                                py::object message_type, const char* channel, py::object metadata, py::object tenant) {
  Runtime& rt = State(self);
  py::list result;
  static PyObject* ttl = py::float_(300.0).release().ptr();
  static PyObject* guarantee = py::str("at_least_once").release().ptr();
  static PyObject* retries = py::int_(3).release().ptr();
  static PyObject* empty = py::str("").release().ptr();
  py::handle empty_text(empty);
  // A swarm may have many thousands of receivers: each message is made and filed on the loop's slice
  // clock (the loop may run other tasks between two, as it does while a protocol step suspends).
  qo::py::LoopSlicer slicer;
  // A message of texts, numbers and its own two maps of those (the usual one) cannot be part of a
  // cycle and is left out of the collector for good (the record kit tracks it again when a map is
  // read). Any other goes out with the rest when the call returns: out of the collector until then,
  // so that a fan-out to many thousands does not move them to the old generation (and bring on a
  // full collection) while it runs.
  qo::py::HeldUntracked held;
  for (py::handle receiver_handle : receivers) {
    co_await slicer.Pass();
    py::object receiver = py::reinterpret_borrow<py::object>(receiver_handle);
    py::object msg = qo::py::NewInstance(Message{py::reinterpret_borrow<py::object>(empty_text), sender, receiver,
                                                 qo::py::DictCopy(content), message_type,
                                                 py::reinterpret_borrow<py::object>(PendingStatus()),
                                                 qo::py::DictCopy(metadata),
                                                 py::reinterpret_borrow<py::object>(empty_text)});
    Stamp(rt, AsMessage(msg), msg, ttl, guarantee, retries);
    py::object prepare;
    if (!ApplyProtocolNow(AsMessage(msg), msg, channel, &prepare)) {
      msg = co_await qo::py::MaybeAwait(std::move(prepare));
    }
    py::object ask;
    PyObject* status = StatusNow(rt, receiver, tenant, &ask);
    if (status == nullptr) {
      py::object found = co_await qo::py::MaybeAwait(std::move(ask));
      status = found.is_none() ? Failed() : Delivered();
    }
    Message* m = AsMessage(msg);
    Set(m, msg, &Message::status, "status", status);
    if (status != Failed()) FileCopy(rt, nullptr, tenant, m, msg);
    qo::py::UntrackIfOwnedAtomic(msg);
    held.Hold(msg);
    result.append(msg);
  }
  held.TrackAll();
  co_return result;
}

qo::py::Task<py::object> Broadcast(py::object self, py::object sender, py::object content, py::object receiver_ids,
                                   py::object tenant) {
  Runtime& rt = State(self);
  SweepBeforeSending(self, tenant);
  py::object receivers = receiver_ids;
  if (receiver_ids.is_none()) {
    if (rt.registry.is_none()) {
      RaiseComm("broadcast to all organizations needs a registry; this runtime was constructed without one. Pass an "
                "explicit receiver list, or construct it with registry=",
                "BROADCAST_WITHOUT_REGISTRY", py::dict());
    }
    py::object listed = co_await qo::py::MaybeAwait(rt.registry.attr("list_organizations")(py::arg("tenant") = tenant));
    py::list ids;
    qo::py::LoopSlicer slicer;
    for (py::handle org : listed) {
      co_await slicer.Pass();
      py::object id = qo::py::Attr(org, "organization_id");
      if (!qo::py::Equal(id, sender)) ids.append(id);
    }
    receivers = ids;
  }
  py::object out = co_await FanOut(self, sender, content, receivers,
                                    py::reinterpret_borrow<py::object>(BroadcastType()), "broadcast",
                                    py::none(), tenant);
  co_return out;
}

qo::py::Task<py::object> Multicast(py::object self, py::object sender, py::object content, py::object receiver_ids,
                                   py::object tenant) {
  SweepBeforeSending(self, tenant);
  py::list receivers;
  for (py::handle id : receiver_ids) receivers.append(id);
  py::object out = co_await FanOut(self, sender, content, receivers,
                                    py::reinterpret_borrow<py::object>(MulticastType()), "multicast",
                                    py::none(), tenant);
  co_return out;
}

}  // namespace qo::mod::swarm::communication
