// Stamping and copying of messages. See stamping.hpp.
#include "quarlo/swarm/communication/stamping.hpp"

#include "lib/telemetry/ids.hpp"

namespace qo::mod::swarm::communication {
namespace py = pybind11;
namespace {

// A fresh message id, its 32 hex digits written straight into a new ASCII string.
py::str NewMessageId() {
  PyObject* id = PyUnicode_New(32, 127);
  if (id == nullptr) throw py::error_already_set();
  qo::telemetry::NewUuid4HexTo(reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(id)));
  return py::reinterpret_steal<py::str>(id);
}

// Values a stamp table may keep between stamps: none of them can hold a reference to anything, be
// weakly referenced or run code when freed, and all are small, so keeping the last stamp's values is
// unobservable.
bool Inert(PyObject* v) {
  if (v == Py_None || PyFloat_CheckExact(v)) return true;
  if (PyUnicode_CheckExact(v)) return PyUnicode_GET_LENGTH(v) <= 64;
  if (!PyLong_CheckExact(v)) return false;
  int overflow = 0;
  (void)PyLong_AsLongAndOverflow(v, &overflow);  // own number: an exact int, sized only
  return overflow == 0;
}

// Writes the four stamps into `metadata`, an exact dict, in one step when it is empty (a new message's
// usual metadata): a private dict holding the stamps in their order is merged into it, which for an
// empty dict copies that dict's table whole instead of growing one entry by entry. The result is the
// one four inserts in order give. Only the stamps that changed since the last message are written into
// the private dict (usually the clock reading alone). False, with nothing written, when `metadata` is
// not empty or a value is not inert (the private dict would keep it alive).
bool StampEmpty(PyObject* metadata, PyObject* const keys[4], PyObject* const values[4]) {
  if (PyDict_GET_SIZE(metadata) != 0) return false;
  for (int i = 0; i < 4; ++i) {
    if (!Inert(values[i])) return false;
  }
  // `held` borrows the values the table holds: identity with a new value means the entry is current.
  static PyObject* table = nullptr;
  static PyObject* held[4] = {};
  if (table == nullptr) {
    PyObject* made = PyDict_New();
    if (made == nullptr) throw py::error_already_set();
    for (int i = 0; i < 4; ++i) {
      if (PyDict_SetItem(made, keys[i], values[i]) < 0) {
        Py_DECREF(made);
        throw py::error_already_set();
      }
      held[i] = values[i];
    }
    table = made;
  } else {
    // Overwriting a present key keeps the table's order and never deletes an entry, so it stays one a
    // merge into an empty dict copies whole.
    for (int i = 0; i < 4; ++i) {
      if (held[i] == values[i]) continue;
      if (PyDict_SetItem(table, keys[i], values[i]) < 0) throw py::error_already_set();
      held[i] = values[i];
    }
  }
  if (PyDict_Update(metadata, table) < 0) throw py::error_already_set();
  return true;
}

// True when the map reads as an exact dict: one made or given, or one not made yet (its items, or
// the empty default).
bool HoldsExactDict(qo::py::LazyDict& map) { return map.held() == nullptr || PyDict_CheckExact(map.held()); }

}  // namespace

void Stamp(Runtime& rt, Message* m, py::handle msg, py::handle ttl, py::handle guarantee, py::handle retries,
           py::handle now_read) {
  // The built-in record's id is usually the empty str (no call into Python to tell).
  const bool has_id = m != nullptr && PyUnicode_CheckExact(m->message_id.ptr())
                          ? PyUnicode_GET_LENGTH(m->message_id.ptr()) > 0
                          : qo::py::Truthy(Get(m, msg, &Message::message_id, "message_id"));
  if (!has_id) Set(m, msg, &Message::message_id, "message_id", NewMessageId());
  py::object now = now_read ? py::reinterpret_borrow<py::object>(now_read) : Now(rt);
  py::object metadata = Get(m, msg, &Message::metadata, "metadata");
  static PyObject* const keys[] = {qo::py::Name("_sent_at"), qo::py::Name("ttl"), qo::py::Name("delivery_guarantee"),
                                   qo::py::Name("retry_count")};
  PyObject* const values[] = {now.ptr(), ttl.ptr(), guarantee.ptr(), retries.ptr()};
  const bool exact = PyDict_CheckExact(metadata.ptr());
  if (exact && StampEmpty(metadata.ptr(), keys, values)) return;
  for (int i = 0; i < 4; ++i) {
    const int rc = exact ? PyDict_SetItem(metadata.ptr(), keys[i], values[i])
                         : PyObject_SetItem(metadata.ptr(), keys[i], values[i]);
    if (rc < 0) throw py::error_already_set();
  }
}

Message Copy(const Message* m, py::handle msg) {
  if (m != nullptr) return mailbox::CopyFields(*m);
  return Message{qo::py::Attr(msg, "message_id"),   qo::py::Attr(msg, "sender_id"),
                 qo::py::Attr(msg, "receiver_id"),  qo::py::DictCopy(qo::py::Attr(msg, "content")),
                 qo::py::Attr(msg, "message_type"), qo::py::Attr(msg, "status"),
                 qo::py::DictCopy(qo::py::Attr(msg, "metadata")), qo::py::Attr(msg, "correlation_id")};
}

Message Copy(py::handle msg) { return Copy(AsMessage(msg), msg); }

void FileCopy(Runtime& rt, Namespace* box, py::handle tenant, const Message* m, py::handle msg) {
  Message staged;
  const Message* source = m;
  if (m == nullptr || !HoldsExactDict(const_cast<Message*>(m)->content) ||
      !HoldsExactDict(const_cast<Message*>(m)->metadata)) {
    staged = Copy(m, msg);
    source = &staged;
  }
  Namespace& s = box != nullptr && box->has_mail ? *box : Write(rt, tenant, Map::kMail);
  s.mail.File(*source);
}

py::object Snapshot(py::handle msg) { return qo::py::NewInstance(Copy(msg)); }

}  // namespace qo::mod::swarm::communication
