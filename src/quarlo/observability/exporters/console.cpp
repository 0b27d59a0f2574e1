// quarlo.observability.exporters.console: `ConsoleExporter` writes spans, metric points and audit
// events to standard output, one JSON document indented by two spaces per record, in the very text
// of CPython's json.dumps(indent=2) with `_serialize` as the fallback converter.
//
// A record that cannot be written is logged on this module's logger with its position in the batch,
// and the records after it are still written.
//
// Concurrency: stateless; needs the GIL; writes through sys.stdout as it is at each call.
#include "bridge/bridge.hpp"
#include "bridge/class.hpp"
#include "bridge/names.hpp"
#include "bridge/plain.hpp"
#include "bridge/reexport.hpp"

namespace qo::mod::observability::exporters::console {
namespace py = pybind11;
namespace {

constexpr const char* kLogger = "quarlo.observability.exporters.console";
constexpr int kMaxDepth = 200;

bool IsSystemRecord(py::handle type) {
  using qo::py::ImportName;
  for (ImportName n : {ImportName::kSpan, ImportName::kSpanEvent, ImportName::kMetricPoint, ImportName::kAuditEvent}) {
    if (type.is(qo::py::Imported(n))) return true;
  }
  return false;
}

// The field names of a record (a record of the system or a dataclass instance), or None.
py::object RecordFields(py::handle value) {
  py::handle type = py::type::handle_of(value);
  if (IsSystemRecord(type)) return type.attr("__match_args__");
  if (PyType_Check(value.ptr())) return py::none();
  py::object fields = qo::py::AttrOr(type, "__dataclass_fields__", py::none());
  if (fields.is_none() || !PyDict_Check(fields.ptr())) return py::none();
  return py::tuple(py::reinterpret_borrow<py::dict>(fields).attr("keys")());
}

// The record as plain values: records become dicts of their fields in order, recursively through
// lists, tuples and dicts; everything else is kept as it is for json.dumps and `_serialize`.
py::object ToTree(py::handle value, int depth) {
  if (depth > kMaxDepth) qo::py::RaiseBuiltin(PyExc_RecursionError, "a telemetry record nests too deeply to write");
  if (PyUnicode_CheckExact(value.ptr()) || PyLong_CheckExact(value.ptr()) || PyFloat_CheckExact(value.ptr()) ||
      value.is_none() || PyBool_Check(value.ptr())) {
    return py::reinterpret_borrow<py::object>(value);
  }
  if (PyDict_Check(value.ptr())) {
    py::dict out;
    for (auto [k, v] : py::reinterpret_borrow<py::dict>(value)) out[ToTree(k, depth + 1)] = ToTree(v, depth + 1);
    return out;
  }
  if (PyList_Check(value.ptr())) {
    py::list out;
    for (py::handle item : value) out.append(ToTree(item, depth + 1));
    return out;
  }
  if (PyTuple_CheckExact(value.ptr())) {
    py::list out;
    for (py::handle item : value) out.append(ToTree(item, depth + 1));
    return py::tuple(out);
  }
  py::object fields = RecordFields(value);
  if (fields.is_none()) return py::reinterpret_borrow<py::object>(value);
  py::dict out;
  for (py::handle name : fields) out[name] = ToTree(value.attr(name), depth + 1);
  return out;
}

py::object Serialize(py::object obj) {
  if (py::isinstance(obj, qo::py::Imported(qo::py::ImportName::kDatetimeDatetime))) return obj.attr("isoformat")();
  if (qo::py::HasAttr(obj, "value")) return obj.attr("value");
  return py::str(obj);
}

void Export(py::handle spans, py::handle serialize) {
  Py_ssize_t index = 0;
  for (py::handle item : spans) {
    try {
      py::object text = qo::py::DumpJsonStr(ToTree(item, 0), {.fallback = serialize, .indent = 2});
      PyObject* out = PySys_GetObject("stdout");  // borrowed
      if (out == nullptr || out == Py_None) qo::py::RaiseBuiltin(PyExc_RuntimeError, "sys.stdout is not set");
      py::reinterpret_borrow<py::object>(out).attr("write")(text + py::str("\n"));
    } catch (py::error_already_set& e) {
      if (!qo::py::IsOrdinary(e)) throw;
      qo::py::LogWarning(kLogger, qo::py::ExcInfo{e.value()},
                         "Console exporter skipped record %d of the batch (%s): %s", index,
                                                  py::type::handle_of(item).attr("__name__"), e.value());
    }
    ++index;
  }
}

}  // namespace
}  // namespace qo::mod::observability::exporters::console

namespace qo::modules {

void BindObservabilityConsoleExporter(py::module_& m) {
  namespace console = ::qo::mod::observability::exporters::console;
  using qo::py::ImportName;
  m.doc() = "`ConsoleExporter`: writes telemetry records to standard output as indented JSON.";
  qo::py::DefEagerFunction(m, "_serialize", py::cpp_function(&console::Serialize), "obj",
                           "What the JSON writer encodes in place of a value it cannot encode itself: a "
                           "datetime's ISO 8601 text, the `value` of an object that has one (enum members), "
                           "otherwise the value's text.");
  py::tuple bases = py::make_tuple(qo::py::Imported(ImportName::kTraceExporter),
                                   qo::py::Imported(ImportName::kMetricsExporter),
                                   qo::py::Imported(ImportName::kAuditExporter));
  py::object cls = qo::py::MakePlainClass(
      m, "ConsoleExporter", bases, py::dict(),
      "Writes spans, metric points and audit events to standard output, one JSON document indented by two "
      "spaces per record, keys in field order. Implements the trace, metrics and audit exporter interfaces.");
  qo::py::DefMethod(
      cls, "export", [serialize = py::object(m.attr("_serialize"))](py::object, py::object spans) { console::Export(spans, serialize); },
      py::arg("spans"),
      "Writes each record of the list (spans, metric points or audit events) as one JSON document followed by "
      "a line feed. A record that cannot be encoded is logged and skipped; the others are still written.");
  qo::py::DefMethod(cls, "shutdown", [](py::object) {}, "Does nothing; the exporter holds nothing.");
  qo::py::FinishAbstractClass(cls);
  qo::py::SetExports(m, {"ConsoleExporter"});
}

}  // namespace qo::modules
