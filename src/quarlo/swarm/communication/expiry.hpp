// Expiry in the communication runtime: the sweep of a tenant's stale open requests and expired
// mail, and the freeing of the copies that the sending operations' sweeps drop.
//
// Concurrency: event loop thread, GIL held. Nothing here suspends; the freeing of a large batch runs
// later, in slices on the loop.
#pragma once

#include "quarlo/swarm/communication/runtime_state.hpp"

namespace qo::mod::swarm::communication {
namespace py = pybind11;

// The expiry test of one message by the runtime's clock: `now - _sent_at > ttl`, never when either
// is absent or None.
bool ExpiredNow(Runtime& rt, py::handle msg);

// Files the deadline of an open request that is not a plain number: in the namespace's heap of
// such deadlines, at the cost of the comparisons with its ancestors there (one when deadlines come
// in order), so a send costs the same however many requests are open. A deadline the heap cannot
// order (a comparison raised) goes to the list every sweep tests one by one.
void FileGenericDeadline(Namespace& s, GenericDeadline d);

// Drops the namespace's stale open requests and expired mail; gives the removed copies, marked
// EXPIRED, in mailbox order. The sending operations, which ignore that list, pass `collect` false: the
// mailbox then drops the removed copies, freed by FreeAfterSweep, and no list is made (the result is a
// null object). The clock is read once, when there is anything to test; `*read`, when given, receives
// that reading (null when none was taken), and `*resolved` the tenant's namespace name.
py::object Sweep(Runtime& rt, py::handle tenant, bool collect = true, Namespace** swept = nullptr,
                 py::object* read = nullptr, py::object* resolved = nullptr);

// After a sweep of `s`: frees what it dropped, at once when that is little.
void FreeAfterSweep(py::handle self, Runtime& rt, Namespace* s);

// The sweep a sending operation runs first: its removed copies are dropped, not handed out. Gives the
// tenant's namespace (null when it has none yet) and, in `*read` and `*resolved`, the clock reading the
// sweep took and the namespace's name.
Namespace* SweepBeforeSending(py::handle self, Runtime& rt, py::handle tenant, py::object* read = nullptr,
                              py::object* resolved = nullptr);

Namespace* SweepBeforeSending(py::handle self, py::handle tenant);

}  // namespace qo::mod::swarm::communication
