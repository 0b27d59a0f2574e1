// Records: C++ structs bound as Python value classes with the behaviour of a dataclass.
//
//   struct Message { std::string role; std::string content; py::dict metadata; };
//   qo::py::Record<Message>(m, "Message", "A chat message.")
//       .field("role", &Message::role)
//       .field("content", &Message::content)
//       .field("metadata", &Message::metadata, qo::py::kNewDict);
//
// gives positional and keyword construction in field order, defaults (a fresh container per
// instance for kNewDict / kNewList / Factory), Python's own TypeError texts for a missing, unknown or
// repeated argument, attribute access, field-wise equality between instances of the same class, no
// hash (hash() raises TypeError), the dataclass-style repr, __match_args__ and copy.copy support.
// .frozen() makes assignment raise dataclasses.FrozenInstanceError and gives a field-wise hash.
// A field given a value of the wrong type raises TypeError naming the field and the expected type.
//
// Concurrency: binding and every generated method need the GIL.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/error.hpp"
#include "bridge/instance.hpp"
#include "bridge/methods.hpp"

namespace qo::py {
namespace py = pybind11;

// Default markers for .field().
struct NewDictT {};
struct NewListT {};
struct NoneT {};
inline constexpr NewDictT kNewDict{};
inline constexpr NewListT kNewList{};
inline constexpr NoneT kNone{};  // None for a py::object member, nullopt for a std::optional member

// A default made fresh for each instance: .field("items", &T::items, Factory([] { return ...; })).
template <class F>
struct FactoryT {
  F make;
};
template <class F>
FactoryT<F> Factory(F f) {
  return {std::move(f)};
}

namespace internal {

// What a record class knows of its fields, independent of the field types.
struct RecordField {
  std::string name;
  bool required = true;
  py::object shown_default;  // the default for the signature text; unset when it cannot be shown
  // Python-facing accessors on the bound instance.
  std::function<py::object(py::handle self)> get;
  std::function<void(py::handle self, py::handle value)> set;
};

struct RecordSpec {
  std::string name;
  bool frozen = false;
  std::vector<RecordField> fields;
};

// Parses (args, kwargs) against the fields: for each field, the given value or null when it takes
// its default. Raises TypeError with Python's own texts. `qualname` is the class's __qualname__.
std::vector<PyObject*> MatchArguments(const RecordSpec& spec, const std::string& qualname, py::args args,
                                      py::kwargs kwargs);

// Installs __repr__, __eq__, __hash__, __match_args__ on the class; reads fields through `spec`.
void InstallRecordMethods(py::handle cls, std::shared_ptr<RecordSpec> spec);
void UpdateMatchArgs(py::handle cls, const RecordSpec& spec);
// Gives the class the text signature of its constructor (the fields, in order).
void SetConstructorSignature(py::handle cls, const RecordSpec& spec);
void InstallFrozenHash(py::handle cls, std::shared_ptr<RecordSpec> spec);
// Python's messages name a class by tp_name; give it the plain class name, as a class statement does.
void UseShortTypeName(py::handle cls);

// The getset closure of one field: calls the field's accessors with Python's error conventions.
struct FieldAccess {
  std::function<py::object(py::handle self)> get;
  std::function<void(py::handle self, py::handle value)> set;
  std::string name;
  static PyObject* Get(PyObject* self, void* closure);
  static int Set(PyObject* self, PyObject* value, void* closure);
};

// TypeError for a value that does not convert to a field's type.
[[noreturn]] void RaiseFieldType(const std::string& record, const std::string& field, const char* expected,
                                 py::handle value);
[[noreturn]] void RaiseFrozen(const std::string& field);

template <class M>
M CastField(const std::string& record, const std::string& field, py::handle value) {
  if constexpr (std::is_same_v<M, py::object>) {
    return py::reinterpret_borrow<py::object>(value);
  } else {
    try {
      return value.cast<M>();
    } catch (const py::cast_error&) {
      RaiseFieldType(record, field, py::detail::make_caster<M>::name.text, value);
    }
  }
}

}  // namespace internal

template <class T>
class Record {
 public:
  template <class... Extra>
  Record(py::handle scope, const char* name, const char* doc = nullptr, const Extra&... extra)
      : cls_(scope, name, py::custom_type_setup(&SetupGc), extra...), spec_(std::make_shared<internal::RecordSpec>()) {
    static_assert(std::is_default_constructible_v<T>, "a record struct must be default-constructible");
    spec_->name = name;
    if (doc != nullptr) cls_.doc() = doc;
    internal::UseShortTypeName(cls_);
    auto spec = spec_;
    cls_.def(py::init([spec](py::args args, py::kwargs kwargs) {
      auto* self_spec = spec.get();
      std::vector<PyObject*> given = internal::MatchArguments(*self_spec, self_spec->name, args, kwargs);
      T value;
      for (std::size_t i = 0; i < self_spec->fields.size(); ++i) {
        auto& fill = FillFns()[i];
        fill(value, given[i]);
      }
      return value;
    }));
    cls_.def("__copy__", [](const T& self) { return T(self); });
    internal::InstallRecordMethods(cls_, spec_);
  }

  Record& frozen() {
    spec_->frozen = true;
    internal::InstallFrozenHash(cls_, spec_);
    return *this;
  }

  // Required field.
  template <class M>
  Record& field(const char* name, M T::*member, const char* doc = nullptr) {
    return Add<M>(name, member, true, [](T&) {}, doc);
  }

  // Field with a default: a value, kNewDict, kNewList, kNone or Factory(fn).
  template <class M, class D>
  Record& field(const char* name, M T::*member, D&& def, const char* doc = nullptr) {
    using DD = std::decay_t<D>;
    std::function<void(T&)> apply;
    if constexpr (std::is_same_v<DD, NewDictT>) {
      apply = [member](T& t) { t.*member = M(py::dict()); };
    } else if constexpr (std::is_same_v<DD, NewListT>) {
      if constexpr (std::is_base_of_v<py::handle, M>) {
        apply = [member](T& t) { t.*member = M(py::list()); };
      } else {
        apply = [member](T& t) { t.*member = M(); };
      }
    } else if constexpr (std::is_same_v<DD, NoneT>) {
      if constexpr (std::is_base_of_v<py::handle, M>) {
        apply = [member](T& t) { t.*member = py::none(); };
      } else {
        apply = [member](T& t) { t.*member = M(); };
      }
    } else if constexpr (requires { std::declval<DD&>().make(); }) {
      apply = [member, make = def.make](T& t) { t.*member = M(make()); };
    } else {
      apply = [member, v = M(std::forward<D>(def))](T& t) { t.*member = v; };
    }
    return Add<M>(name, member, false, std::move(apply), doc);
  }

  py::class_<T>& cls() { return cls_; }
  operator py::class_<T>&() { return cls_; }

 private:
  using FillFn = std::function<void(T&, PyObject*)>;
  using VisitFn = std::function<int(T&, visitproc, void*)>;
  using ClearFn = std::function<void(T&)>;

  static std::vector<VisitFn>& VisitFns() {
    static auto* fns = new std::vector<VisitFn>();
    return *fns;
  }
  static std::vector<ClearFn>& ClearFns() {
    static auto* fns = new std::vector<ClearFn>();
    return *fns;
  }

  // Records take part in garbage collection through their Python-object fields, so a cycle through
  // a record (a dict field holding the record itself, say) is collected.
  static void SetupGc(PyHeapTypeObject* heap_type) {
    PyTypeObject* type = &heap_type->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
      Py_VISIT(Py_TYPE(self));
      T* value = ValueOrNull<T>(self);
      if (value == nullptr) return 0;
      for (auto& fn : VisitFns()) {
        if (int rc = fn(*value, visit, arg)) return rc;
      }
      return 0;
    };
    type->tp_clear = [](PyObject* self) -> int {
      T* value = ValueOrNull<T>(self);
      if (value == nullptr) return 0;
      for (auto& fn : ClearFns()) fn(*value);
      return 0;
    };
  }

  // Per record type: how each field is filled from a given value (or its default).
  static std::vector<FillFn>& FillFns() {
    static auto* fns = new std::vector<FillFn>();
    return *fns;
  }

  template <class M>
  Record& Add(const char* name, M T::*member, bool required, std::function<void(T&)> apply_default,
              const char* doc) {
    std::string field_name = name;
    std::string record = spec_->name;
    FillFns().push_back([member, apply_default, field_name, record](T& t, PyObject* value) {
      if (value == nullptr) {
        apply_default(t);
      } else {
        t.*member = internal::CastField<M>(record, field_name, value);
      }
    });
    if constexpr (std::is_base_of_v<py::handle, M>) {
      VisitFns().push_back([member](T& t, visitproc visit, void* arg) -> int {
        Py_VISIT((t.*member).ptr());
        return 0;
      });
      ClearFns().push_back([member](T& t) { M dropped = std::move(t.*member); });
    }
    auto spec = spec_;
    internal::RecordField f;
    f.name = field_name;
    f.required = required;
    if (!required) {
      // The default as the constructor's signature shows it (a fresh one is made per instance).
      try {
        T probe;
        apply_default(probe);
        if constexpr (std::is_base_of_v<py::handle, M>) {
          f.shown_default = py::reinterpret_borrow<py::object>(probe.*member);
        } else {
          f.shown_default = py::cast(probe.*member);
        }
      } catch (py::error_already_set&) {
        // shown as `...`
      } catch (py::cast_error&) {
      }
    }
    f.get = [member](py::handle self) -> py::object {
      T* instance = SelfPtr<T>(self.ptr());
      if (instance == nullptr) throw py::error_already_set();
      T& t = *instance;
      if constexpr (std::is_base_of_v<py::handle, M>) {
        const M& v = t.*member;
        return v ? py::reinterpret_borrow<py::object>(v) : py::none();
      } else if constexpr (std::is_class_v<M> && !py::detail::is_copy_constructible<M>::value) {
        return py::cast(&(t.*member), py::return_value_policy::reference_internal, self);
      } else {
        return py::cast(t.*member, py::return_value_policy::reference_internal, self);
      }
    };
    f.set = [member, spec, field_name](py::handle self, py::handle value) {
      if (spec->frozen) internal::RaiseFrozen(field_name);
      T* instance = SelfPtr<T>(self.ptr());
      if (instance == nullptr) throw py::error_already_set();
      T& t = *instance;
      t.*member = internal::CastField<M>(spec->name, field_name, value);
    };
    spec_->fields.push_back(f);
    // Attribute access goes through a getset descriptor of its own (no pybind11 dispatcher): records
    // are read field by field on hot paths such as mapping a conversation to a wire format.
    auto* access = new internal::FieldAccess{f.get, f.set, field_name};  // lives with the class
    auto* def = new PyGetSetDef{access->name.c_str(), &internal::FieldAccess::Get, &internal::FieldAccess::Set,
                                doc != nullptr ? (new std::string(doc))->c_str() : nullptr, access};
    AddGetSet(cls_, def);
    internal::UpdateMatchArgs(cls_, *spec_);
    return *this;
  }

  py::class_<T> cls_;
  std::shared_ptr<internal::RecordSpec> spec_;
};

}  // namespace qo::py
