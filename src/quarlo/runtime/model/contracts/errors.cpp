// quarlo.runtime.model.contracts.errors: ModelRuntimeError and its six subclasses. Named values and
// any further keyword arguments land in `details`, named values first.

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::runtime::model::contracts::errors {
namespace py = pybind11;
namespace {

// Raises Python's own TypeError for an extra detail that collides with a keyword passed on.
void CheckCollisions(const std::string& cls, const py::kwargs& extra, std::initializer_list<const char*> reserved) {
  // Stops at the first reserved name it finds, so when an extra detail set holds both "message"
  // and "code", the error names the one listed first.
  for (const char* name : reserved) {
    if (extra.contains(name)) {
      qo::py::RaiseBuiltin(PyExc_TypeError, cls + ".__init__() got multiple values for keyword argument '" + name + "'");
    }
  }
}

// Makes a new dict, so the caller's keyword dict is never the one stored. An extra whose key
// repeats a named one would replace the value but keep the named one's place.
py::dict Details(std::initializer_list<std::pair<const char*, py::object>> named, const py::kwargs& extra) {
  py::dict details;
  for (const auto& [name, value] : named) details[name] = value;
  for (auto item : extra) details[item.first] = item.second;
  return details;
}

}  // namespace
}  // namespace qo::mod::runtime::model::contracts::errors

namespace qo::modules {

// Builds a two-level family: ModelRuntimeError derives from the root error, and the six others
// derive from ModelRuntimeError. Each constructor nevertheless calls the root's __init__ directly
// with message, code and a details dict, since ModelRuntimeError's own constructor takes details
// as keywords. A change to that constructor therefore does not reach the subclasses.
void BindRuntimeModelContractsErrors(py::module_& m) {
  using namespace ::qo::mod::runtime::model::contracts::errors;
  m.doc() = "The model runtime's exceptions.";
  // An owning reference, because the constructors below capture it by value and run long after
  // this function has returned.
  py::object root = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kQuarloError));
  py::object base = qo::py::DefineException(m, "ModelRuntimeError", root, "Root of the model runtime's errors.");
  qo::py::DefMethod(
      base, "__init__",
      [root](py::object self, py::object message, py::object code, py::kwargs details) {
        // There are no named values here, so the details are just a copy of the keywords:
        // provider="p" gives {"provider": "p"}. No collision check is needed, as message and code
        // are declared parameters and cannot turn up among the extras.
        root.attr("__init__")(self, message, code, Details({}, details));
      },
      py::arg("message"), py::arg("code") = "MODEL_RUNTIME_ERROR");

  // Capturing by reference is fine for this helper, which is used only while the binder runs.
  auto define = [&](const char* name, const char* doc) { return qo::py::DefineException(m, name, base, doc); };
  py::object selection = define("ModelSelectionError", "A model could not be selected.");
  qo::py::DefMethod(
      selection, "__init__",
      [root](py::object self, py::object message, py::object model, py::object capability, py::kwargs extra) {
        // The code is fixed by the class, so a caller's code keyword would otherwise land among
        // the details while the error kept its own code. The message needs no check: it is a
        // declared parameter.
        CheckCollisions("ModelSelectionError", extra, {"code"});
        // Model and capability are entered even when left at their empty defaults, so both keys
        // can be relied on in the details.
        root.attr("__init__")(self, message, "MODEL_SELECTION_ERROR", Details({{"model", model}, {"capability", capability}}, extra));
      },
      py::arg("message"), py::arg("model") = "", py::arg("capability") = "");

  py::object none_available = define("NoModelAvailableError", "No candidate model passes the constraints.");
  qo::py::DefMethod(
      none_available, "__init__",
      [root](py::object self, py::object capability, py::object candidates_count, py::kwargs extra) {
        // The message is reserved as well, because this constructor writes it itself from the
        // capability.
        CheckCollisions("NoModelAvailableError", extra, {"message", "code"});
        std::string message = "No model available for capability '" + qo::py::Str(capability) + "'";
        // The message holds the capability as text, while the details keep the object that was
        // passed in.
        root.attr("__init__")(self, message, "NO_MODEL_AVAILABLE",
                              Details({{"capability", capability}, {"candidates_count", candidates_count}}, extra));
      },
      py::arg("capability"), py::arg("candidates_count") = 0);

  py::object unavailable = define("ModelUnavailableError", "A model is unavailable from its provider.");
  qo::py::DefMethod(
      unavailable, "__init__",
      [root](py::object self, py::object model, py::object provider, py::object reason, py::kwargs extra) {
        CheckCollisions("ModelUnavailableError", extra, {"message", "code"});
        // For model "a", provider "b" and reason "timeout" this reads: Model 'a' unavailable from
        // provider 'b': timeout.
        std::string message = "Model '" + qo::py::Str(model) + "' unavailable from provider '" +
                              qo::py::Str(provider) + "': " + qo::py::Str(reason);
        root.attr("__init__")(self, message, "MODEL_UNAVAILABLE",
                              Details({{"model", model}, {"provider", provider}, {"reason", reason}}, extra));
      },
      py::arg("model"), py::arg("provider"), py::arg("reason") = "");

  // One row for each error class that differs from the others only in its name, code,
  // documentation and single named detail.
  struct Simple {
    const char* name;
    const char* code;
    const char* param;
    const char* doc;
  };
  for (const Simple& s : {Simple{"RequestTransformationError", "REQUEST_TRANSFORMATION_ERROR", "provider",
                                 "A request could not be turned into a provider call."},
                          Simple{"ResponseAdaptationError", "RESPONSE_ADAPTATION_ERROR", "provider",
                                 "A provider's answer could not be adapted."},
                          Simple{"StreamingError", "STREAMING_ERROR", "request_id", "A streamed answer failed."}}) {
    py::object cls = define(s.name, s.doc);
    // Copied into strings that the constructor captures by value, since the row is gone once the
    // loop ends.
    std::string name = s.name, code = s.code, param = s.param;
    qo::py::DefMethod(
        cls, "__init__",
        [root, name, code, param](py::object self, py::object message, py::object value, py::kwargs extra) {
          CheckCollisions(name, extra, {"code"});
          py::dict details;
          // The key comes from the row: StreamingError files the value under "request_id", the
          // other two under "provider". It goes in before the extras to stay first.
          details[py::str(param)] = value;
          for (auto item : extra) details[item.first] = item.second;
          root.attr("__init__")(self, message, code, details);
        },
        py::arg("message"), py::arg(s.param) = "");
  }
}

}  // namespace qo::modules
