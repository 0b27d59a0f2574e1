// quarlo.observability.logging.enhanced: `ObservabilityLogger`, a logging.Logger that stamps every
// record it makes with the current observability context's "trace_id" and "request_id" (as extra
// fields, unless the caller's extra already holds them).
//
// Concurrency: no state of its own; the context is the calling task's. Needs the GIL.
#include "bridge/bridge.hpp"
#include "bridge/class.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/plain.hpp"
#include "bridge/reexport.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::observability::logging::enhanced {
namespace py = pybind11;
namespace {

// Fills `extra` from the current context; an ordinary failure of the context service is swallowed
// and what was stamped before it stays.
// The context module's get_current_context is read on every record, so that a rebinding of it takes
// effect.
::qo::mod::module_globals::ModuleGlobals g_context_module;

void Stamp(py::object& extra) {
  try {
    py::object context = g_context_module.Get("get_current_context")();
    if (context.is_none()) return;
    if (!extra.contains("trace_id")) extra["trace_id"] = context.attr("trace_id");
    if (!extra.contains("request_id")) extra["request_id"] = context.attr("request_id");
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e)) throw;
  }
}

// Whether str(value) == value; false when its str fails with an ordinary error (no level name).
bool IsOwnText(py::handle value) {
  PyObject* text = PyObject_Str(value.ptr());
  if (text == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
    return false;
  }
  py::object owned = py::reinterpret_steal<py::object>(text);
  return owned.equal(value);
}

// The class ObservabilityLogger, over logging.Logger (not stored: the module's lookup keeps it).
py::object MakeLoggerClass(py::module_& m) {
  py::object logger_cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kLoggingLogger));
  py::object cls = qo::py::NewClass(
      m.attr("__name__"), "ObservabilityLogger", py::make_tuple(logger_cls), py::dict(),
      "A logging.Logger that adds the current observability context's trace id and request id to every record "
      "it makes, as the record attributes `trace_id` and `request_id` (a caller's own extra entries of those "
      "names win). Everything else is the standard logger's behaviour.");
  py::object base_init = logger_cls.attr("__init__");
  qo::py::DefEagerFunction(
      cls, "__init__",
      py::cpp_function([base_init](py::object self, py::object name, py::object level) {
        // The standard logger's own test (an int, or something whose str is itself), refused under the
        // parameter's name: its message names no parameter.
        if (PyBool_Check(level.ptr()) || (!PyLong_Check(level.ptr()) && !IsOwnText(level))) {  // True is no level
          qo::py::RaiseBuiltin(PyExc_TypeError, "ObservabilityLogger level must be an int or a level name, not " +
                                                    qo::py::TypeName(level) + ": " + qo::py::ShownRepr(level));
        }
        base_init(self, name, level);
      }),
      "self, name, level=0", "A logger named `name` at `level` (default NOTSET).");
  py::object base_log = logger_cls.attr("_log");
  qo::py::DefEagerFunction(
      cls, "_log",
      py::cpp_function([base_log](py::object self, py::object level, py::object msg, py::object args,
                                                  py::object exc_info, py::object extra, py::object stack_info,
                                                  py::object stacklevel) {
        py::object mapping = extra.is_none() ? py::object(py::dict()) : extra;
        Stamp(mapping);
        // One more frame (this method's) stands between the caller and the standard logger's search
        // for the calling frame.
        base_log(self, level, msg, args, exc_info, mapping, stack_info, py::int_(stacklevel) + py::int_(1));
      }),
      "self, level, msg, args, exc_info=None, extra=None, stack_info=False, stacklevel=1",
      "Makes the record through logging.Logger._log after stamping `extra` (filled in place; a new dict when "
      "None) with the current context's trace_id and request_id.");
  return cls;
}

}  // namespace
}  // namespace qo::mod::observability::logging::enhanced

namespace qo::modules {

void BindObservabilityLoggingEnhanced(py::module_& m) {
  namespace enhanced = ::qo::mod::observability::logging::enhanced;
  m.doc() = "`ObservabilityLogger`: a standard logger whose records carry the current trace and request ids.";
  enhanced::g_context_module.Set(qo::py::ImportModule("quarlo.observability.context"));
  // The class derives from logging.Logger: it is made on its first lookup, and the logging module is
  // loaded then, not with the module.
  qo::py::BindHostNamesOnFirstLookup(m, {{"ObservabilityLogger", nullptr, nullptr, &enhanced::MakeLoggerClass}});
  qo::py::SetExports(m, {"ObservabilityLogger"});
}

}  // namespace qo::modules
