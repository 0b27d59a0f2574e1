// quarlo.config.schema: exports of a validated `Config`, as a nested dict for programs and as JSON
// text for people. The JSON text masks secrets (API keys, passwords in URLs, secret-looking option
// entries); the dict keeps every value.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/config/base.hpp"

namespace qo::mod::config::schema {
namespace py = pybind11;
using namespace ::qo::mod::config;
namespace {

const RecordObject& RequireConfig(py::handle config) {
  const RecordObject* r = AsRecord(config);
  if (r == nullptr || r->spec != &ConfigSpec()) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "expected a Config, got " + qo::py::TypeName(config));
  }
  return *r;
}

py::dict ConfigToDict(py::handle config) { return DumpRecord(RequireConfig(config), false); }

py::str ConfigToJson(py::handle config) {
  py::dict data = DumpRecord(RequireConfig(config), true);
  py::object env = data["environment"];
  if (py::isinstance(env, EnvironmentClass())) data["environment"] = env.attr("value");
  return qo::py::DumpJsonStr(
      data, {.unrepresentable = qo::py::Unrepresentable::kUseStr, .indent = 2, .ensure_ascii = false});
}

}  // namespace
}  // namespace qo::mod::config::schema

namespace qo::modules {

void BindConfigSchema(py::module_& m) {
  m.doc() = "Exports of a validated configuration: a nested dict and JSON text.";
  qo::py::ImportModule("quarlo.config.base");
  m.def("config_to_dict", &::qo::mod::config::schema::ConfigToDict, py::arg("config"),
        "The whole configuration as nested plain data in declaration order; every field present, values "
        "unchanged (the environment as its `Environment` member, secrets included).");
  m.def("config_to_json", &::qo::mod::config::schema::ConfigToJson, py::arg("config"),
        "The whole configuration as JSON text indented by two spaces, the environment as its value text. API "
        "keys, passwords in URLs and secret-looking option entries are written masked.");
}

}  // namespace qo::modules
