// What the modules of quarlo.rag share: warnings with the error attached, the short request ids,
// the text rules the RAG prompts and replies follow (the host's str.strip, str.splitlines and
// str.lower), and the awaited call of a provider's `complete`.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <string>
#include <utility>

#include "bridge/bridge.hpp"
#include "lib/telemetry/ids.hpp"

namespace qo::mod::rag::common {

namespace py = pybind11;

// logging.getLogger(logger).warning(fmt, *args, exc_info=error).
template <class... Args>
void WarnWith(const char* logger, py::handle error, const char* fmt, Args&&... args) {
  qo::py::HostLogger(logger).attr("warning")(fmt, std::forward<Args>(args)..., py::arg("exc_info") = error);
}

// `prefix` and the first eight lower-case hexadecimal digits of a fresh random version-4 UUID.
inline py::str ShortId(const char* prefix) { return py::str(std::string(prefix) + qo::telemetry::NewUuid4().substr(0, 8)); }

// text.strip(), text.lower(), text.splitlines() as the host computes them.
inline py::object Strip(py::handle text) { return text.attr("strip")(); }
inline py::object Lower(py::handle text) { return text.attr("lower")(); }

// The first line of a reply that holds a non-blank character, trimmed; "" when there is none.
inline py::object FirstLine(py::handle reply) {
  py::object trimmed = Strip(reply);
  if (!qo::py::Truthy(trimmed)) return py::str("");
  py::list lines = trimmed.attr("splitlines")();
  return Strip(lines[0]);
}

// A reply that is not text counts as the empty text.
inline py::object TextOrEmpty(py::handle reply) {
  if (PyUnicode_Check(reply.ptr())) return py::reinterpret_borrow<py::object>(reply);
  return py::str("");
}

// `value` when it is a str, else str(value).
inline py::object TextForm(py::handle value) {
  if (PyUnicode_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
  return py::str(value);
}

// An item's `content` member, or its text form when it has none.
inline py::object ContentOf(py::handle item) {
  if (!qo::py::HasAttr(item, "content")) return py::str(item);
  return qo::py::Attr(item, "content");
}

}  // namespace qo::mod::rag::common
