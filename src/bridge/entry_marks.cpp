#include "bridge/entry_marks.hpp"

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <link.h>

#include "bridge/gil.hpp"

namespace qo::py {
namespace entry_marks_internal {

namespace py = pybind11;

using AnyFn = void (*)();

template <typename F>
AnyFn Erase(F* fn) {
  return reinterpret_cast<AnyFn>(fn);
}

// Every function known to mark the thread first: the trampolines handed out, and the kit's own
// entries that mark themselves.
std::unordered_set<AnyFn>& Marking() {
  static auto* marking = new std::unordered_set<AnyFn>();
  return *marking;
}

// What each table of trampolines holds, for the tests: one row per signature that was handed a
// function, registered with its first.
struct TableUse {
  const char* signature;
  const std::size_t* used;
  std::size_t size;
  const std::size_t* refused;
};

std::vector<TableUse>& Tables() {
  static auto* tables = new std::vector<TableUse>();
  return *tables;
}

// One table of trampolines per signature: entry I marks the thread and calls the I-th function
// handed to it. A function handed in twice gets the same entry, so it keeps one address for every
// slot and method table that shares it. Filled with the GIL held; read without a lock by the calls
// (an entry is written before its trampoline's address is published to a slot).
//
// The entries are made at compile time, so a table cannot grow: it holds far more than the
// extension's functions of one shape (the kit's functions made once per class, such as a record's
// constructor, mark the thread themselves and take no entry). A table that is full leaves the
// function as it is, unmarked, and counts it, rather than end the process; the tests load every
// module and fail long before a table is half full (TrampolineTables).
template <typename Fn>
struct Trampolines;

template <typename R, typename... A>
struct Trampolines<R (*)(A...)> {
  using Fn = R (*)(A...);
  static constexpr std::size_t kSize = 512;
  static inline Fn originals[kSize] = {};
  static inline std::size_t used = 0;
  static inline std::size_t refused = 0;

  template <std::size_t I>
  static R Entry(A... a) {
    StopAtInterpreterEnd();
    return originals[I](a...);
  }

  template <std::size_t... I>
  static constexpr std::array<Fn, kSize> Make(std::index_sequence<I...>) {
    return {{&Entry<I>...}};
  }
  static constexpr std::array<Fn, kSize> entries = Make(std::make_index_sequence<kSize>());

  static std::unordered_map<AnyFn, Fn>& Given() {
    static auto* given = new std::unordered_map<AnyFn, Fn>();
    return *given;
  }

  static Fn Wrap(Fn fn) {
    auto it = Given().find(Erase(fn));
    if (it != Given().end()) return it->second;
    if (used == 0 && refused == 0) Tables().push_back({__PRETTY_FUNCTION__, &used, kSize, &refused});
    if (used == kSize) {
      ++refused;
      return fn;
    }
    originals[used] = fn;
    Fn entry = entries[used++];
    Given().emplace(Erase(fn), entry);
    Marking().insert(Erase(entry));
    return entry;
  }
};

// The extension's own code: the executable segments of the object this file is linked into.
struct CodeRange {
  std::uintptr_t begin = 0, end = 0;
};

std::vector<CodeRange> FindCode() {
  std::vector<CodeRange> ranges;
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&FindCode), &info) == 0) return ranges;
  struct Search {
    const void* base;
    std::vector<CodeRange>* out;
  } search{info.dli_fbase, &ranges};
  dl_iterate_phdr(
      [](dl_phdr_info* object, std::size_t, void* data) -> int {
        auto* s = static_cast<Search*>(data);
        // The object mapped at the base dladdr named (its first segment sits at address 0).
        if (object->dlpi_addr != reinterpret_cast<std::uintptr_t>(s->base)) return 0;
        for (int i = 0; i < object->dlpi_phnum; ++i) {
          const auto& ph = object->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
          const std::uintptr_t begin = object->dlpi_addr + ph.p_vaddr;
          s->out->push_back({begin, begin + ph.p_memsz});
        }
        return 1;
      },
      &search);
  return ranges;
}

bool InThisExtension(const void* fn) {
  if (fn == nullptr) return false;
  static const auto* code = new std::vector<CodeRange>(FindCode());
  const auto at = reinterpret_cast<std::uintptr_t>(fn);
  for (const CodeRange& range : *code) {
    if (at >= range.begin && at < range.end) return true;
  }
  return false;
}

// What the walk does with each entry it meets: give it a trampoline, or list it.
//
// Marking, the walk builds no text: the "where" of an entry is written only when it is listed.
// Marking what a maker just made (`made`), it leaves a class's metaclass and bases, made and marked
// by their own makers, and a function's self, whose class was.
class Walk {
 public:
  explicit Walk(std::vector<std::string>* unmarked, bool made = false) : unmarked_(unmarked), made_(made) {}

  template <typename Fn>
  void Entry(Fn& slot, const std::string& where, const char* what) {
    if (slot == nullptr) return;
    const AnyFn erased = Erase(slot);
    if (Marking().count(erased) != 0 || !InThisExtension(reinterpret_cast<const void*>(erased))) return;
    if (unmarked_ != nullptr) {
      unmarked_->push_back(where + ": " + what);
      return;
    }
    slot = Trampolines<Fn>::Wrap(slot);
    changed_ = true;
  }

  void Object(PyObject* obj, const std::string& where);
  void Type(PyTypeObject* type, const std::string& where);
  void MethodDef(PyMethodDef* def, const std::string& where);
  void GetSetDef(PyGetSetDef* def, const std::string& where);

 private:
  bool Listing() const { return unmarked_ != nullptr; }
  // `where` followed by `part` and `name`, when listing.
  std::string At(const std::string& where, const char* part, const char* name) const {
    if (!Listing()) return std::string();
    return name != nullptr ? where + part + name : where;
  }
  bool First(PyObject* obj) { return seen_.insert(obj).second; }
  void Namespace(PyObject* dict, const std::string& where, bool of_module);
  // The entry of a method table whose flags say it is called as `Fn`.
  template <typename Fn>
  void MethodAs(PyMethodDef* def, const std::string& at) {
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<AnyFn>(def->ml_meth));
    Entry(fn, at, "method");
    def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<AnyFn>(fn));
  }
  void Slots(PyTypeObject* type, const std::string& where);
  void Attribute(PyObject* obj, const char* name, const std::string& where);
  void Function(PyObject* fn, const std::string& where);

  std::vector<std::string>* unmarked_;
  bool made_;
  std::unordered_set<PyObject*> seen_;
  bool changed_ = false;
};

std::string NameOf(PyObject* obj) {
  PyObject* name = PyObject_GetAttrString(obj, "__qualname__");
  if (name == nullptr) {
    PyErr_Clear();
    name = PyObject_GetAttrString(obj, "__name__");
  }
  std::string text = "?";
  if (name != nullptr && PyUnicode_Check(name)) {
    const char* utf8 = PyUnicode_AsUTF8(name);
    if (utf8 != nullptr) text = utf8;
  }
  Py_XDECREF(name);
  PyErr_Clear();
  return text;
}

// A class of the package: bound by the extension, made by the kit, or any class whose module is
// one of the package's. Other classes (the standard library's a module holds) are not walked.
bool OfPackage(PyTypeObject* type) {
  if (InThisExtension(reinterpret_cast<const void*>(type->tp_dealloc)) ||
      InThisExtension(reinterpret_cast<const void*>(type->tp_new))) {
    return true;
  }
  PyObject* dict = type->tp_dict;
  PyObject* module = dict != nullptr ? PyDict_GetItemString(dict, "__module__") : nullptr;  // borrowed
  if (module == nullptr || !PyUnicode_Check(module)) return false;
  const char* text = PyUnicode_AsUTF8(module);
  if (text == nullptr) {
    PyErr_Clear();
    return false;
  }
  const std::string_view name(text);
  return name == "quarlo" || name.rfind("quarlo.", 0) == 0;
}

void Walk::MethodDef(PyMethodDef* def, const std::string& where) {
  if (def == nullptr || def->ml_meth == nullptr) return;
  const std::string at = At(where, ".", def->ml_name);
  const int kind = def->ml_flags & (METH_VARARGS | METH_KEYWORDS | METH_FASTCALL | METH_NOARGS | METH_O | METH_METHOD);
  if (kind == (METH_METHOD | METH_FASTCALL | METH_KEYWORDS)) {
    MethodAs<PyCMethod>(def, at);
  } else if (kind == (METH_FASTCALL | METH_KEYWORDS)) {
    MethodAs<_PyCFunctionFastWithKeywords>(def, at);
  } else if (kind == METH_FASTCALL) {
    MethodAs<_PyCFunctionFast>(def, at);
  } else if (kind == (METH_VARARGS | METH_KEYWORDS)) {
    MethodAs<PyCFunctionWithKeywords>(def, at);
  } else {
    Entry(def->ml_meth, at, "method");
  }
}

void Walk::GetSetDef(PyGetSetDef* def, const std::string& where) {
  if (def == nullptr) return;
  const std::string at = At(where, ".", def->name);
  Entry(def->get, at, "getter");
  Entry(def->set, at, "setter");
}

void Walk::Slots(PyTypeObject* t, const std::string& where) {
#define QO_MARK_SLOT(owner, field) Entry(owner->field, where, #field)
  QO_MARK_SLOT(t, tp_dealloc);
  QO_MARK_SLOT(t, tp_getattr);
  QO_MARK_SLOT(t, tp_setattr);
  QO_MARK_SLOT(t, tp_repr);
  QO_MARK_SLOT(t, tp_hash);
  QO_MARK_SLOT(t, tp_call);
  QO_MARK_SLOT(t, tp_str);
  QO_MARK_SLOT(t, tp_getattro);
  QO_MARK_SLOT(t, tp_setattro);
  QO_MARK_SLOT(t, tp_clear);
  QO_MARK_SLOT(t, tp_richcompare);
  QO_MARK_SLOT(t, tp_iter);
  QO_MARK_SLOT(t, tp_iternext);
  QO_MARK_SLOT(t, tp_descr_get);
  QO_MARK_SLOT(t, tp_descr_set);
  QO_MARK_SLOT(t, tp_init);
  QO_MARK_SLOT(t, tp_new);
  QO_MARK_SLOT(t, tp_del);
  QO_MARK_SLOT(t, tp_finalize);
  QO_MARK_SLOT(t, tp_vectorcall);
  if (PyAsyncMethods* am = t->tp_as_async) {
    QO_MARK_SLOT(am, am_await);
    QO_MARK_SLOT(am, am_aiter);
    QO_MARK_SLOT(am, am_anext);
    QO_MARK_SLOT(am, am_send);
  }
  if (PyNumberMethods* nb = t->tp_as_number) {
    QO_MARK_SLOT(nb, nb_add);
    QO_MARK_SLOT(nb, nb_subtract);
    QO_MARK_SLOT(nb, nb_multiply);
    QO_MARK_SLOT(nb, nb_remainder);
    QO_MARK_SLOT(nb, nb_divmod);
    QO_MARK_SLOT(nb, nb_power);
    QO_MARK_SLOT(nb, nb_negative);
    QO_MARK_SLOT(nb, nb_positive);
    QO_MARK_SLOT(nb, nb_absolute);
    QO_MARK_SLOT(nb, nb_bool);
    QO_MARK_SLOT(nb, nb_invert);
    QO_MARK_SLOT(nb, nb_lshift);
    QO_MARK_SLOT(nb, nb_rshift);
    QO_MARK_SLOT(nb, nb_and);
    QO_MARK_SLOT(nb, nb_xor);
    QO_MARK_SLOT(nb, nb_or);
    QO_MARK_SLOT(nb, nb_int);
    QO_MARK_SLOT(nb, nb_float);
    QO_MARK_SLOT(nb, nb_inplace_add);
    QO_MARK_SLOT(nb, nb_inplace_subtract);
    QO_MARK_SLOT(nb, nb_inplace_multiply);
    QO_MARK_SLOT(nb, nb_inplace_remainder);
    QO_MARK_SLOT(nb, nb_inplace_power);
    QO_MARK_SLOT(nb, nb_inplace_lshift);
    QO_MARK_SLOT(nb, nb_inplace_rshift);
    QO_MARK_SLOT(nb, nb_inplace_and);
    QO_MARK_SLOT(nb, nb_inplace_xor);
    QO_MARK_SLOT(nb, nb_inplace_or);
    QO_MARK_SLOT(nb, nb_floor_divide);
    QO_MARK_SLOT(nb, nb_true_divide);
    QO_MARK_SLOT(nb, nb_inplace_floor_divide);
    QO_MARK_SLOT(nb, nb_inplace_true_divide);
    QO_MARK_SLOT(nb, nb_index);
    QO_MARK_SLOT(nb, nb_matrix_multiply);
    QO_MARK_SLOT(nb, nb_inplace_matrix_multiply);
  }
  if (PySequenceMethods* sq = t->tp_as_sequence) {
    QO_MARK_SLOT(sq, sq_length);
    QO_MARK_SLOT(sq, sq_concat);
    QO_MARK_SLOT(sq, sq_repeat);
    QO_MARK_SLOT(sq, sq_item);
    QO_MARK_SLOT(sq, sq_ass_item);
    QO_MARK_SLOT(sq, sq_contains);
    QO_MARK_SLOT(sq, sq_inplace_concat);
    QO_MARK_SLOT(sq, sq_inplace_repeat);
  }
  if (PyMappingMethods* mp = t->tp_as_mapping) {
    QO_MARK_SLOT(mp, mp_length);
    QO_MARK_SLOT(mp, mp_subscript);
    QO_MARK_SLOT(mp, mp_ass_subscript);
  }
  if (PyBufferProcs* bf = t->tp_as_buffer) {
    QO_MARK_SLOT(bf, bf_getbuffer);
    QO_MARK_SLOT(bf, bf_releasebuffer);
  }
#undef QO_MARK_SLOT
}

void Walk::Type(PyTypeObject* type, const std::string& where) {
  PyObject* obj = reinterpret_cast<PyObject*>(type);
  if (!First(obj) || !OfPackage(type)) return;
  const std::string at = !Listing() || !where.empty() ? where : NameOf(obj);
  changed_ = false;
  Slots(type, at);
  if (changed_) PyType_Modified(type);
  if (!made_) {
    // The metaclass (pybind11's, the record kit's) holds the slots of a class's own call and
    // attribute access; the bases hold what the class inherits.
    Type(Py_TYPE(obj), At(at, " (metaclass)", ""));
    if (PyObject* mro = type->tp_mro; mro != nullptr && PyTuple_Check(mro)) {
      for (Py_ssize_t i = 1; i < PyTuple_GET_SIZE(mro); ++i) {
        PyObject* base = PyTuple_GET_ITEM(mro, i);
        if (PyType_Check(base)) Type(reinterpret_cast<PyTypeObject*>(base), Listing() ? NameOf(base) : std::string());
      }
    }
  }
  if (type->tp_dict != nullptr) Namespace(type->tp_dict, at, false);
}

void Walk::Attribute(PyObject* obj, const char* name, const std::string& where) {
  PyObject* value = PyObject_GetAttrString(obj, name);
  if (value == nullptr) {
    PyErr_Clear();
    return;
  }
  Object(value, where);
  Py_DECREF(value);
}

void Walk::Function(PyObject* fn, const std::string& where) {
  // A function the kit made in Python form (a shim) forwards to a builtin it holds among its
  // code's constants, its defaults or its cells.
  PyObject* code = PyFunction_GetCode(fn);  // borrowed
  if (code != nullptr) {
    PyObject* consts = PyObject_GetAttrString(code, "co_consts");
    if (consts != nullptr && PyTuple_Check(consts)) {
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(consts); ++i) {
        PyObject* item = PyTuple_GET_ITEM(consts, i);
        if (!PyCode_Check(item)) Object(item, where);
      }
    }
    Py_XDECREF(consts);
    PyErr_Clear();
  }
  PyObject* defaults = PyFunction_GetDefaults(fn);  // borrowed
  if (defaults != nullptr && PyTuple_Check(defaults)) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(defaults); ++i) Object(PyTuple_GET_ITEM(defaults, i), where);
  }
  PyObject* closure = PyFunction_GetClosure(fn);  // borrowed
  if (closure != nullptr && PyTuple_Check(closure)) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(closure); ++i) {
      PyObject* contents = PyCell_GET(PyTuple_GET_ITEM(closure, i));
      if (contents != nullptr) Object(contents, where);
    }
  }
}

void Walk::Object(PyObject* obj, const std::string& where) {
  if (obj == nullptr) return;
  if (PyType_Check(obj)) {
    Type(reinterpret_cast<PyTypeObject*>(obj), where.empty() ? std::string() : where);
    return;
  }
  if (!First(obj)) return;
  if (PyModule_Check(obj)) {
    if (PyObject* dict = PyModule_GetDict(obj)) Namespace(dict, Listing() ? NameOf(obj) : std::string(), true);
    return;
  }
  if (PyCFunction_Check(obj)) {
    if (internal::MarkBoundFunction(obj, unmarked_ == nullptr)) {
      if (unmarked_ != nullptr) unmarked_->push_back(where + ": pybind11 function");
      return;
    }
    if (!internal::IsBoundFunction(obj)) MethodDef(reinterpret_cast<PyCFunctionObject*>(obj)->m_ml, where);
    PyObject* self = PyCFunction_GET_SELF(obj);
    if (!made_ && self != nullptr && !PyCapsule_CheckExact(self) && !PyModule_Check(self)) Object(self, where);
    return;
  }
  if (PyObject_TypeCheck(obj, &PyMethodDescr_Type) || PyObject_TypeCheck(obj, &PyClassMethodDescr_Type)) {
    MethodDef(reinterpret_cast<PyMethodDescrObject*>(obj)->d_method, where);
    return;
  }
  if (PyObject_TypeCheck(obj, &PyGetSetDescr_Type)) {
    GetSetDef(reinterpret_cast<PyGetSetDescrObject*>(obj)->d_getset, where);
    return;
  }
  if (PyObject_TypeCheck(obj, &PyProperty_Type)) {
    Attribute(obj, "fget", At(where, " (getter)", ""));
    Attribute(obj, "fset", At(where, " (setter)", ""));
    Attribute(obj, "fdel", At(where, " (deleter)", ""));
    return;
  }
  if (PyObject_TypeCheck(obj, &PyStaticMethod_Type) || PyObject_TypeCheck(obj, &PyClassMethod_Type)) {
    Attribute(obj, "__func__", where);
    return;
  }
  if (PyInstanceMethod_Check(obj)) {
    Object(PyInstanceMethod_GET_FUNCTION(obj), where);
    return;
  }
  if (PyMethod_Check(obj)) {
    Object(PyMethod_GET_FUNCTION(obj), where);
    return;
  }
  if (PyFunction_Check(obj)) {
    Function(obj, where);
    return;
  }
  // Any other object: the entries are its type's (an enumeration member, a module's singleton).
  Type(Py_TYPE(obj), std::string());
}

void Walk::Namespace(PyObject* dict, const std::string& where, bool of_module) {
  if (!PyDict_Check(dict)) return;
  PyObject* items = PyDict_Items(dict);
  if (items == nullptr) {
    PyErr_Clear();
    return;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {  // a list of its own: no Python code changes it
    PyObject* pair = PyList_GET_ITEM(items, i);
    PyObject* key = PyTuple_GET_ITEM(pair, 0);
    PyObject* value = PyTuple_GET_ITEM(pair, 1);
    // Another module a module holds is walked where it is imported, not from here.
    if (of_module && PyModule_Check(value)) continue;
    if (!Listing()) {
      Object(value, where);
      continue;
    }
    const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
    if (name == nullptr) PyErr_Clear();
    Object(value, where + "." + (name != nullptr ? name : "?"));
  }
  Py_DECREF(items);
}

}  // namespace entry_marks_internal

void NoteMarkingEntry(void (*fn)()) { entry_marks_internal::Marking().insert(fn); }

bool InExtension(const void* fn) { return entry_marks_internal::InThisExtension(fn); }

void MarkEntries(PyObject* obj) {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  entry_marks_internal::Walk(nullptr).Object(obj, std::string());
  PyErr_Clear();
  PyErr_Restore(type, value, traceback);
}

void MarkType(PyTypeObject* type) { MarkEntries(reinterpret_cast<PyObject*>(type)); }

std::vector<TrampolineTable> TrampolineTables() {
  std::vector<TrampolineTable> out;
  for (const auto& table : entry_marks_internal::Tables()) {
    out.push_back({table.signature, *table.used, table.size, *table.refused});
  }
  return out;
}

namespace made {
namespace {

namespace walk = entry_marks_internal;

// Runs `mark` on a walk of what a maker just made, keeping any error the caller has pending.
template <typename Mark>
void MarkMade(Mark&& mark) {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  walk::Walk made_walk(nullptr, true);
  mark(made_walk);
  PyErr_Clear();
  PyErr_Restore(type, value, traceback);
}

PyObject* MadeType(PyObject* type) {
  if (type != nullptr && PyType_Check(type)) {
    MarkMade([&](walk::Walk& w) { w.Type(reinterpret_cast<PyTypeObject*>(type), std::string()); });
  }
  return type;
}

}  // namespace

PyObject* Function(PyMethodDef* def, PyObject* self, PyObject* module, PyTypeObject* cls) {
  PyObject* fn = (PyCMethod_New)(def, self, module, cls);
  if (fn != nullptr) MarkMade([&](walk::Walk& w) { w.Object(fn, std::string()); });
  return fn;
}

PyObject* MethodDescriptor(PyTypeObject* type, PyMethodDef* def) {
  if (def != nullptr) MarkMade([&](walk::Walk& w) { w.MethodDef(def, std::string()); });
  return (PyDescr_NewMethod)(type, def);
}

PyObject* ClassMethodDescriptor(PyTypeObject* type, PyMethodDef* def) {
  if (def != nullptr) MarkMade([&](walk::Walk& w) { w.MethodDef(def, std::string()); });
  return (PyDescr_NewClassMethod)(type, def);
}

PyObject* GetSetDescriptor(PyTypeObject* type, PyGetSetDef* def) {
  if (def != nullptr) MarkMade([&](walk::Walk& w) { w.GetSetDef(def, std::string()); });
  return (PyDescr_NewGetSet)(type, def);
}

int ReadyType(PyTypeObject* type) {
  const int rc = (PyType_Ready)(type);
  if (rc == 0) MadeType(reinterpret_cast<PyObject*>(type));
  return rc;
}

PyObject* TypeFromSpec(PyType_Spec* spec) { return MadeType((PyType_FromSpec)(spec)); }

PyObject* TypeFromSpecWithBases(PyType_Spec* spec, PyObject* bases) {
  return MadeType((PyType_FromSpecWithBases)(spec, bases));
}

PyObject* TypeFromModuleAndSpec(PyObject* module, PyType_Spec* spec, PyObject* bases) {
  return MadeType((PyType_FromModuleAndSpec)(module, spec, bases));
}

}  // namespace made

std::vector<std::string> UnmarkedEntries(PyObject* obj) {
  std::vector<std::string> unmarked;
  entry_marks_internal::Walk(&unmarked).Object(obj, std::string());
  PyErr_Clear();
  return unmarked;
}

}  // namespace qo::py
