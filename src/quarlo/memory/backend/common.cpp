/*
 * Brings Python values into the forms the memory stores compare, save and report, leaving the real
 * work to Python's datetime, json and enum modules. ParseTemporalBound and Earlier both settle
 * time zones through the host's local time, so a parsed bound and a later comparison agree.
 * LoadStoredJson answers a few short texts itself and passes the rest to JsonLoads. Python
 * failures travel as py::error_already_set.
 */
#include "quarlo/memory/backend/common.hpp"

namespace qo::mod::memory::backend::common {

py::object ParseTemporalBound(py::handle value) {
  if (!PyUnicode_Check(value.ptr())) return py::none();
  static py::handle fromiso = qo::py::ImportAttr("datetime", "datetime.fromisoformat");
  py::object parsed;
  try {
    parsed = fromiso(value);
  } catch (py::error_already_set& e) {
    // Only a ValueError means the text is no date; anything else goes on to the caller.
    if (!e.matches(PyExc_ValueError)) throw;
    return py::none();
  }
  // On a UTC host, 2024-03-01T12:00:00+02:00 becomes a naive 10:00. The conversion must come
  // before the zone is dropped, or 12:00 would be kept.
  if (!parsed.attr("utcoffset")().is_none()) {
    parsed = parsed.attr("astimezone")().attr("replace")(py::arg("tzinfo") = py::none());
  }
  return parsed;
}

namespace {

bool Aware(py::handle dt) {
  static py::handle datetime_cls = qo::py::ImportAttr("datetime", "datetime");
  if (!PyObject_IsInstance(dt.ptr(), datetime_cls.ptr())) return false;
  return !dt.attr("utcoffset")().is_none();
}

}  // namespace

bool Earlier(py::handle a, py::handle b) {
  py::object x = py::reinterpret_borrow<py::object>(a), y = py::reinterpret_borrow<py::object>(b);
  bool ax = Aware(x), ay = Aware(y);
  // Python raises TypeError when ordering a naive date-time against an aware one, so the naive
  // side gets the local zone first. Two of the same kind are compared as they are.
  if (ax != ay) {
    if (!ax) x = x.attr("astimezone")();
    if (!ay) y = y.attr("astimezone")();
  }
  int lt = PyObject_RichCompareBool(x.ptr(), y.ptr(), Py_LT);
  if (lt < 0) throw py::error_already_set();
  return lt == 1;
}

py::object JsonDumps(py::handle value) {
  static py::handle dumps = qo::py::ImportAttr("json", "dumps");
  return dumps(value);
}

py::object JsonLoads(py::handle text) {
  static py::handle loads = qo::py::ImportAttr("json", "loads");
  return loads(text);
}

// The shortcuts match the exact text, so "[ ]" still goes through the parser. Each call makes a
// new list or dict, which the caller may change.
py::object LoadStoredJson(std::string_view text) {
  if (text == "[]") return py::list();
  if (text == "{}") return py::dict();
  if (text == "null") return py::none();
  return JsonLoads(qo::py::FromUtf8(text));
}

py::handle MemoryTypeClass() { return qo::py::ImportAttr("quarlo.memory.types", "MemoryType"); }
py::handle LifecycleClass() { return qo::py::ImportAttr("quarlo.memory.types", "LifecycleState"); }
py::handle RecordClass() { return qo::py::ImportAttr("quarlo.memory.record", "MemoryRecord"); }

bool IsDateTime(py::handle value) {
  int r = PyObject_IsInstance(value.ptr(), qo::py::ImportAttr("datetime", "datetime").ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

bool IsExpired(py::handle record) { return qo::py::Truthy(record.attr("is_expired")()); }

void DefQueryCandidates(py::handle cls, const char* doc) {
  // The query method is looked up on self at call time, so a subclass's override is the one that
  // runs.
  qo::py::DefAsync(cls, "query_candidates",
                   py::cpp_function([](py::object self, py::kwargs kwargs) { return self.attr("query")(**kwargs); }),
                   "self, **kwargs", doc);
}

py::object IsoOrSame(py::handle value) {
  static py::handle datetime_cls = qo::py::ImportAttr("datetime", "datetime");
  if (PyObject_IsInstance(value.ptr(), datetime_cls.ptr()) == 1) return value.attr("isoformat")();
  return py::reinterpret_borrow<py::object>(value);
}

std::string ValueText(py::handle value) {
  static py::handle enum_cls = qo::py::ImportAttr("enum", "Enum");
  // An enumeration member gives its value, since str() of a plain member gives "Class.NAME"
  // instead.
  if (PyObject_IsInstance(value.ptr(), enum_cls.ptr()) == 1) return py::str(value.attr("value"));
  return py::str(value);
}

py::handle MemoryOperationErrorClass() { return qo::py::ImportAttr("quarlo.errors.memory", "MemoryOperationError"); }

void RaiseAmbiguousId(py::handle id, std::size_t holders, const char* operation) {
  std::string id_text = py::str(py::repr(id));
  py::dict details;
  details["id"] = id;
  details["tenants"] = py::int_(holders);
  details["operation"] = py::str(operation);
  qo::py::Raise(MemoryOperationErrorClass(),
                py::arg("message") = "Memory id " + id_text + " is held by " + std::to_string(holders) +
                                     " tenants; " + operation + " without a tenant cannot pick one. Pass tenant=.",
                py::arg("code") = "MEMORY_AMBIGUOUS_ID", py::arg("details") = details);
}

}  // namespace qo::mod::memory::backend::common
