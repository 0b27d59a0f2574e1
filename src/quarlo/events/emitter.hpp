// What other modules need of the in-process event bus.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <string>

#include "bridge/bridge.hpp"

namespace qo::mod::events::emitter {

// False only when emitting `event` on `emitter` can have no effect: `emitter` is an EventEmitter
// whose `emit` is the bus's own (not a subclass's or a patched one) and no handler is registered for
// `event`. A caller may then skip building the event's data and the emission. True for any other
// object, so that a stand-in emitter sees every emission.
bool MayDeliver(pybind11::handle emitter, const std::string& event);

}  // namespace qo::mod::events::emitter
