// The shared in-memory span recorder (see span_recorder.hpp).
#include "quarlo/observability/span_recorder.hpp"

#include <charconv>

namespace qo::mod::observability::spans {
namespace {

// Uses Python equality, so an id of any type can be compared. A record without an "id" key never
// matches, and an exception raised by the comparison is passed on.
bool IdMatches(py::handle span, py::handle span_id) {
  PyObject* id = PyDict_GetItemString(span.ptr(), "id");
  if (id == nullptr) return false;
  int same = PyObject_RichCompareBool(id, span_id.ptr(), Py_EQ);
  if (same < 0) throw py::error_already_set();
  return same == 1;
}

}  // namespace

std::string StartSpan(SpanList& self, py::handle name, py::handle attributes) {
  // The count is read before the append, so the number is also the new record's index: with two
  // spans held, the third gets "span_2" at index 2. EndSpanAt relies on this.
  std::string id = "span_" + std::to_string(PyList_GET_SIZE(self.spans.ptr()));
  py::dict span;
  span["id"] = id;
  span["name"] = name;
  // A non-empty mapping is stored itself, not copied; None or an empty one gives the span a new
  // dict.
  bool given = !attributes.is_none() && qo::py::Truthy(attributes);
  span["attributes"] = given ? py::reinterpret_borrow<py::object>(attributes) : py::dict();
  span["status"] = "started";
  self.spans.append(span);
  return id;
}

void EndFirstSpan(SpanList& self, py::handle span_id, py::handle status) {
  for (py::handle span : self.spans) {
    if (IdMatches(span, span_id)) {
      py::reinterpret_borrow<py::dict>(span)["status"] = status;
      return;
    }
  }
}

void EndSpanAt(SpanList& self, py::handle span_id, py::handle status) {
  if (PyUnicode_Check(span_id.ptr())) {
    std::string id = qo::py::Utf8(span_id);
    std::size_t index = 0;
    if (id.size() > 5 && id.compare(0, 5, "span_") == 0) {
      auto [end, ec] = std::from_chars(id.data() + 5, id.data() + id.size(), index);
      // Printing the number back rejects other spellings: "span_007" parses to 7, but "7" differs
      // from "007", so it goes to the walk.
      if (ec == std::errc() && end == id.data() + id.size() && std::to_string(index) == id.substr(5) &&
          index < static_cast<std::size_t>(PyList_GET_SIZE(self.spans.ptr()))) {
        py::handle span = PyList_GET_ITEM(self.spans.ptr(), static_cast<Py_ssize_t>(index));
        if (IdMatches(span, span_id)) {
          py::reinterpret_borrow<py::dict>(span)["status"] = status;
          return;
        }
      }
    }
  }
  EndFirstSpan(self, span_id, status);
}

}  // namespace qo::mod::observability::spans
