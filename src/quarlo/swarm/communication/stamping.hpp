// Stamping and copying of messages for the communication runtime: fresh message ids, the delivery
// stamps in a message's metadata, and the runtime's own copies filed in a tenant's mailbox.
//
// Concurrency: event loop thread, GIL held. Nothing here suspends.
#pragma once

#include "quarlo/swarm/communication/runtime_state.hpp"

namespace qo::mod::swarm::communication {
namespace py = pybind11;

// Gives an empty message id a fresh one and writes the delivery stamps into the message's metadata.
// `now`, when given, is a clock reading taken in the same step (nothing suspended since); else the
// clock is read here.
// `m` is AsMessage(msg).
void Stamp(Runtime& rt, Message* m, py::handle msg, py::handle ttl, py::handle guarantee, py::handle retries,
           py::handle now_read = py::handle());

// The fields of `msg` with new content and metadata maps holding the same entries.
Message Copy(const Message* m, py::handle msg);

Message Copy(py::handle msg);

// Files the runtime's copy of `msg` (`m` is AsMessage(msg)) in the tenant's mailbox: `box` when the
// caller holds it, else the tenant's, admitted and created on first use. A message that is not
// exactly the built-in record with two exact dicts is copied first, before the namespace is
// admitted, so that a field that cannot be read or copied refuses the message whole.
void FileCopy(Runtime& rt, Namespace* box, py::handle tenant, const Message* m, py::handle msg);

// A new Message with the fields of `msg` and new content and metadata maps holding the same entries.
py::object Snapshot(py::handle msg);

}  // namespace qo::mod::swarm::communication
