/*
 * Turns a list of field descriptions into a Python class whose methods are C++ closures sharing
 * one description. Construction runs each keyword through a per-kind conversion, gathers refusals
 * in a common error list, and writes to the instance only when that list is empty. In the
 * conversion helpers a null object means "refused", which is distinct from Python's None, a
 * legitimate field value.
 */
#include "bridge/model.hpp"

#include <cmath>
#include <memory>
#include <string>

#include "bridge/class.hpp"
#include "bridge/error.hpp"
#include "bridge/plain.hpp"
#include "bridge/signatures.hpp"
#include "bridge/validation.hpp"
#include "bridge/values.hpp"

namespace qo::py {
namespace {

// Owns the class name, but each field's name stays a bare pointer, so those strings must outlive
// the class.
struct Spec {
  std::string name;
  std::vector<ModelField> fields;
};

// Builds a new object on each call, so two instances never share one default list or dict.
py::object Default(ModelKind kind) {
  switch (kind) {
    case ModelKind::kStr: return py::str("");
    case ModelKind::kOptStr: return py::none();
    case ModelKind::kInt: return py::int_(0);
    case ModelKind::kFloat: return py::float_(0.0);
    case ModelKind::kFloatList:
    case ModelKind::kStrList: return py::list();
    case ModelKind::kAnyMap: return py::dict();
  }
  return py::none();
}

// The value as a float, or null when it is not a number (nor a number's text).
py::object AsFloat(py::handle v) {
  if (PyFloat_Check(v.ptr())) return py::reinterpret_borrow<py::object>(v);
  if (PyLong_Check(v.ptr())) return py::float_(py::reinterpret_borrow<py::object>(v));
  if (PyUnicode_Check(v.ptr())) {
    PyObject* f = PyFloat_FromString(v.ptr());
    if (f != nullptr) return py::reinterpret_steal<py::object>(f);
    // A failed parse leaves a Python exception pending; it has to be cleared because the caller
    // reports the refusal through FieldErrors instead.
    PyErr_Clear();
  }
  return py::object();
}

// Floats pass only when finite and whole: 3.0 gives 3, while 3.5, inf and nan give null. Text is
// parsed as a base-10 integer, so "42" passes but "3.0" is refused.
py::object AsInt(py::handle v) {
  if (PyLong_Check(v.ptr())) return py::int_(py::reinterpret_borrow<py::object>(v));
  if (PyFloat_Check(v.ptr())) {
    double d = PyFloat_AS_DOUBLE(v.ptr());
    if (std::isfinite(d) && d == std::floor(d)) return py::int_(static_cast<long long>(d));
    return py::object();
  }
  if (PyUnicode_Check(v.ptr())) {
    PyObject* i = PyLong_FromUnicodeObject(v.ptr(), 10);
    if (i != nullptr) return py::reinterpret_steal<py::object>(i);
    PyErr_Clear();
  }
  return py::object();
}

// The converted value, or null after recording the refusal.
py::object Convert(const ModelField& f, py::handle v, FieldErrors& errors) {
  py::tuple loc = py::make_tuple(f.name);
  auto refuse = [&](const char* type, const char* msg, py::tuple where, py::handle input) {
    errors.Add(where, type, py::str(msg), input);
    return py::object();
  };
  switch (f.kind) {
    case ModelKind::kOptStr:
      // None is accepted for this kind only; anything else falls through to the plain string
      // check, which never converts: 5 is refused, not turned into "5".
      if (v.is_none()) return py::none();
      [[fallthrough]];
    case ModelKind::kStr:
      if (PyUnicode_Check(v.ptr())) return py::reinterpret_borrow<py::object>(v);
      return refuse("string_type", "Input should be a valid string", loc, v);
    case ModelKind::kInt: {
      py::object i = AsInt(v);
      if (i) return i;
      return refuse("int_parsing", "Input should be a valid integer", loc, v);
    }
    case ModelKind::kFloat: {
      py::object x = AsFloat(v);
      if (x) return x;
      return refuse("float_parsing", "Input should be a valid number", loc, v);
    }
    case ModelKind::kFloatList:
    case ModelKind::kStrList: {
      if (!PyList_Check(v.ptr()) && !PyTuple_Check(v.ptr())) {
        return refuse("list_type", "Input should be a valid list", loc, v);
      }
      py::list out;
      bool ok = true;
      Py_ssize_t i = 0;
      for (py::handle item : v) {
        // The index advances for refused items too, so the location matches the caller's list. For
        // floats, ["1", "x", 2] records one refusal at (name, 1).
        py::tuple where = py::make_tuple(f.name, i++);
        if (f.kind == ModelKind::kStrList) {
          if (PyUnicode_Check(item.ptr())) {
            out.append(item);
          } else {
            refuse("string_type", "Input should be a valid string", where, item);
            ok = false;
          }
        } else if (py::object x = AsFloat(item)) {
          out.append(x);
        } else {
          refuse("float_parsing", "Input should be a valid number", where, item);
          ok = false;
        }
      }
      // One bad item voids the whole list, but only after the remaining items were checked, so
      // their refusals are reported as well.
      return ok ? py::object(out) : py::object();
    }
    case ModelKind::kAnyMap:
      if (PyDict_Check(v.ptr())) return DictCopy(v);
      return refuse("dict_type", "Input should be a valid dictionary", loc, v);
  }
  return py::object();
}

void Init(const Spec& spec, py::handle self, py::kwargs data) {
  FieldErrors errors;
  std::vector<py::object> values;
  values.reserve(spec.fields.size());
  for (const ModelField& f : spec.fields) {
    PyObject* given = data ? PyDict_GetItemString(data.ptr(), f.name) : nullptr;  // borrowed
    // Only an absent key gets the default. An explicit None goes through Convert, and is refused
    // for an optional kStr field.
    if (given == nullptr) {
      if (f.required) errors.Add(py::make_tuple(f.name), "missing", py::str("Field required"), py::none());
      values.push_back(f.required ? py::object() : Default(f.kind));
      continue;
    }
    values.push_back(Convert(f, given, errors));
  }
  // Must come before the assignments: a missing or refused field left a null in values, and a
  // failed construction should set no field.
  if (!errors.empty()) errors.Raise(spec.name);
  for (size_t i = 0; i < values.size(); ++i) py::setattr(self, spec.fields[i].name, values[i]);
}

}  // namespace

py::object DefineModel(py::module_& m, const char* name, const char* doc, std::vector<ModelField> fields) {
  // Shared by the closures below, so the description lives as long as any of the methods.
  auto spec = std::make_shared<Spec>(Spec{name, std::move(fields)});
  py::list slots;
  // The bare star makes the fields keyword-only, which lets a required one follow an optional one.
  // A single required field "id" yields "*, id, **ignored".
  std::string params = "*";
  for (const ModelField& f : spec->fields) {
    slots.append(f.name);
    params += std::string(", ") + f.name;
    if (!f.required) params += "=" + SignatureDefault(Default(f.kind));
  }
  params += ", **ignored";  // keys that name no field are accepted and dropped
  py::dict ns;
  // Python reads the slots only while creating the class, so they must be in the namespace
  // beforehand.
  ns["__slots__"] = py::tuple(slots);
  py::object cls = MakePlainClass(m, name, py::tuple(), ns, doc);
  cls.attr("model_fields") = py::tuple(slots);
  DefMethod(
      cls, "__init__", [spec](py::handle self, py::kwargs data) { Init(*spec, self, data); },
      "Builds the record from keyword fields; a missing or unconvertible field raises ValidationError.");
  DefMethod(
      cls, "__eq__",
      [spec](py::handle self, py::handle other) -> py::object {
        // Types must match exactly; a subclass instance gets NotImplemented, leaving Python to try
        // the other operand.
        if (!py::type::handle_of(self).is(py::type::handle_of(other))) {
          return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        }
        for (const ModelField& f : spec->fields) {
          if (!Equal(self.attr(f.name), other.attr(f.name))) return py::bool_(false);
        }
        return py::bool_(true);
      },
      py::arg("other"));
  // Python clears the hash by itself only when the class body defines equality; here equality is
  // added afterwards, so it is done by hand.
  cls.attr("__hash__") = py::none();
  DefMethod(cls, "__repr__", [spec](py::handle self) {
    std::string out = spec->name + "(";
    bool first = true;
    for (const ModelField& f : spec->fields) {
      if (!first) out += ", ";
      first = false;
      out += std::string(f.name) + "=" + py::cast<std::string>(py::repr(self.attr(f.name)));
    }
    return out + ")";
  });
  DefMethod(
      cls, "model_dump",
      [spec](py::handle self) {
        py::dict out;
        // The copy is shallow: changing a dumped list or dict in place also changes the record.
        for (const ModelField& f : spec->fields) out[f.name] = self.attr(f.name);
        return out;
      },
      "The fields as a new dict, in declaration order.");
  cls.attr("__signature__") = ClassSignature(params);
  SetTextSignature(py::getattr(cls, "__init__"), "self, " + params);
  return cls;
}

}  // namespace qo::py
