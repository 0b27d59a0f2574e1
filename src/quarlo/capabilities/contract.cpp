// quarlo.capabilities.contract: the named inputs a capability expects, and their validation into the
// tool model's ValidationResult.
#include "bridge/instance.hpp"
#include "bridge/names.hpp"
#include "quarlo/capabilities/entries.hpp"

namespace qo::mod::capabilities::contract {
namespace py = pybind11;

struct Field {
  std::string name;
  py::object type;
  bool required = true;
  std::string description;
  py::object default_value;
  py::object validator;
};

// Holds the caller's field list and the map by name (the later of two same-named fields wins).
struct Contract {
  py::object fields;
  py::dict field_map;

  // Leaves an empty contract behind (no fields), never a null member.
};

std::string ShortName(py::handle type) {
  py::object name = py::getattr(type, "__name__", py::none());
  if (name.is_none()) return qo::py::Str(type);
  return py::cast<std::string>(py::str(name));
}

py::object Validate(const Contract& c, py::object data) {
  std::vector<std::string> errors;
  for (py::handle f : c.fields) {
    std::string name = py::cast<std::string>(py::str(f.attr("name")));
    py::str key(name);
    bool present = data.contains(key);
    bool required = qo::py::Truthy(f.attr("required"));
    if (required && !present) {
      errors.push_back("Missing required field: " + name);
      continue;
    }
    if (!present) continue;
    py::object value = data[key];
    py::object type = f.attr("type");
    int ok = PyObject_IsInstance(value.ptr(), type.ptr());
    if (ok < 0) throw py::error_already_set();
    if (ok == 0) {
      errors.push_back("Invalid type for " + name + ": expected " + ShortName(type) + ", got " + qo::py::TypeName(value));
      continue;
    }
    py::object validator = f.attr("validator");
    if (!validator.is_none()) {
      py::object verdict = validator(value);
      if (!qo::py::Truthy(verdict)) errors.push_back("Validation failed for " + name);
    }
  }
  py::handle result_cls = qo::py::Imported(qo::py::ImportName::kValidationResult);
  if (errors.empty()) return result_cls(py::arg("valid") = true, py::arg("error") = py::none());
  std::string joined;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) joined += "; ";
    joined += errors[i];
  }
  return result_cls(py::arg("valid") = false, py::arg("error") = joined);
}

}  // namespace qo::mod::capabilities::contract

namespace qo::modules {

void BindCapabilitiesContract(py::module_& m) {
  namespace ct = qo::mod::capabilities::contract;
  m.doc() = "Capability contracts: the named inputs a capability expects, and their validation.";
  py::object validation_result =
      py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kValidationResult));
  m.attr("ValidationResult") = validation_result;
  qo::py::Record<ct::Field>(m, "ContractField",
                            "One expected input: name, expected type, whether it is required, description, default "
                            "(not filled in) and an optional predicate on the value.")
      .field("name", &ct::Field::name)
      .field("type", &ct::Field::type)
      .field("required", &ct::Field::required, true)
      .field("description", &ct::Field::description, std::string())
      .field("default", &ct::Field::default_value, qo::py::kNone)
      .field("validator", &ct::Field::validator, qo::py::kNone);
  py::class_<ct::Contract> cls(m, "CapabilityContract",
                               qo::py::GcMembers<ct::Contract, &ct::Contract::fields, &ct::Contract::field_map>(),
                               "The fields a capability expects; `validate` reports every problem in one result.");
  cls.def(py::init([](py::object fields) {
            ct::Contract c;
            c.fields = fields;
            for (py::handle f : fields) c.field_map[f.attr("name")] = f;
            return c;
          }),
          py::arg("fields"));
  cls.def_property_readonly("fields", [](const ct::Contract& c) { return c.fields; }, "The field list given.");
  cls.def_property_readonly("_field_map", [](const ct::Contract& c) { return c.field_map; }, "Fields by name.");
  cls.def("validate", [](const ct::Contract& c, py::object data) { return ct::Validate(c, data); }, py::arg("data"),
          "Checks `data` against every field; a ValidationResult with valid and the error texts joined by \"; \".");
  cls.def("has_field", [](const ct::Contract& c, py::object name) { return c.field_map.contains(name); },
          py::arg("name"), "True when a field has this name.");
  cls.def(
      "get_field",
      [](const ct::Contract& c, py::object name) -> py::object {
        if (!c.field_map.contains(name)) return py::none();
        return c.field_map[name];
      },
      py::arg("name"), "The field of this name (the later of two), or None.");
  qo::mod::capabilities::DefSignature(cls, "__init__", "self, fields");
  qo::mod::capabilities::DefSignature(cls, "validate", "self, data");
  qo::mod::capabilities::DefSignature(cls, "has_field", "self, name");
  qo::mod::capabilities::DefSignature(cls, "get_field", "self, name");
  m.attr("__all__") = py::list(py::make_tuple("ContractField", "CapabilityContract", "ValidationResult"));
}

}  // namespace qo::modules
