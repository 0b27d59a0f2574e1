// The in-memory span recorder that organizations and swarms share (not a Python module of its own):
// spans (id, name, attributes, status) as plain dicts in start order, kept for the recorder's whole
// life, as its callers expect (ids count the spans held, "span_<n>"). No time is read. Each package
// binds its class with a SpanRecorderTexts table.
//
// Concurrency: event-loop thread, GIL held; every operation is one synchronous step.
#pragma once

#include <string>

#include "bridge/bridge.hpp"

namespace qo::mod::observability::spans {
namespace py = pybind11;

struct SpanList {
  py::list spans;
};

// Appends a span "started" and gives its id, span_<n> where n counts the spans held before it.
std::string StartSpan(SpanList& self, py::handle name, py::handle attributes);
// Sets the status of the first span whose id equals `span_id`; nothing when there is none.
void EndFirstSpan(SpanList& self, py::handle span_id, py::handle status);
// Sets the status of the span with that id, looked up by the position its "span_<n>" form names
// (the walk of EndFirstSpan for any other id, or when the span there has another id).
void EndSpanAt(SpanList& self, py::handle span_id, py::handle status);

struct SpanRecorderTexts {
  const char* module_doc;
  const char* class_name;
  const char* end_span_doc;
  bool by_position;  // end_span looks the span up by its position first (EndSpanAt)
  bool exported;     // the module's __all__ and the `_spans` view
};

// One C++ type per Python class: `Tag` is a type of the binding package's own.
template <typename Tag>
struct SpanRecorder : SpanList {};

template <typename Tag>
void BindSpanRecorder(py::module_& m, const SpanRecorderTexts& texts) {
  using R = SpanRecorder<Tag>;
  m.doc() = texts.module_doc;
  py::class_<R> cls(m, texts.class_name,
                    "Records spans (id, name, attributes, status) in start order; takes no time readings and "
                    "keeps every span for its whole life.",
                    qo::py::GcMembers<R, &R::spans>());
  cls.def(py::init<>());
  cls.def(
      "start_span", [](R& self, py::object name, py::object attributes) { return StartSpan(self, name, attributes); },
      py::arg("name"), py::arg("attributes") = py::none(),
      "Starts a span and gives its id, span_<n> where n counts the spans held before it.");
  auto end = texts.by_position ? &EndSpanAt : &EndFirstSpan;
  cls.def(
      "end_span", [end](R& self, py::object span_id, py::object status) { end(self, span_id, status); },
      py::arg("span_id"), py::arg("status") = "ok", texts.end_span_doc);
  cls.def(
      "get_spans", [](R& self) { return py::list(self.spans.attr("copy")()); },
      "A new list of the recorder's own span records, in start order.");
  if (texts.exported) {
    qo::py::DefPlainProperty(
        cls, "_spans", [](py::object self) { return py::object(qo::py::Self<R>(self).spans); },
        "The span records, in start order.");
    m.attr("__all__") = py::list(py::make_tuple(texts.class_name));
  }
}

}  // namespace qo::mod::observability::spans
