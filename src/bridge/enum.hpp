// Enums: real Python enum classes mirrored by a C++ `enum class`, converted both ways.
//
//   enum class LifecycleState { kCreated, kRunning };
//   QO_PY_ENUM(LifecycleState);   // in a header, at namespace scope outside any namespace
//   qo::py::Enum<LifecycleState>(m, "LifecycleState", {
//       {LifecycleState::kCreated, "CREATED", "created"},
//       {LifecycleState::kRunning, "RUNNING", "running"}}, qo::py::EnumKind::kStr);
//
// kStr makes an enum.StrEnum: members compare equal to their text and str(member) is the text.
// kStrQualified makes a str-mixed enum.Enum: members compare equal to their text, str(member) is
// "Name.MEMBER". kPlain makes an enum.Enum whose members compare only with members.
// An enumeration with no C++ mirror is made with MakeEnumClass alone:
//   qo::py::MakeEnumClass(m, "StorageTier", {{"HOT", "hot"}, {"COLD", "cold"}}, qo::py::EnumKind::kStr, doc); A bound function taking the C++
// enum accepts a member (and, for kStr, its text); returning one gives the member.
//
// Concurrency: needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/error.hpp"

namespace qo::py {
namespace py = pybind11;

enum class EnumKind { kStr, kStrQualified, kPlain };

template <class E>
struct IsBoundEnum : std::false_type {};

template <class E>
struct EnumMember {
  E value;
  const char* name;  // Python member name, e.g. "CREATED"
  const char* text;  // member value, e.g. "created"
};

// Creates the enum class `name` (members: Python name and value text) in `scope`, stored as
// scope.<name>, and returns it. Lookup by value is exact. Its members live with the package, held by
// their class for the process: a record of the kit holding one counts it as an atomic value
// (TreatInstancesAsPermanent, record_fields.hpp), as it counts a text.
py::object MakeEnumClass(py::handle scope, const char* name, const std::vector<std::pair<const char*, const char*>>& members,
                         EnumKind kind, const char* doc);

namespace internal {

template <class E>
struct EnumTable {
  static inline PyObject* cls = nullptr;
  static inline EnumKind kind = EnumKind::kStr;
  static inline std::vector<std::pair<E, PyObject*>>* members = nullptr;  // leaked
};

}  // namespace internal

template <class E>
class Enum {
 public:
  Enum(py::handle scope, const char* name, std::initializer_list<EnumMember<E>> members,
       EnumKind kind = EnumKind::kStr, const char* doc = nullptr) {
    std::vector<std::pair<const char*, const char*>> spec;
    for (const auto& m : members) spec.emplace_back(m.name, m.text);
    py::object cls = MakeEnumClass(scope, name, spec, kind, doc);
    using Table = internal::EnumTable<E>;
    Table::cls = cls.inc_ref().ptr();
    Table::kind = kind;
    Table::members = new std::vector<std::pair<E, PyObject*>>();
    for (const auto& m : members) {
      Table::members->emplace_back(m.value, py::object(cls.attr(m.name)).release().ptr());
    }
  }
};

// The Python class bound for E.
template <class E>
py::handle EnumClass() {
  return internal::EnumTable<E>::cls;
}

// The member object for `value`.
template <class E>
py::object ToPython(E value) {
  using Table = internal::EnumTable<E>;
  for (const auto& [v, obj] : *Table::members) {
    if (v == value) return py::reinterpret_borrow<py::object>(obj);
  }
  RaiseBuiltin(PyExc_ValueError, "quarlo: enum value has no Python member");
}

// The C++ value of a member (or, for kStr enums, of its text). False when `obj` is neither.
template <class E>
bool FromPython(py::handle obj, E* out) {
  using Table = internal::EnumTable<E>;
  if (Table::members == nullptr) return false;
  for (const auto& [v, member] : *Table::members) {
    if (obj.ptr() == member) {
      *out = v;
      return true;
    }
  }
  if (Table::kind != EnumKind::kPlain && PyUnicode_Check(obj.ptr()) &&
      !PyObject_IsInstance(obj.ptr(), Table::cls)) {
    for (const auto& [v, member] : *Table::members) {
      int eq = PyObject_RichCompareBool(obj.ptr(), member, Py_EQ);
      if (eq < 0) {
        PyErr_Clear();
        return false;
      }
      if (eq == 1) {
        *out = v;
        return true;
      }
    }
  }
  return false;
}

}  // namespace qo::py

#define QO_PY_ENUM(E) \
  template <>         \
  struct qo::py::IsBoundEnum<E> : std::true_type {}

namespace pybind11::detail {

template <class E>
struct type_caster<E, std::enable_if_t<qo::py::IsBoundEnum<E>::value>> {
 public:
  PYBIND11_TYPE_CASTER(E, const_name("Enum"));
  bool load(handle src, bool) { return qo::py::FromPython<E>(src, &value); }
  static handle cast(E src, return_value_policy, handle) { return qo::py::ToPython<E>(src).release(); }
};

}  // namespace pybind11::detail
