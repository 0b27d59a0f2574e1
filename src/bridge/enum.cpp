#include "bridge/enum.hpp"

#include <utility>
#include <vector>

#include "bridge/convert.hpp"
#include "bridge/enum_build.hpp"
#include "bridge/imports.hpp"

namespace qo::py {
namespace enum_internal {
namespace {

// The functional API spends most of an import's enum work in EnumType's per-member checks. The
// enum module's converter for plain classes (enum._simple_enum, which the standard library uses
// for its own enumerations) makes the same members for half the work, but leaves a dict of its
// own shape: other key order, its own forms of the entries every class of a base shares, and (on
// some versions) redirecting descriptors in place of the members. The dict is brought to the
// functional API's, read off one class the functional API made for the same base: its order, its
// shared entries themselves, the class's own containers, and the members in the members' place.
struct Template {
  std::vector<py::object> before;  // keys ahead of the members, in order
  std::vector<py::object> after;   // keys after them
  py::dict entries;                // the template class's own entries
  py::set rewrapped;               // keys whose static or class method each class wraps anew
};

// Entries each class has its own of; the others are the same object in every class of a base.
bool OwnEntry(py::handle key) {
  static constexpr const char* kOwn[] = {"__module__",         "__doc__",          "_member_names_",
                                         "_member_map_",       "_value2member_map_", "_unhashable_values_",
                                         "_unhashable_values_map_", "__dict__",     "__weakref__"};
  for (const char* own : kOwn) {
    if (PyUnicode_CompareWithASCIIString(key.ptr(), own) == 0) return true;
  }
  return false;
}

const Template& TemplateOf(py::handle base) {
  static auto* templates = new std::vector<std::pair<PyObject*, Template>>();  // kept for the process
  for (const auto& [b, t] : *templates) {
    if (b == base.ptr()) return t;
  }
  const bool int_valued = PyObject_IsSubclass(base.ptr(), reinterpret_cast<PyObject*>(&PyLong_Type)) == 1;
  py::list items;
  items.append(int_valued ? py::make_tuple("M", 1) : py::make_tuple("M", "m"));
  py::object made = base("T", items, py::arg("module") = "quarlo");
  py::object again = base("T", items, py::arg("module") = "quarlo");
  Template t;
  t.entries = py::reinterpret_steal<py::dict>(PyDict_Copy(reinterpret_cast<PyTypeObject*>(made.ptr())->tp_dict));
  // An entry that is not the same object in two such classes is made per class: a static or class
  // method wrapper is made anew around the same function (some versions do), anything else is
  // the class's own.
  PyObject* other = reinterpret_cast<PyTypeObject*>(again.ptr())->tp_dict;
  bool usable = true;
  for (auto item : t.entries) {
    if (OwnEntry(item.first) || PyUnicode_CompareWithASCIIString(item.first.ptr(), "M") == 0) continue;
    if (PyDict_GetItemWithError(other, item.first.ptr()) == item.second.ptr()) continue;
    if (PyErr_Occurred()) throw py::error_already_set();
    if (PyObject_TypeCheck(item.second.ptr(), &PyStaticMethod_Type) ||
        PyObject_TypeCheck(item.second.ptr(), &PyClassMethod_Type)) {
      t.rewrapped.add(item.first);
    } else {
      usable = false;
      break;
    }
  }
  if (!usable) t.entries = py::dict();  // no template: every class of this base takes the functional API
  bool seen_member = false;
  for (auto item : t.entries) {
    if (PyUnicode_CompareWithASCIIString(item.first.ptr(), "M") == 0) {
      seen_member = true;
      continue;
    }
    (seen_member ? t.after : t.before).push_back(py::reinterpret_borrow<py::object>(item.first));
  }
  templates->emplace_back(py::reinterpret_borrow<py::object>(base).release().ptr(), std::move(t));
  return templates->back().second;
}

// The converted class `cls` with its dict in the functional API's form; false (and `cls` left
// alone) when its dict holds an entry the template does not account for.
bool Reshape(py::handle cls, py::handle base, py::handle items, py::handle doc) {
  const Template& t = TemplateOf(base);
  if (t.entries.empty()) return false;
  PyObject* dict = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
  py::dict ordered;
  auto place = [&](const py::object& key) {
    PyObject* value = OwnEntry(key) ? PyDict_GetItemWithError(dict, key.ptr())
                                    : PyDict_GetItemWithError(t.entries.ptr(), key.ptr());  // borrowed
    if (value == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return false;
    }
    if (t.rewrapped.contains(key)) {
      py::object fn = py::reinterpret_borrow<py::object>(value).attr("__func__");
      ordered[key] = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(value)))(fn);
    } else {
      ordered[key] = value;
    }
    return true;
  };
  for (const py::object& key : t.before) {
    if (!place(key)) return false;
  }
  py::object members = cls.attr("_member_map_");
  for (py::handle item : items) {
    py::handle name = PyTuple_GET_ITEM(item.ptr(), 0);
    ordered[name] = members[name];
  }
  for (const py::object& key : t.after) {
    if (!place(key)) return false;
  }
  ordered["__doc__"] = doc;
  for (auto item : py::reinterpret_borrow<py::dict>(dict)) {
    if (!ordered.contains(item.first)) return false;
  }
  // No one else holds the class yet: its dict takes the new order and entries at once.
  PyDict_Clear(dict);
  if (PyDict_Update(dict, ordered.ptr()) < 0) throw py::error_already_set();
  PyType_Modified(reinterpret_cast<PyTypeObject*>(cls.ptr()));
  return true;
}

}  // namespace

py::object MakeDerived(py::handle base, const char* name, py::handle items, const QualifiedName& qn,
                       const char* doc) {
  static PyObject* simple = [] {
    py::handle enum_module = ImportModule("enum");
    if (!PyObject_HasAttrString(enum_module.ptr(), "_simple_enum")) return static_cast<PyObject*>(nullptr);
    return py::object(enum_module.attr("_simple_enum")).release().ptr();
  }();
  py::object doc_or_none = doc != nullptr ? py::object(py::str(doc)) : py::object(py::none());
  // A member named as an attribute of a base gets a descriptor from the functional API by rules
  // that differ between versions, and a repeated name is its error: both are left to it.
  bool functional = simple == nullptr;
  PyObject* mro = reinterpret_cast<PyTypeObject*>(base.ptr())->tp_mro;  // borrowed
  py::dict body;
  for (py::handle item : items) {
    PyObject* member = PyTuple_GET_ITEM(item.ptr(), 0);
    for (Py_ssize_t i = 0; !functional && i < PyTuple_GET_SIZE(mro); ++i) {
      PyObject* dict = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i))->tp_dict;
      functional = dict != nullptr && PyDict_Contains(dict, member) == 1;
    }
    if (PyDict_Contains(body.ptr(), member) == 1) functional = true;
    body[member] = PyTuple_GET_ITEM(item.ptr(), 1);
  }
  if (!functional) {
    body["__module__"] = qn.module;
    body["__qualname__"] = qn.qualname;
    body["__doc__"] = doc_or_none;
    py::object plain = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
        name, py::tuple(), body);
    py::object cls = py::reinterpret_borrow<py::object>(simple)(base)(plain);
    if (Reshape(cls, base, items, doc_or_none)) return cls;
  }
  py::object cls = base(name, items, py::arg("module") = qn.module, py::arg("qualname") = qn.qualname);
  if (doc != nullptr) cls.attr("__doc__") = doc_or_none;
  return cls;
}

}  // namespace enum_internal

py::object MakeEnumClass(py::handle scope, const char* name,
                         const std::vector<std::pair<const char*, const char*>>& members, EnumKind kind,
                         const char* doc) {
  py::list items;
  for (const auto& [member, text] : members) items.append(py::make_tuple(member, text));
  QualifiedName qn = NameIn(scope, name);
  py::object cls;
  if (kind == EnumKind::kStrQualified) {
    cls = ImportAttr("enum", "Enum")(name, items, py::arg("module") = qn.module, py::arg("qualname") = qn.qualname,
                                     py::arg("type") = py::reinterpret_borrow<py::object>(
                                         reinterpret_cast<PyObject*>(&PyUnicode_Type)));
  } else {
    py::handle base = kind == EnumKind::kStr ? ImportAttr("enum", "StrEnum") : ImportAttr("enum", "Enum");
    cls = enum_internal::MakeDerived(base, name, items, qn, doc);
    doc = nullptr;  // given already
  }
  if (doc != nullptr) cls.attr("__doc__") = doc;
  py::setattr(scope, name, cls);
  return cls;
}

}  // namespace qo::py
