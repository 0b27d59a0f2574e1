#include "bridge/enum.hpp"

#include <utility>
#include <vector>

#include "bridge/convert.hpp"
#include "bridge/enum_build.hpp"
#include "bridge/imports.hpp"
#include "bridge/owned_items.hpp"
#include "bridge/record_fields.hpp"
#include "bridge/refs.hpp"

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
//
// Where the template allows, the class is built directly instead (Build below): the class object
// from the template's entries, then its members and their dicts as the functional API makes them,
// for a fraction of the converter's work, which runs Python code for every member. Whether it may
// is checked once per base: a class built so must equal, entry by entry and member by member, the
// one the functional API makes for the same members; otherwise every class takes the converter.
struct Template {
  std::vector<py::object> before;  // keys ahead of the members, in order
  std::vector<py::object> after;   // keys after them
  py::dict entries;                // the template class's own entries
  py::set rewrapped;               // keys whose static or class method each class wraps anew
  // The direct build: the template's metaclass, how a member is made (_new_member_, with the value
  // when _use_args_), and the keys of a member's dict in their order.
  bool direct = false;
  py::object metaclass;
  py::object new_member;
  bool use_args = false;
  std::vector<py::object> member_keys;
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

bool IsDunder(py::handle key) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(key.ptr(), &n);
  if (s == nullptr) throw py::error_already_set();
  return n > 4 && s[0] == '_' && s[1] == '_' && s[n - 1] == '_' && s[n - 2] == '_';
}

bool KeyIs(py::handle key, const char* text) { return PyUnicode_CompareWithASCIIString(key.ptr(), text) == 0; }

PyObject* DictOf(py::handle cls) { return reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict; }

// The value of the template's non-member entry `key` for a new class: a shared entry itself (its
// static or class method wrapped anew where each class has its own wrapper).
py::object SharedEntry(const Template& t, const py::object& key) {
  PyObject* value = PyDict_GetItemWithError(t.entries.ptr(), key.ptr());  // borrowed
  if (value == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::object();
  }
  if (t.rewrapped.contains(key)) {
    py::object fn = py::reinterpret_borrow<py::object>(value).attr("__func__");
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(value)))(fn);
  }
  return py::reinterpret_borrow<py::object>(value);
}

// The class the functional API makes for `items` (no two with one value), built from the template
// `t` of its base; null where a step meets what the template does not account for.
py::object Build(const Template& t, py::handle base, const char* name, py::handle items, const QualifiedName& qn,
                 py::handle doc) {
  py::dict body;
  body["__module__"] = qn.module;
  body["__qualname__"] = qn.qualname;
  // Special methods are set on the made class, as the enum module sets them (a __new__ given in the
  // body would become a static method); the type's slots follow them.
  std::vector<std::pair<py::object, py::object>> special;
  auto add = [&](const py::object& key) {
    if (KeyIs(key, "__module__")) return true;
    if (KeyIs(key, "__doc__")) {
      body[key] = doc;
      return true;
    }
    if (OwnEntry(key)) {
      if (KeyIs(key, "__dict__") || KeyIs(key, "__weakref__")) return true;  // the class's own, made with it
      PyObject* value = PyDict_GetItemWithError(t.entries.ptr(), key.ptr());  // borrowed
      if (value == nullptr) return false;
      if (PyList_CheckExact(value)) {
        body[key] = py::list();
      } else if (PyDict_CheckExact(value)) {
        body[key] = py::dict();
      } else {
        return false;
      }
      return true;
    }
    py::object value = SharedEntry(t, key);
    if (!value) return false;
    if (IsDunder(key)) {
      special.emplace_back(key, std::move(value));
    } else {
      body[key] = value;
    }
    return true;
  };
  for (const py::object& key : t.before) {
    if (!add(key)) return py::object();
  }
  for (const py::object& key : t.after) {
    if (!add(key)) return py::object();
  }
  py::object cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))
                       .attr("__new__")(t.metaclass, name, py::make_tuple(base), body);
  for (const auto& [key, value] : special) {
    if (PyType_Type.tp_setattro(cls.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
  }
  PyObject* dict = DictOf(cls);
  auto own = [&](const char* key) -> PyObject* {  // borrowed
    PyObject* value = PyDict_GetItemString(dict, key);
    return value;
  };
  PyObject* names = own("_member_names_");
  PyObject* by_name = own("_member_map_");
  PyObject* by_value = own("_value2member_map_");
  if (names == nullptr || by_name == nullptr || by_value == nullptr || !PyList_CheckExact(names) ||
      !PyDict_CheckExact(by_name) || !PyDict_CheckExact(by_value)) {
    return py::object();
  }
  py::dict ordered;
  for (const py::object& key : t.before) {
    PyObject* value = PyDict_GetItemWithError(dict, key.ptr());  // borrowed
    if (value == nullptr) return py::object();
    ordered[key] = value;
  }
  Py_ssize_t index = 0;
  for (py::handle item : items) {
    py::handle member_name = PyTuple_GET_ITEM(item.ptr(), 0);
    py::handle value = PyTuple_GET_ITEM(item.ptr(), 1);
    py::object member = t.use_args ? t.new_member(cls, value) : t.new_member(cls);
    PyObject** member_dict_ptr = _PyObject_GetDictPtr(member.ptr());
    if (member_dict_ptr == nullptr) return py::object();
    if (*member_dict_ptr == nullptr) *member_dict_ptr = PyDict_New();
    if (*member_dict_ptr == nullptr) throw py::error_already_set();
    PyObject* member_dict = *member_dict_ptr;
    PyDict_Clear(member_dict);
    for (const py::object& key : t.member_keys) {
      py::object field;
      if (KeyIs(key, "_value_")) {
        field = py::reinterpret_borrow<py::object>(value);
      } else if (KeyIs(key, "_name_")) {
        field = py::reinterpret_borrow<py::object>(member_name);
      } else if (KeyIs(key, "__objclass__")) {
        field = cls;
      } else if (KeyIs(key, "_sort_order_")) {
        field = py::int_(index);
      } else {
        return py::object();
      }
      if (PyDict_SetItem(member_dict, key.ptr(), field.ptr()) < 0) throw py::error_already_set();
    }
    if (PyList_Append(names, member_name.ptr()) < 0 || PyDict_SetItem(by_name, member_name.ptr(), member.ptr()) < 0 ||
        PyDict_SetItem(by_value, value.ptr(), member.ptr()) < 0 ||
        PyDict_SetItem(ordered.ptr(), member_name.ptr(), member.ptr()) < 0) {
      throw py::error_already_set();
    }
    ++index;
  }
  for (const py::object& key : t.after) {
    PyObject* value = PyDict_GetItemWithError(dict, key.ptr());  // borrowed
    if (value == nullptr) return py::object();
    ordered[key] = value;
  }
  if (PyDict_GET_SIZE(ordered.ptr()) != PyDict_GET_SIZE(dict) + index) return py::object();
  // No one else holds the class yet: its dict takes the order and the members at once.
  PyDict_Clear(dict);
  if (PyDict_Update(dict, ordered.ptr()) < 0) throw py::error_already_set();
  PyType_Modified(reinterpret_cast<PyTypeObject*>(cls.ptr()));
  return cls;
}

// Whether `mine` is the class the functional API made as `theirs` (for the same members): the
// same entries in the same order (shared ones the very objects, or wrapped anew alike), members
// with the same dicts, found by value and name, shown alike.
bool SameAsFunctional(const Template& t, py::handle mine, py::handle theirs) {
  if (Py_TYPE(mine.ptr()) != Py_TYPE(theirs.ptr())) return false;
  if (!py::reinterpret_borrow<py::object>(py::handle(reinterpret_cast<PyTypeObject*>(mine.ptr())->tp_bases))
           .equal(py::handle(reinterpret_cast<PyTypeObject*>(theirs.ptr())->tp_bases))) {
    return false;
  }
  py::dict a = py::reinterpret_borrow<py::dict>(DictOf(mine));
  py::dict b = py::reinterpret_borrow<py::dict>(DictOf(theirs));
  py::list keys_a = Steal<py::list>(PyDict_Keys(a.ptr()));
  py::list keys_b = Steal<py::list>(PyDict_Keys(b.ptr()));
  if (!keys_a.equal(keys_b)) return false;
  py::handle members_b = b["_member_map_"];
  for (py::handle key : keys_b) {
    py::handle va = a[key];
    py::handle vb = b[key];
    if (PyDict_Contains(members_b.ptr(), key.ptr()) == 1) {  // a member: same dict, own class
      if (Py_TYPE(va.ptr()) != reinterpret_cast<PyTypeObject*>(mine.ptr())) return false;
      py::dict da = py::reinterpret_borrow<py::dict>(*_PyObject_GetDictPtr(va.ptr()));
      py::dict db = py::reinterpret_borrow<py::dict>(*_PyObject_GetDictPtr(vb.ptr()));
      py::list fa = Steal<py::list>(PyDict_Keys(da.ptr()));
      if (!fa.equal(Steal<py::list>(PyDict_Keys(db.ptr())))) return false;
      for (py::handle f : fa) {
        if (KeyIs(f, "__objclass__")) {
          if (!py::handle(da[f]).is(mine)) return false;
        } else if (!da[f].equal(db[f])) {
          return false;
        }
      }
      if (!py::repr(va).equal(py::repr(vb)) || !py::str(va).equal(py::str(vb)) ||
          !va.attr("__format__")("").equal(vb.attr("__format__")("")) || py::hash(va) != py::hash(vb) ||
          !py::handle(mine(da["_value_"])).is(va) || !py::handle(py::handle(mine)[da["_name_"]]).is(va)) {
        return false;
      }
    } else if (OwnEntry(key)) {
      if (Py_TYPE(va.ptr()) != Py_TYPE(vb.ptr())) return false;
      if ((PyList_CheckExact(va.ptr()) || PyDict_CheckExact(va.ptr())) && va.is(vb)) return false;
      if (KeyIs(key, "_member_names_") || KeyIs(key, "_unhashable_values_")) {
        if (!va.equal(vb)) return false;
      } else if (PyDict_CheckExact(va.ptr())) {
        if (!Steal<py::list>(PyDict_Keys(va.ptr()))
                 .equal(Steal<py::list>(PyDict_Keys(vb.ptr())))) {
          return false;
        }
      } else if (!KeyIs(key, "__dict__") && !KeyIs(key, "__weakref__") && !va.equal(vb)) {
        return false;
      }
    } else if (t.rewrapped.contains(key)) {
      if (Py_TYPE(va.ptr()) != Py_TYPE(vb.ptr()) || va.is(vb) || !va.attr("__func__").is(vb.attr("__func__"))) {
        return false;
      }
    } else if (!va.is(vb)) {
      return false;
    }
  }
  return true;
}

// Fills in the direct build's recipe of `t` (the template of `base`, made from `made`, the
// functional API's class with the one member "M") and keeps it where a class built by it equals the
// functional API's for two members.
void LearnDirectBuild(Template& t, py::handle base, py::handle made, bool int_valued) {
  py::dict dict = py::reinterpret_borrow<py::dict>(DictOf(made));
  if (!dict.contains("_new_member_") || !dict.contains("_use_args_") || !dict.contains("M")) return;
  t.metaclass = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(made.ptr())));
  t.new_member = dict["_new_member_"];
  t.use_args = py::handle(dict["_use_args_"]).is(py::bool_(true));
  PyObject** member_dict = _PyObject_GetDictPtr(py::handle(dict["M"]).ptr());
  if (member_dict == nullptr || *member_dict == nullptr) return;
  for (auto item : py::reinterpret_borrow<py::dict>(*member_dict)) {
    t.member_keys.push_back(py::reinterpret_borrow<py::object>(item.first));
  }
  py::list items;
  items.append(int_valued ? py::make_tuple("M", 1) : py::make_tuple("M", "m"));
  items.append(int_valued ? py::make_tuple("N", 2) : py::make_tuple("N", "n"));
  QualifiedName qn{"quarlo", "T"};
  py::object mine = Build(t, base, "T", items, qn, py::none());
  if (!mine) return;
  py::object theirs = py::reinterpret_borrow<py::object>(base)("T", items, py::arg("module") = "quarlo");
  t.direct = SameAsFunctional(t, mine, theirs);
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
  t.entries = Steal<py::dict>(PyDict_Copy(reinterpret_cast<PyTypeObject*>(made.ptr())->tp_dict));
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
  if (usable) {
    try {
      LearnDirectBuild(t, base, made, int_valued);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_Exception)) throw;
      t.direct = false;  // the converter then makes every class of this base
    }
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
  for (auto item : qo::py::DictPairs(dict)) {
    if (!ordered.contains(item.first)) return false;
  }
  // No one else holds the class yet: its dict takes the new order and entries at once.
  PyDict_Clear(dict);
  if (PyDict_Update(dict, ordered.ptr()) < 0) throw py::error_already_set();
  PyType_Modified(reinterpret_cast<PyTypeObject*>(cls.ptr()));
  return true;
}

// Whether two of `items` share a value (the later one is then an alias, the functional API's to make).
bool SharedValue(py::handle items) {
  py::set seen;
  for (py::handle item : items) {
    py::handle value = PyTuple_GET_ITEM(item.ptr(), 1);
    if (seen.contains(value)) return true;
    seen.add(value);
  }
  return false;
}

}  // namespace

py::object MakeDerived(py::handle base, const char* name, py::handle items, const QualifiedName& qn,
                       const char* doc) {
  py::handle simple = Once([] {
    py::handle enum_module = ImportModule("enum");
    if (!PyObject_HasAttrString(enum_module.ptr(), "_simple_enum")) return py::object(py::none());
    return py::object(enum_module.attr("_simple_enum"));
  });
  py::object doc_or_none = doc != nullptr ? py::object(py::str(doc)) : py::object(py::none());
  // A member named as an attribute of a base gets a descriptor from the functional API by rules
  // that differ between versions, and a repeated name is its error: both are left to it.
  bool functional = simple.is_none();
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
    const Template& t = TemplateOf(base);
    if (t.direct && !SharedValue(items)) {
      py::object cls = Build(t, base, name, items, qn, doc_or_none);
      if (cls) return cls;
    }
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
  TreatInstancesAsPermanent(cls);
  return cls;
}

}  // namespace qo::py
