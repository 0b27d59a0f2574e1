// Reply and await_reply. See requests.hpp.
#include "quarlo/swarm/communication/requests.hpp"

#include <optional>

#include "quarlo/swarm/communication/delivery.hpp"
#include "quarlo/swarm/communication/stamping.hpp"

namespace qo::mod::swarm::communication {
namespace py = pybind11;
namespace {

// Answers a request and collects its answer through a shared pending record. Both coroutines get
// the record from OpenRequest, which raises CORRELATION_NOT_PENDING when there is none. Reply
// delivers the message, stores a snapshot of it in the record and sets the record's event;
// AwaitReply waits on that event, closes the entry and returns the snapshot. Each holds the record
// itself while suspended, so it stays alive if the pending map drops it.
py::object OpenRequest(Runtime& rt, py::handle correlation, py::handle tenant, const char* ending) {
  py::object record = PendingRequest(rt, tenant, correlation);
  if (!record) {
    py::dict details;
    details["correlation_id"] = correlation;
    RaiseComm("no request is awaiting correlation " + Text(Quoted(correlation)) + ending, "CORRELATION_NOT_PENDING",
              details);
  }
  return record;
}

// The record must be exactly a Pending, as the result is dereferenced unchecked; the reference
// lasts only while the record is held.
Pending& PendingOf(py::handle record) { return *const_cast<Pending*>(qo::py::AsExactly<Pending>(record)); }

}  // namespace

qo::py::Task<py::object> Reply(py::object self, py::object envelope, py::object correlation, py::object tenant) {
  py::object record =
      OpenRequest(State(self), correlation, tenant, " (never sent, already answered, or expired)");
  // Stamped before delivery, so the delivered message and its snapshot carry the id.
  Set(qo::py::Attr(envelope, "message"), &Message::correlation_id, "correlation_id", correlation);
  py::object msg = co_await Deliver(self, envelope, false, tenant);
  // The record found above is resolved even when a sweep closed it meanwhile: a waiter on it still
  // gets the answer.
  if (!IsFailed(Get(msg, &Message::status, "status"))) {
    // A failed delivery skips this block: the waiter is not woken and the record keeps no answer.
    Pending& p = PendingOf(record);
    // Stored before the event is set, since a woken waiter that finds None raises REPLY_MISSING.
    p.reply = Snapshot(msg);
    qo::py::TrackAgain(record);
    p.arrived.Get().attr("set")();
  }
  co_return msg;
}

qo::py::Task<py::object> AwaitReply(py::object self, py::object correlation, py::object requester, py::object timeout,
                                    py::object tenant) {
  // Checked before the exchange is looked up, so a NaN is refused whatever the exchange's state.
  const std::optional<double> limit =
      qo::py::ReadTime(timeout, "timeout", {.none_ok = true, .negative_ok = true});
  Runtime& rt = State(self);
  py::object record = OpenRequest(rt, correlation, tenant, " (never sent, already collected, or expired)");
  Pending& p = PendingOf(record);
  // A wrong requester is refused before any wait, and the entry stays open for its owner.
  if (!qo::py::Equal(p.requester, requester)) {
    py::dict details;
    details["correlation_id"] = correlation;
    details["requester_id"] = requester;
    RaiseComm("correlation " + Text(Quoted(correlation)) + " belongs to " + Text(Quoted(p.requester)) + ", not " +
                  Text(Quoted(requester)),
              "CORRELATION_NOT_OWNED", details);
  }
  py::object arrived = p.arrived.Get();
  qo::py::TrackAgain(record);
  // A reply that came first is returned without waiting, whatever the timeout.
  if (!qo::py::Truthy(arrived.attr("is_set")())) {
    py::object timed_out;
    try {
      co_await qo::py::WaitFor(arrived.attr("wait")(), limit);
    } catch (py::error_already_set& e) {
      // Only a timeout is translated; cancellation and other errors pass through unchanged.
      if (!e.matches(PyExc_TimeoutError)) throw;
      timed_out = e.value();
    }
    if (timed_out) {
      py::dict details;
      details["correlation_id"] = correlation;
      details["timeout"] = timeout;
      py::object error = types::Error(types::SwarmErrorClass::kCommunication)(
          py::str("no reply to correlation " + Text(Quoted(correlation)) + " within " + Text(timeout) + "s"),
          py::str("REPLY_TIMEOUT"), details);
      // PyException_SetCause steals the reference, hence the release. The entry is not erased on
      // this path.
      PyException_SetCause(error.ptr(), timed_out.release().ptr());
      qo::py::ThrowException(error);
    }
  }
  Pending& answered = PendingOf(record);
  if (answered.reply.is_none()) {
    py::dict details;
    details["correlation_id"] = correlation;
    RaiseComm("correlation " + Text(Quoted(correlation)) + " signalled with no reply", "REPLY_MISSING", details);
  }
  // Only this exchange's entry is closed: the id may have been reopened after a sweep closed it.
  Namespace* s = Read(rt, tenant, Map::kPending);
  if (s != nullptr) {
    if (s->pending.Find(correlation.ptr()) == record.ptr()) s->pending.Erase(correlation.ptr());
  }
  // The local record still owns the Pending after the erase, so this reference is valid.
  co_return answered.reply;
}

}  // namespace qo::mod::swarm::communication
