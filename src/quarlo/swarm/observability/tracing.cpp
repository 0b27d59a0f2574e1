// quarlo.swarm.observability.tracing: SwarmTracing, an in-memory recorder of named spans.
//
// A span's id is "span_" and its position, so end_span finds the span by that position instead of
// walking every span held (an id of any other form still falls back to the walk).
#include <charconv>

#include "bridge/bridge.hpp"

namespace qo::mod::swarm::tracing {
namespace {

namespace py = pybind11;

struct Tracing {
  py::list spans;
};

std::string StartSpan(Tracing& self, py::object name, py::object attributes) {
  std::string id = "span_" + std::to_string(PyList_GET_SIZE(self.spans.ptr()));
  py::dict span;
  span["id"] = id;
  span["name"] = name;
  bool given = !attributes.is_none() && qo::py::Truthy(attributes);
  span["attributes"] = given ? attributes : py::dict();
  span["status"] = "started";
  self.spans.append(span);
  return id;
}

bool IdMatches(py::handle span, py::handle span_id) {
  PyObject* id = PyDict_GetItemString(span.ptr(), "id");
  if (id == nullptr) return false;
  int same = PyObject_RichCompareBool(id, span_id.ptr(), Py_EQ);
  if (same < 0) throw py::error_already_set();
  return same == 1;
}

void EndSpan(Tracing& self, py::object span_id, py::object status) {
  if (PyUnicode_Check(span_id.ptr())) {
    std::string id = qo::py::Utf8(span_id);
    std::size_t index = 0;
    if (id.size() > 5 && id.compare(0, 5, "span_") == 0) {
      auto [end, ec] = std::from_chars(id.data() + 5, id.data() + id.size(), index);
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
  for (py::handle span : self.spans) {
    if (IdMatches(span, span_id)) {
      py::reinterpret_borrow<py::dict>(span)["status"] = status;
      return;
    }
  }
}

}  // namespace
}  // namespace qo::mod::swarm::tracing

namespace qo::modules {

void BindSwarmObservabilityTracing(py::module_& m) {
  using qo::mod::swarm::tracing::Tracing;
  namespace t = qo::mod::swarm::tracing;
  m.doc() = "SwarmTracing: a small in-memory span recorder for swarm operations.";
  py::class_<Tracing> cls(m, "SwarmTracing",
                          "Records spans (id, name, attributes, status) in start order; takes no time readings and "
                          "keeps every span for its whole life.",
                          qo::py::GcMembers<Tracing, &Tracing::spans>());
  cls.def(py::init([] { return Tracing{py::list()}; }));
  cls.def("start_span", &t::StartSpan, py::arg("name"), py::arg("attributes") = py::none(),
          "Starts a span and gives its id, span_<n> where n counts the spans held before it.");
  cls.def("end_span", &t::EndSpan, py::arg("span_id"), py::arg("status") = "ok",
          "Sets the status of the span with that id; no effect when there is none.");
  cls.def(
      "get_spans", [](Tracing& self) { return py::list(self.spans.attr("copy")()); },
      "A new list of the recorder's own span records, in start order.");
  qo::py::DefPlainProperty(
      cls, "_spans", [](py::object self) { return py::object(qo::py::Self<Tracing>(self).spans); },
      "The span records, in start order.");
  m.attr("__all__") = py::list(py::make_tuple("SwarmTracing"));
}

}  // namespace qo::modules
