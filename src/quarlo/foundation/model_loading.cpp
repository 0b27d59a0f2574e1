// quarlo.foundation.model_loading: lazy loading of optional local models, with one retry on the CPU
// and a warning instead of a failure.
#include <string>

#include "quarlo/foundation/model_loading.hpp"

#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"

namespace qo::mod::foundation::model_loading {
namespace py = pybind11;
namespace {

// Runs build(**kwargs). Returns true with `out` set on success; on an ordinary error returns false
// with `error` set. Interrupts, exit requests and other non-ordinary failures propagate.
bool TryBuild(py::handle build, py::kwargs kwargs, py::object& out, py::object& error) {
  try {
    out = build(**kwargs);
    return true;
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e)) throw;
    error = e.value();
    return false;
  }
}

}  // namespace

py::object LoadOptionalModel(py::handle build, py::handle what) {
  // The module's logger (HostLogger keeps one per name, the package's NullHandler with the first).
  py::handle logger = qo::py::HostLogger("quarlo.foundation.model_loading");
  py::object model, error;
  if (TryBuild(build, py::kwargs(), model, error)) return model;
  if (PyErr_GivenExceptionMatches(error.ptr(), PyExc_ImportError)) {
    qo::py::LogWarning(logger, "%s unavailable: %s", what, py::str(error));
    return py::none();
  }
  qo::py::LogWarning(logger, "%s failed to load on the default device (%s: %s); retrying on CPU", what,
                         qo::py::TypeName(error), py::str(error));
  py::kwargs cpu;
  cpu["device"] = "cpu";
  if (TryBuild(build, cpu, model, error)) return model;
  qo::py::LogWarning(logger, "%s could not be loaded on CPU either (%s: %s); continuing without it", what,
                         qo::py::TypeName(error), py::str(error));
  return py::none();
}

}  // namespace qo::mod::foundation::model_loading

namespace qo::modules {

void BindFoundationModelLoading(py::module_& m) {
  m.doc() = "Lazy loading of optional local models, with a retry on the CPU and a warning instead of a failure.";
  using namespace ::qo::mod::foundation::model_loading;
  qo::py::BindLoggerOnFirstLookup(m, "quarlo.foundation.model_loading");
  m.attr("_CPU") = "cpu";
  m.attr("_Builder") = qo::py::Imported(qo::py::ImportName::kTypingCallable)[py::make_tuple(
      py::ellipsis(), qo::py::Imported(qo::py::ImportName::kTypingAny))];
  m.def(
      "load_optional_model",
      [](py::object build, py::object what) { return LoadOptionalModel(build, what); },
      py::arg("build"), py::kw_only(), py::arg("what"),
      "Builds an optional local model with build(); a missing library gives a warning and None; any other "
      "failure gives a warning and one more build(device=\"cpu\"), whose failure gives a warning and None. "
      "Interrupts and exit requests pass through.");
  m.attr("__all__") = py::list(py::make_tuple("load_optional_model"));
}

}  // namespace qo::modules
