// quarlo.core.container: the service container's typed registry.
#include "quarlo/core/container.hpp"
#include "quarlo/core/container_memory.hpp"
#include "quarlo/core/container_options.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridge/names.hpp"
#include "quarlo/core/container_tree.hpp"
#include "quarlo/core/di/providers.hpp"
#include "quarlo/core/errors.hpp"
#include "quarlo/core/scope.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::core::container {
namespace py = pybind11;
namespace {

constexpr const char* kLateRegistrationDetail =
    "memory.backend was already resolved; this MemoryBackend registration will not take effect. Register it "
    "(or call use_memory_backend) before the first memory operation.";

// Interned attribute names, kept for the process.
py::handle Name(const char* text) { return PyUnicode_InternFromString(text); }
py::handle ImplementationName() { static py::handle n = Name("implementation"); return n; }
py::handle LifetimeName() { static py::handle n = Name("lifetime"); return n; }
py::handle InstanceName() { static py::handle n = Name("instance"); return n; }
py::handle FactoryName() { static py::handle n = Name("factory"); return n; }
py::handle CacheName() { static py::handle n = Name("cache"); return n; }
py::handle ServiceTypeName() { static py::handle n = Name("service_type"); return n; }
py::handle InitName() { static py::handle n = Name("__init__"); return n; }
py::handle NewName() { static py::handle n = Name("__new__"); return n; }
// The three lifetimes. Registrations usually hold these very strings (Python interns literal
// identifiers, and the lifetime defaults are these objects), so a pointer comparison settles most.
py::handle SingletonName() { static py::handle n = Name("singleton"); return n; }
py::handle ScopedName() { static py::handle n = Name("scoped"); return n; }
py::handle TransientName() { static py::handle n = Name("transient"); return n; }

using qo::mod::core::Container;
using qo::py::DictItem;
using qo::py::IsText;

// dict[key] borrowed, or null when absent; only a key that fails to hash or to compare raises (an
// empty dict is not searched for a str key, whose hash cannot fail), and a record that is no dict
// raises as PyDict_GetItemWithError does. The hot path's look-up: valid until Python code next
// runs, so a value kept across a call is taken as a reference first.
PyObject* Peek(py::handle dict, py::handle key) {
  if (PyDict_Check(dict.ptr()) && PyDict_GET_SIZE(dict.ptr()) == 0 && PyUnicode_CheckExact(key.ptr())) return nullptr;
  PyObject* value = PyDict_GetItemWithError(dict.ptr(), key.ptr());
  if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
  return value;
}

py::object Hold(PyObject* borrowed) { return py::reinterpret_borrow<py::object>(borrowed != nullptr ? borrowed : Py_None); }

// One of the container's registration tables, and its attribute name.
using TableMember = py::dict Container::*;
struct TableRef {
  TableMember member;
  const char* name;
};
constexpr TableRef kServices{&Container::custom_services, "_custom_services"};
constexpr TableRef kFactories{&Container::factories, "_factories"};
constexpr TableRef kAliases{&Container::aliases, "_aliases"};

// A table of the container (the very dict); AttributeError while it has none.
py::dict Table(py::handle self, TableRef table) {
  Container* state = qo::mod::core::ContainerState(self);
  if (state == nullptr || !(state->*(table.member))) {
    qo::py::RaiseBuiltin(PyExc_AttributeError, std::string("'Container' object has no attribute '") + table.name + "'");
  }
  return state->*(table.member);
}

// The service key of a type: its own name without module path.
py::object KeyOf(py::handle service_type, const char* operation) {
  static py::handle dunder_name = Name("__name__");
  py::object name = qo::py::AttrOr(service_type, dunder_name.ptr(), py::none());
  if (!PyUnicode_Check(name.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(operation) + " expects a class (its __name__ is the service key), got " +
                                              qo::py::Repr(service_type));
  }
  return name;
}

// REQUIRES: `lifetime` is one of the interned names above.
bool IsLifetime(py::handle value, py::handle lifetime) {
  if (value.ptr() == lifetime.ptr()) return true;
  if (!PyUnicode_Check(value.ptr())) return false;
  // Two interned strs are one object exactly when they are equal.
  if (PyUnicode_CheckExact(value.ptr()) && PyUnicode_CHECK_INTERNED(value.ptr())) return false;
  return PyUnicode_Compare(value.ptr(), lifetime.ptr()) == 0;
}

// A lifetime outside the three is refused at registration: a misspelt "singleton" would otherwise
// give a new instance on every resolution without a word.
void CheckLifetime(py::handle lifetime, const char* operation) {
  if (!PyUnicode_Check(lifetime.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(operation) +
                                              " expects lifetime as text ('singleton', 'scoped' or 'transient'), got " +
                                              qo::py::Repr(lifetime));
  }
  if (IsLifetime(lifetime, SingletonName()) || IsLifetime(lifetime, ScopedName()) ||
      IsLifetime(lifetime, TransientName())) {
    return;
  }
  qo::py::RaiseBuiltin(PyExc_ValueError, "Invalid lifetime " + qo::py::Repr(py::str(lifetime)) +
                                             ". Must be one of ('singleton', 'scoped', 'transient')");
}

// One injectable constructor parameter (declared type, not "self").
struct Param {
  py::object name;
  py::object annotation;
  py::object key;  // the service key of a class annotation; null for a string or a nameless annotation
  bool has_default = false;
  // An annotation that is neither text nor named (`Store | None`, say) names no service: its
  // parameter takes its default, or fails as not found.
  bool nameless = false;
};

struct Description {
  std::vector<Param> params;
};

// Descriptions by class. An entry goes with its class (a weak reference's callback drops it), so
// classes made at run time are freed as usual, and it is made again when the class's own __init__
// or __new__ was replaced since. Kept for the process.
struct Described {
  std::shared_ptr<const Description> description;
  py::object watch;             // weak reference to the class
  py::object init, new_;        // what the class's __init__ and __new__ were (types only)
  unsigned int version = 0;     // the type's version tag when they were last found unchanged
};

// A type's version tag: it changes whenever an attribute of the type or of a base is set; 0 when
// the type has none at the moment.
unsigned int VersionTag(py::handle cls) {
  return PyType_Check(cls.ptr()) ? reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_version_tag : 0;
}

std::unordered_map<PyObject*, Described>& DescribedClasses() {
  static auto* table = new std::unordered_map<PyObject*, Described>();
  return *table;
}

// A direct-mapped cache in front of the table, so a resolution's classes skip the table's hashing.
// Entries never move (the table's nodes are stable); a slot is cleared when its entry leaves.
struct FrontSlot {
  PyObject* key = nullptr;
  Described* entry = nullptr;
};
FrontSlot& FrontFor(PyObject* key) {
  static FrontSlot slots[64];
  return slots[(reinterpret_cast<std::uintptr_t>(key) >> 4) & 63];
}

// The class's own __init__ or __new__ as attribute lookup finds it (borrowed, may be null).
PyObject* TypeSlot(py::handle cls, py::handle name) {
  if (!PyType_Check(cls.ptr())) return nullptr;
  return _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls.ptr()), name.ptr());
}

std::shared_ptr<const Description> ReadDescription(py::handle cls) {
  py::handle signature = qo::py::Imported(qo::py::ImportName::kInspectSignature);
  py::handle empty = qo::py::Imported(qo::py::ImportName::kInspectParameterEmpty);
  auto description = std::make_shared<Description>();
  py::object parameters = py::list();
  try {
    parameters = signature(cls).attr("parameters").attr("values")();
  } catch (py::error_already_set& e) {
    // Built-in classes may publish no signature: they are built with no arguments.
    if (!e.matches(PyExc_ValueError)) throw;
  }
  for (py::handle parameter : parameters) {
    // Parameters without a declared type, and "self", are never injected.
    Param param;
    param.name = parameter.attr("name");
    py::object annotation = parameter.attr("annotation");
    if (annotation.is(empty) || IsText(param.name, "self")) continue;
    param.annotation = annotation;
    if (!PyUnicode_Check(annotation.ptr())) {
      py::object key = qo::py::AttrOr(annotation, "__name__", py::none());
      if (PyUnicode_Check(key.ptr())) {
        param.key = key;
      } else {
        param.nameless = true;
      }
    }
    param.has_default = !py::object(parameter.attr("default")).is(empty);
    description->params.push_back(std::move(param));
  }
  return description;
}

// The constructor description of `cls`, read through inspect.signature once per class (each call
// for an object that takes no weak reference).
std::shared_ptr<const Description> Describe(py::handle cls) {
  auto& table = DescribedClasses();
  FrontSlot& front = FrontFor(cls.ptr());
  Described* found = front.key == cls.ptr() ? front.entry : nullptr;
  if (found == nullptr) {
    auto it = table.find(cls.ptr());
    if (it != table.end()) {
      found = &it->second;
      front = FrontSlot{cls.ptr(), found};
    }
  }
  if (found != nullptr) {
    Described& hit = *found;
    const unsigned int version = VersionTag(cls);
    if (version != 0 && version == hit.version) return hit.description;
    if (TypeSlot(cls, InitName()) == hit.init.ptr() && TypeSlot(cls, NewName()) == hit.new_.ptr()) {
      hit.version = VersionTag(cls);  // the look-ups gave the type a tag when it had none
      return hit.description;
    }
  }
  std::shared_ptr<const Description> description = ReadDescription(cls);
  PyObject* key = cls.ptr();
  py::cpp_function forget([key](py::handle watch) {
    auto& entries = DescribedClasses();
    auto found = entries.find(key);
    if (found == entries.end() || found->second.watch.ptr() != watch.ptr()) return;
    FrontSlot& slot = FrontFor(key);
    if (slot.entry == &found->second) slot = FrontSlot{};
    entries.erase(found);
  });
  PyObject* watch = PyWeakref_NewRef(cls.ptr(), forget.ptr());
  if (watch == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();  // not weakly referenceable: described on each use
    return description;
  }
  Described entry;
  entry.description = description;
  entry.watch = py::reinterpret_steal<py::object>(watch);
  entry.init = py::reinterpret_borrow<py::object>(TypeSlot(cls, InitName()));
  entry.new_ = py::reinterpret_borrow<py::object>(TypeSlot(cls, NewName()));
  entry.version = VersionTag(cls);
  table[key] = std::move(entry);  // a stale entry's weak reference goes with it, uncalled
  return description;
}

bool IsBase(py::handle self) { return qo::py::IsUnpatched<Container>(self); }

// The keys under construction in one top-level resolution. While the resolution stays in the base
// container's own code the keys are a C++ list in construction order; the moment Python code is
// handed the stack (a subclass's method, or a stack the caller passed) it is a Python set, and
// stays one. It also holds the registration tables once the resolution has first read them
// (registrations made meanwhile land in those very dicts and are seen).
class Stack {
 public:
  py::handle Factories(py::handle self) {
    if (!factories_) factories_ = Table(self, kFactories);
    return factories_;
  }
  py::handle Services(py::handle self) {
    if (!services_) services_ = Table(self, kServices);
    return services_;
  }

  Stack() = default;
  // A stack the caller passed, or none (None).
  explicit Stack(py::handle given) {
    if (!given.is_none()) python_ = py::reinterpret_borrow<py::object>(given);
  }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  bool Has(py::handle key) const {
    if (python_) {
      int found = PySet_Check(python_.ptr()) ? PySet_Contains(python_.ptr(), key.ptr())
                                             : PySequence_Contains(python_.ptr(), key.ptr());
      if (found < 0) throw py::error_already_set();
      return found == 1;
    }
    for (std::size_t i = 0; i < count_; ++i) {
      if (SameKey(Key(i), key.ptr())) return true;
    }
    return false;
  }
  // REQUIRES: the caller keeps `key` alive until it discards it.
  void Add(py::handle key) {
    if (!python_) {
      if (count_ < kInline) {
        inline_[count_] = key.ptr();
      } else {
        overflow_.push_back(key.ptr());
      }
      ++count_;
    } else if (PySet_Check(python_.ptr())) {
      if (PySet_Add(python_.ptr(), key.ptr()) != 0) throw py::error_already_set();
    } else {
      python_.attr("add")(key);
    }
  }
  void Discard(py::handle key) {
    if (!python_) {
      // The key added last is the one leaving, but search in case it is not.
      for (std::size_t i = count_; i-- > 0;) {
        if (Key(i) != key.ptr()) continue;
        for (std::size_t j = i + 1; j < count_; ++j) Key(j - 1) = Key(j);
        if (--count_ >= kInline) overflow_.pop_back();
        return;
      }
    } else if (PySet_Check(python_.ptr())) {
      if (PySet_Discard(python_.ptr(), key.ptr()) < 0) throw py::error_already_set();
    } else {
      python_.attr("discard")(key);
    }
  }
  // The keys, then `key`: the chain of a cycle.
  py::list Chain(py::handle key) const {
    py::list chain;
    if (python_) {
      for (py::handle k : python_) chain.append(k);
    } else {
      for (std::size_t i = 0; i < count_; ++i) chain.append(py::handle(Key(i)));
    }
    chain.append(key);
    return chain;
  }
  // The stack as Python code receives it (a set holding the keys so far).
  py::handle Python() {
    if (!python_) {
      python_ = qo::py::Steal(PySet_New(nullptr));
      for (std::size_t i = 0; i < count_; ++i) {
        if (PySet_Add(python_.ptr(), Key(i)) != 0) throw py::error_already_set();
      }
      count_ = 0;
      overflow_.clear();
    }
    return python_;
  }

 private:
  // A set's key equality for the keys met here (texts, mostly interned: one object per value).
  static bool SameKey(PyObject* a, PyObject* b) {
    if (a == b) return true;
    if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b)) {
      if (PyUnicode_CHECK_INTERNED(a) && PyUnicode_CHECK_INTERNED(b)) return false;
      return PyUnicode_Compare(a, b) == 0;
    }
    int equal = PyObject_RichCompareBool(a, b, Py_EQ);
    if (equal < 0) throw py::error_already_set();
    return equal == 1;
  }

  PyObject*& Key(std::size_t i) { return i < kInline ? inline_[i] : overflow_[i - kInline]; }
  PyObject* Key(std::size_t i) const { return i < kInline ? inline_[i] : overflow_[i - kInline]; }

  static constexpr std::size_t kInline = 16;  // chains are short; deeper ones spill over
  py::object factories_, services_;
  py::object python_;
  // The keys in construction order, borrowed: each is held by the frame that added it.
  PyObject* inline_[kInline];
  std::vector<PyObject*> overflow_;
  std::size_t count_ = 0;
};

py::object Resolve(py::handle self, py::handle service_type, py::handle scope, Stack& stack);
py::object CreateInstance(py::handle self, py::handle cls, py::handle scope, Stack& stack);

// Nested resolutions go through the instance's own `resolve`, so a subclass sees them.
py::object CallResolve(py::handle self, py::handle service_type, py::handle scope, Stack& stack) {
  if (IsBase(self)) return Resolve(self, service_type, scope, stack);
  return self.attr("resolve")(service_type, scope, stack.Python());
}

py::object CallCreateInstance(py::handle self, py::handle cls, py::handle scope, Stack& stack) {
  if (IsBase(self)) return CreateInstance(self, cls, scope, stack);
  return self.attr("_create_instance")(cls, scope, stack.Python());
}

// Cycle check, then construction with `key` on the stack; the key leaves the stack whether the
// construction succeeded or failed, so a default that absorbed a failure leaves no false cycle.
py::object Build(py::handle self, py::handle key, py::handle implementation, py::handle scope, Stack& stack) {
  // Each constructor in a chain is one level of C++ recursion: a chain deeper than Python's
  // recursion limit raises RecursionError rather than exhausting the C stack.
  qo::py::RecursionGuard depth(" while resolving a service's constructor dependencies");
  if (stack.Has(key)) RaiseCircularDependency(stack.Chain(key));
  stack.Add(key);
  py::object product;
  try {
    product = CallCreateInstance(self, implementation, scope, stack);
  } catch (py::error_already_set&) {
    stack.Discard(key);
    throw;
  }
  stack.Discard(key);
  return product;
}

// ServiceNotFoundError for `key` with a note that names the registered keys; its message and
// details stay the fixed ones.
[[noreturn]] void RaiseNotFound(py::handle key, py::handle services, py::handle factories) {
  constexpr Py_ssize_t kShown = 20;
  std::string names;
  Py_ssize_t count = 0;
  for (py::handle table : {services, factories}) {
    for (py::handle registered : table) {
      if (count < kShown) names += (count == 0 ? "" : ", ") + qo::py::Repr(registered);
      ++count;
    }
  }
  if (count > kShown) names += " and " + std::to_string(count - kShown) + " more";
  py::object error = ServiceNotFoundErrorClass()(key);
  error.attr("add_note")(count == 0 ? std::string("No service is registered.") : "Registered services: " + names);
  qo::py::ThrowException(error);
}

py::object ResolveByName(py::handle self, py::handle key, py::handle scope, Stack& stack) {
  py::handle factories = stack.Factories(self);
  if (PyObject* found = Peek(factories, key)) {
    py::object record = py::reinterpret_borrow<py::object>(found);
    bool singleton = IsLifetime(Hold(Peek(record, LifetimeName())), SingletonName());
    if (singleton) {
      py::object cached = Hold(Peek(record, CacheName()));
      if (!cached.is_none()) return cached;
    }
    py::object product = Hold(Peek(record, FactoryName()))();
    if (singleton) record[CacheName()] = product;
    return product;
  }
  py::handle services = stack.Services(self);
  PyObject* found = Peek(services, key);
  if (found == nullptr) RaiseNotFound(key, services, factories);
  // The record is held: the constructors may unregister it meanwhile.
  py::object record = py::reinterpret_borrow<py::object>(found);
  // Read at once: comparing lifetimes runs no Python code.
  PyObject* lifetime = Peek(record, LifetimeName());
  py::handle lifetime_or_none = lifetime != nullptr ? lifetime : Py_None;
  const bool singleton = IsLifetime(lifetime_or_none, SingletonName());
  const bool scoped = !singleton && IsLifetime(lifetime_or_none, ScopedName());
  if (singleton) {
    PyObject* instance = Peek(record, InstanceName());
    if (instance != nullptr && instance != Py_None) return py::reinterpret_borrow<py::object>(instance);
    py::object built = Build(self, key, Hold(Peek(record, ImplementationName())), scope, stack);
    record[InstanceName()] = built;
    return built;
  }
  py::object implementation = Hold(Peek(record, ImplementationName()));
  if (scoped) {
    if (scope.is_none()) RaiseScopeError("Cannot resolve scoped service '" + qo::py::Str(key) + "' without scope");
    py::object cached = ResolveInScope(scope, implementation);
    if (!cached.is_none()) return cached;
    py::object instance = Build(self, key, implementation, scope, stack);
    scope.attr("cache")(implementation, instance);
    return instance;
  }
  return Build(self, key, implementation, scope, stack);
}

py::object CallResolveByName(py::handle self, py::handle key, py::handle scope, Stack& stack) {
  if (IsBase(self)) return ResolveByName(self, key, scope, stack);
  return self.attr("_resolve_by_name")(key, scope, stack.Python());
}

py::object Resolve(py::handle self, py::handle service_type, py::handle scope, Stack& stack) {
  py::object key;
  if (PyUnicode_Check(service_type.ptr())) {
    key = qo::py::DictItemOr(Table(self, kAliases), service_type, service_type);
  } else {
    key = KeyOf(service_type, "resolve");
  }
  return CallResolveByName(self, key, scope, stack);
}

// resolve(service_type, scope=None, _stack=None) as a vectorcall method: the hot entry of every
// resolution, parsed by hand with Python's argument errors.
PyObject* ResolveMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  try {
    static const char* const kNames[] = {"service_type", "scope", "_stack"};
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (nargs > 3) {
      qo::py::RaiseBuiltin(PyExc_TypeError, "Container.resolve() takes from 2 to 4 positional arguments but " +
                                                std::to_string(nargs + 1) + " were given");
    }
    PyObject* slots[3] = {nullptr, nullptr, nullptr};
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
    const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < nkw; ++i) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, i);
      int slot = -1;
      for (int j = 0; j < 3; ++j) {
        if (PyUnicode_CompareWithASCIIString(key, kNames[j]) == 0) slot = j;
      }
      if (slot < 0) {
        qo::py::RaiseBuiltin(PyExc_TypeError,
                             "Container.resolve() got an unexpected keyword argument '" + qo::py::Str(key) + "'");
      }
      if (slots[slot] != nullptr) {
        qo::py::RaiseBuiltin(PyExc_TypeError, std::string("Container.resolve() got multiple values for argument '") +
                                                  kNames[slot] + "'");
      }
      slots[slot] = args[nargs + i];
    }
    if (slots[0] == nullptr) {
      qo::py::RaiseBuiltin(PyExc_TypeError, "Container.resolve() missing 1 required positional argument: 'service_type'");
    }
    Stack stack(slots[2] != nullptr ? slots[2] : Py_None);
    return Resolve(self, slots[0], slots[1] != nullptr ? slots[1] : Py_None, stack).release().ptr();
  } catch (...) {
    qo::py::SetPythonError(::qo::py::CurrentError());
    return nullptr;
  }
}

void SetArgument(py::object& kwargs, py::handle name, py::handle value) {
  if (!kwargs) kwargs = qo::py::Steal(PyDict_New());
  if (!kwargs || PyDict_SetItem(kwargs.ptr(), name.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

py::object CreateInstance(py::handle self, py::handle cls, py::handle scope, Stack& stack) {
  const std::shared_ptr<const Description> description = Describe(cls);
  const bool base = IsBase(self);
  py::object kwargs;  // made with the first injected argument
  for (const Param& param : description->params) {
    try {
      if (param.nameless) {
        if (param.has_default) continue;
        RaiseServiceNotFound(qo::py::Str(param.annotation));
      }
      if (base) {
        // The base container resolves the key itself: an alias for a string annotation, the type's
        // name for a class; a key registered nowhere leaves a parameter with a default to it.
        py::handle key = param.key;
        py::object alias_target;
        if (!key) {
          alias_target = qo::py::DictItemOr(Table(self, kAliases), param.annotation, param.annotation);
          key = alias_target;
        }
        if (param.has_default && Peek(stack.Factories(self), key) == nullptr &&
            Peek(stack.Services(self), key) == nullptr) {
          continue;
        }
        SetArgument(kwargs, param.name, ResolveByName(self, key, scope, stack));
        continue;
      }
      // A subclass's own resolve is asked for every declared type.
      SetArgument(kwargs, param.name, CallResolve(self, param.annotation, scope, stack));
    } catch (py::error_already_set& e) {
      // A missing service, here or deeper, leaves a parameter with a default to that default.
      if (!param.has_default || !e.matches(ServiceNotFoundErrorClass())) throw;
    }
  }
  static py::handle no_args = qo::py::Steal(PyTuple_New(0)).release();
  return qo::py::Steal(PyObject_Call(cls.ptr(), no_args.ptr(), kwargs ? kwargs.ptr() : nullptr));
}

void WarnIfMemoryBackendFrozen(py::handle self, py::handle key) {
  if (!IsText(key, "MemoryBackend")) return;
  if (!qo::mod::core::MemoryBackendResolved(self)) return;
  py::object logger = self.attr("logger")();
  qo::py::LogWarning(logger, "memory_backend_late_registration", py::arg("service") = key,
                         py::arg("detail") = kLateRegistrationDetail);
}

void AddRecord(py::handle self, py::handle key, py::dict record, TableRef table) {
  if (IsBase(self)) {
    WarnIfMemoryBackendFrozen(self, key);
  } else {
    self.attr("_warn_if_memory_backend_frozen")(key);
  }
  py::dict services = Table(self, kServices);
  py::dict factories = Table(self, kFactories);
  if (DictItem(services, key) || DictItem(factories, key)) RaiseDuplicateService(qo::py::Str(key));
  Table(self, table)[key] = record;
}

// The callable resolve_lazy hands out: resolves on its first call, then keeps a non-None product.
struct LazySlot {
  py::object container;
  py::object service_type;
  py::object product;
};

py::dict RenamedProviders() {
  static const char* const kRows[][2] = {
      {"provider_registry", "provider"},
      {"tool_registry", "tool.registry"},
      {"agent_registry", "agent.registry"},
      {"memory_registry", "memory.registry"},
      {"speech_stt_registry", "stt"},
      {"speech_tts_registry", "tts"},
      {"tool_runtime", "tool.runtime"},
      {"agent_runtime", "agent.runtime"},
      {"swarm_manager", "swarm.manager"},
      {"swarm_coordinator", "swarm.coordinator"},
      {"memory_backend", "memory.backend"},
      {"memory_runtime", "memory.runtime"},
      {"memory_metrics", "memory.metrics"},
      {"memory_graph", "memory.graph"},
      {"memory_store_pipeline", "memory.pipelines.store"},
      {"memory_search_pipeline", "memory.pipelines.search"},
      {"memory_update_pipeline", "memory.pipelines.update"},
      {"memory_delete_pipeline", "memory.pipelines.delete"},
      {"memory_archive_pipeline", "memory.pipelines.archive"},
      {"memory_restore_pipeline", "memory.pipelines.restore"},
      {"memory_feedback_pipeline", "memory.pipelines.feedback"},
      {"memory_consolidate_pipeline", "memory.pipelines.consolidate"},
      {"memory_navigate_pipeline", "memory.pipelines.navigate"},
  };
  py::dict table;
  for (const auto& row : kRows) table[row[0]] = row[1];
  return table;
}

// A settings record built from a section mapping; None or empty means all defaults.
py::object Settings(qo::py::ImportName record, py::handle section) {
  py::handle cls = qo::py::Imported(record);
  if (section.is_none() || py::len(section) == 0) return cls();
  if (!PyDict_Check(section.ptr())) return cls(**py::dict(py::reinterpret_borrow<py::object>(section)));
  // A copy: unpacking hashes each key, and a key's __hash__ may change the caller's dict under the
  // pybind11 walk of it.
  return cls(**qo::py::DictCopy(section));
}

// The product logger: configures the process-wide log output, then a Logger named "quarlo".
py::object CreateLogger(py::handle section) {
  py::object settings = Settings(qo::py::ImportName::kLoggingConfig, section);
  py::object file = IsText(settings.attr("output"), "file") ? py::object(settings.attr("file_path")) : py::none();
  qo::py::ImportName configure = IsText(settings.attr("format"), "json") ? qo::py::ImportName::kConfigureJsonLogging
                                                                          : qo::py::ImportName::kConfigureTextLogging;
  qo::py::Imported(configure)(settings.attr("level"), file);
  return qo::py::Imported(qo::py::ImportName::kLoggingBaseLogger)("quarlo");
}

py::object CreateObservabilityCollector(py::handle section) {
  py::object settings = Settings(qo::py::ImportName::kObservabilityConfig, section);
  py::object collector = qo::py::Imported(qo::py::ImportName::kObservabilityCollector)(settings);
  if (!py::bool_(settings.attr("enabled"))) return collector;
  py::object exporters = settings.attr("exporters");
  py::object otel = exporters.attr("get")("otel");
  if (otel.is_none() || !py::bool_(otel.attr("enabled"))) return collector;
  qo::mod::core::options::CheckOtelSettings(settings);
  py::tuple pair = qo::py::Imported(qo::py::ImportName::kCreateOtelExporters)(settings);
  collector.attr("add_trace_exporter")(pair[0]);
  collector.attr("add_metrics_exporter")(pair[1]);
  return collector;
}

py::object CreateMetricsCollectorOrNone(py::handle collector, py::handle section) {
  py::object settings = Settings(qo::py::ImportName::kObservabilityConfig, section);
  bool on = py::bool_(settings.attr("enabled")) && py::bool_(settings.attr("metrics_enabled"));
  return on ? py::reinterpret_borrow<py::object>(collector) : py::object(py::none());
}

py::object CreateMiddlewarePipeline(py::handle collector, py::handle section) {
  py::object pipeline = qo::py::Imported(qo::py::ImportName::kMiddlewarePipeline)();
  py::object settings = Settings(qo::py::ImportName::kObservabilityConfig, section);
  if (py::bool_(settings.attr("middleware_enabled"))) {
    pipeline.attr("add")(qo::py::Imported(qo::py::ImportName::kObservabilityMiddleware)(collector));
  }
  return pipeline;
}

}  // namespace
}  // namespace qo::mod::core::container

namespace qo::mod::core {

Container* ContainerState(py::handle obj) {
  if (!qo::py::IsInstance<Container>(obj)) return nullptr;
  return qo::py::ValueOrNull<Container>(obj.ptr());
}

py::object ContainerMember(py::handle container, py::object Container::*member, const char* name) {
  Container* state = ContainerState(container);
  if (state == nullptr || !(state->*member)) {
    qo::py::RaiseBuiltin(PyExc_AttributeError, std::string("'Container' object has no attribute '") + name + "'");
  }
  return state->*member;
}

bool MemoryBackendResolved(py::handle container) {
  if (Container* state = ContainerState(container)) return state->memory_backend_resolved;
  return qo::py::Truthy(qo::py::AttrOr(container, "_memory_backend_resolved", py::bool_(false)));
}

void SetMemoryBackendResolved(py::handle container, bool resolved) {
  if (Container* state = ContainerState(container)) {
    state->memory_backend_resolved = resolved;
    return;
  }
  // A stand-in with a container's surface (a test's, say) keeps the flag as its own attribute.
  py::setattr(container, "_memory_backend_resolved", py::bool_(resolved));
}

py::object RootScope(py::handle container) { return ContainerMember(container, &Container::root_scope, "_root_scope"); }

void RegisterService(py::handle container, py::handle service_type, py::handle implementation, py::handle lifetime) {
  namespace core_container = ::qo::mod::core::container;
  py::object key = core_container::KeyOf(service_type, "register");
  core_container::CheckLifetime(lifetime, "register");
  py::dict record;
  // Interned keys: every resolution reads these records.
  record[core_container::ServiceTypeName()] = service_type;
  record[core_container::ImplementationName()] = implementation;
  record[core_container::LifetimeName()] = lifetime;
  record[core_container::InstanceName()] = py::none();
  core_container::AddRecord(container, key, record, core_container::kServices);
}

}  // namespace qo::mod::core

namespace qo::modules {

void BindCoreContainer(py::module_& m) {
  using qo::mod::core::Container;
  namespace core_container = ::qo::mod::core::container;
  m.doc() = "The service container: the provider tree that builds every runtime from configuration, and a typed\n"
            "service registry with lifetimes, scopes and constructor injection.";
  qo::mod::core::BindContainerImports(m);
  m.def(
      "_create_logger", [](py::object config) { return core_container::CreateLogger(config); }, py::arg("config"),
      "Configures the process-wide log output from the `logging` section (JSON when `format` is exactly\n"
      "\"json\", text otherwise; a file only when `output` is \"file\") and returns a Logger named \"quarlo\".");
  m.def(
      "_create_observability_collector", [](py::object config) { return core_container::CreateObservabilityCollector(config); },
      py::arg("config") = py::none(),
      "An ObservabilityCollector for the `observability` section, with the OpenTelemetry trace and metrics\n"
      "exporters attached when telemetry is enabled and the \"otel\" exporter entry is enabled.");
  m.def(
      "_create_metrics_collector_or_none",
      [](py::object collector, py::object config) { return core_container::CreateMetricsCollectorOrNone(collector, config); },
      py::arg("collector"), py::arg("config") = py::none(),
      "`collector` when both `enabled` and `metrics_enabled` are on in the section, else None.");
  m.def(
      "_create_middleware_pipeline",
      [](py::object collector, py::object config) { return core_container::CreateMiddlewarePipeline(collector, config); },
      py::arg("collector"), py::arg("config") = py::none(),
      "A MiddlewarePipeline holding one ObservabilityMiddleware over `collector` when `middleware_enabled` is on.");
  qo::mod::core::BindContainerTree(m);
  py::class_<Container> cls(m, "Container", py::dynamic_attr(),
                            "The service container: services registered by type under the type's own name\n"
                            "(`__name__`), resolved with constructor parameters injected by declared type.",
                            qo::py::GcMembers<Container, &Container::custom_services, &Container::aliases,
                                              &Container::factories, &Container::root_scope, &Container::providers>());
  cls.def(
      "__init__",
      [](py::detail::value_and_holder& v_h) {
        auto* state = new Container{py::dict(), py::dict(), py::dict(),
                                    qo::mod::core::MakeScope(py::str("app"), py::none()), py::object(), false};
        v_h.value_ptr() = state;
        // The holder is made once this returns: the tree is set up on the state itself. On failure
        // pybind11 frees the value without destroying it, so its references are dropped here.
        try {
          qo::mod::core::InitContainerTree(reinterpret_cast<PyObject*>(v_h.inst), *state);
        } catch (...) {
          *state = Container{};
          throw;
        }
      },
      py::detail::is_new_style_constructor());
  // The state's read-only views: the very objects (a table is changed in place, never replaced).
  auto view = [&cls](const char* name, py::object Container::*member, const char* doc) {
    cls.def_property_readonly(
        name, [member, name](py::handle self) { return qo::mod::core::ContainerMember(self, member, name); }, doc);
  };
  auto table = [&cls](core_container::TableRef ref, const char* doc) {
    cls.def_property_readonly(
        ref.name, [ref](py::handle self) -> py::dict { return core_container::Table(self, ref); }, doc);
  };
  table(core_container::kServices,
        "The registered services: service key -> {\"service_type\", \"implementation\", \"lifetime\", \"instance\"}.");
  table(core_container::kAliases, "Alias names -> service keys.");
  table(core_container::kFactories, "The registered factories: service key -> {\"factory\", \"lifetime\", \"cache\"}.");
  view("_root_scope", &Container::root_scope, "The Scope \"app\", parent of every scope create_scope makes.");
  view("_providers", &Container::providers, "The root provider group of the container's tree.");
  cls.def_property(
      "_memory_backend_resolved",
      [](py::handle self) {
        Container* state = qo::mod::core::ContainerState(self);
        if (state == nullptr) {
          qo::py::RaiseBuiltin(PyExc_AttributeError, "'Container' object has no attribute '_memory_backend_resolved'");
        }
        return state->memory_backend_resolved;
      },
      [](py::handle self, py::object value) {
        qo::py::Self<Container>(self).memory_backend_resolved = qo::py::Truthy(value);
      },
      "True once the container's memory-backend builder has run (a later MemoryBackend registration then\n"
      "only warns).");
  cls.attr("_RENAMED_PROVIDERS") = core_container::RenamedProviders();
  qo::mod::core::BindContainerSurface(m, cls);
  qo::mod::core::factories::Bind(m, cls);
  cls.def(
      "register",
      [](py::handle self, py::object service_type, py::object implementation, py::object lifetime) {
        qo::mod::core::RegisterService(self, service_type, implementation, lifetime);
      },
      py::arg("service_type"), py::arg("implementation"), py::arg("lifetime") = core_container::SingletonName(),
      "Registers `implementation` for `service_type`, keyed by the type's own name (`__name__`), with\n"
      "`lifetime`: \"singleton\" (one instance), \"scoped\" (one per scope) or \"transient\" (a new\n"
      "instance per resolution); ValueError for any other lifetime. DuplicateServiceError when the name\n"
      "is already registered as a service or a factory; two classes of one name share one key.");
  struct Shorthand {
    const char* name;
    py::handle lifetime;
    const char* doc;
  };
  const Shorthand shorthands[] = {
      {"singleton", core_container::SingletonName(), "register(service_type, implementation, \"singleton\"): one instance, built on first resolution."},
      {"scoped", core_container::ScopedName(), "register(service_type, implementation, \"scoped\"): one instance per scope."},
      {"transient", core_container::TransientName(), "register(service_type, implementation, \"transient\"): a new instance per resolution."},
  };
  for (const Shorthand& row : shorthands) {
    py::handle lifetime = row.lifetime;
    cls.def(
        row.name,
        [lifetime](py::handle self, py::object service_type, py::object implementation) {
          self.attr("register")(service_type, implementation, lifetime);
        },
        py::arg("service_type"), py::arg("implementation"), row.doc);
  }
  cls.def(
      "register_factory",
      [](py::handle self, py::object service_type, py::object factory, py::object lifetime) {
        py::object key = core_container::KeyOf(service_type, "register_factory");
        core_container::CheckLifetime(lifetime, "register_factory");
        if (!PyCallable_Check(factory.ptr())) {
          qo::py::RaiseBuiltin(PyExc_TypeError, "register_factory expects a callable taking no arguments, got " +
                                                    qo::py::Repr(factory));
        }
        py::dict record;
        record[core_container::FactoryName()] = factory;
        record[core_container::LifetimeName()] = lifetime;
        record[core_container::CacheName()] = py::none();
        core_container::AddRecord(self, key, record, core_container::kFactories);
      },
      py::arg("service_type"), py::arg("factory"), py::arg("lifetime") = core_container::SingletonName(),
      "Registers `factory` (called with no arguments) for `service_type`. A \"singleton\" factory's\n"
      "product is kept once it is not None; \"scoped\" and \"transient\" call the factory on each\n"
      "resolution; ValueError for any other lifetime.");
  cls.def(
      "alias",
      [](py::handle self, py::object name, py::object service_type) {
        if (!PyUnicode_Check(name.ptr())) {
          qo::py::RaiseBuiltin(PyExc_TypeError, "alias expects the alias name as text, got " + qo::py::Repr(name));
        }
        core_container::Table(self, core_container::kAliases)[name] = core_container::KeyOf(service_type, "alias");
      },
      py::arg("name"), py::arg("service_type"),
      "Makes the string `name` resolve to `service_type`'s key (followed once, never checked).");
  cls.def(
      "unregister",
      [](py::handle self, py::object service_type) {
        py::object key = PyUnicode_Check(service_type.ptr()) ? service_type : core_container::KeyOf(service_type, "unregister");
        for (core_container::TableRef table : {core_container::kServices, core_container::kFactories}) qo::py::DictDiscard(core_container::Table(self, table), key);
      },
      py::arg("service_type"),
      "Removes the registration of a class (its key) or of a key given as text; unknown keys are ignored.");
  static PyMethodDef resolve_def = {
      "resolve", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&core_container::ResolveMethod)),
      METH_FASTCALL | METH_KEYWORDS,
      "resolve($self, service_type, scope=None, _stack=None)\n--\n\n"
      "The instance registered for a class (by its name) or a name string (aliases followed once).\n"
      "ServiceNotFoundError for an unknown name (its note lists the registered names), ScopeError for a\n"
      "scoped service without `scope`, CircularDependencyError when a service needs itself while it is\n"
      "being built, RecursionError for a chain of constructors deeper than Python's recursion limit.\n"
      "A constructor parameter whose declared type is neither a class nor text (`Store | None`) is\n"
      "never injected: it keeps its default, or fails as not found."};
  qo::py::AddMethod(cls, &resolve_def);
  cls.def(
      "_resolve_by_name",
      [](py::handle self, py::object name, py::object scope, py::object given) {
        core_container::Stack stack(given);
        return core_container::ResolveByName(self, name, scope, stack);
      },
      py::arg("name"), py::arg("scope"), py::arg("_stack"));
  cls.def(
      "_create_instance",
      [](py::handle self, py::object implementation, py::object scope, py::object given) {
        core_container::Stack stack(given);
        return core_container::CreateInstance(self, implementation, scope, stack);
      },
      py::arg("cls"), py::arg("scope"), py::arg("_stack"));
  cls.def(
      "resolve_lazy",
      [](py::handle self, py::object service_type) {
        auto slot = std::make_shared<core_container::LazySlot>();
        slot->container = py::reinterpret_borrow<py::object>(self);
        slot->service_type = service_type;
        return py::cpp_function([slot]() -> py::object {
          if (!slot->product || slot->product.is_none()) {
            slot->product = slot->container.attr("resolve")(slot->service_type);
          }
          return slot->product;
        });
      },
      py::arg("service_type"),
      "A callable of no arguments that resolves `service_type` on its first call and keeps the result.");
  cls.def(
      "create_scope",
      [](py::handle self, py::object name) {
        return qo::mod::core::MakeScope(name, qo::mod::core::RootScope(self));
      },
      py::arg("name") = "request", "A new Scope named `name` whose parent is the container's scope \"app\".");
  cls.def(
      "_has_registered_service",
      [](py::handle self, py::object name) {
        return qo::py::DictItem(core_container::Table(self, core_container::kServices), name) ||
               qo::py::DictItem(core_container::Table(self, core_container::kFactories), name);
      },
      py::arg("name"));
  cls.def(
      "_optional_service",
      [](py::handle self, py::object name) -> py::object {
        try {
          if (!core_container::IsBase(self)) return self.attr("resolve")(name, py::none(), py::none());
          core_container::Stack stack;
          return core_container::Resolve(self, name, py::none(), stack);
        } catch (py::error_already_set& e) {
          if (e.matches(qo::mod::core::ServiceNotFoundErrorClass())) return py::none();
          throw;
        }
      },
      py::arg("name"));
  cls.def(
      "_warn_if_memory_backend_frozen",
      [](py::handle self, py::object key) { core_container::WarnIfMemoryBackendFrozen(self, key); }, py::arg("key"));
  qo::mod::core::BindContainerMemory(m, cls);
  m.attr("__all__") = py::list(py::make_tuple("Container"));
}

}  // namespace qo::modules
