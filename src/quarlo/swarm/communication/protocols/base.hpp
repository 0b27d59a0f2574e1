// The swarm's message protocols in C++: one stateless class per MessageType member, deriving from the
// MessageProtocol interface, and what the communication runtime needs to tell the built-in ones from
// a user's.
//
// Concurrency: import time and the event loop thread, GIL held. No protocol suspends.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::swarm::protocols {
namespace py = pybind11;

enum class ProtocolKind { kDirect, kBroadcast, kMulticast, kPubSub, kEvent, kRequestResponse, kStreaming };

// What a built-in protocol class says of its message type.
struct ProtocolSpec {
  ProtocolKind kind;
  const char* class_name;
  const char* name;     // the MessageType value it serves
  const char* channel;  // the runtime operation carrying it; "" when none does
  const char* unsupported_reason;
};

const ProtocolSpec& SpecOf(ProtocolKind kind);

// Binds the protocol class of `kind` into `m` (a subclass of MessageProtocol).
void BindProtocol(py::module_& m, ProtocolKind kind);

// The built-in protocol whose class is exactly `protocol`'s class, while that class holds its own
// namespace and the object sets none of prepare, name, channel and unsupported_reason on itself (a
// subclass of it, a patched class or object, a user's protocol or anything else gives null).
const ProtocolSpec* BuiltinSpec(py::handle protocol);

// PROTOCOLS, the table of quarlo.swarm.communication.protocols (imported on first use).
py::handle ProtocolTable();

// The request-response preparation: an empty correlation id becomes the message id, in place.
void FillCorrelation(py::handle message);

}  // namespace qo::mod::swarm::protocols
