// quarlo.core.di.providers: the provider kinds of the dependency-injection library.
#include "quarlo/core/di/providers.hpp"
#include "bridge/owned_items.hpp"

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace qo::mod::core::di {
namespace {

// Names the concrete state type, so the functions below can switch on it and use static_cast.
enum class Kind { kObject, kSingleton, kFactory, kDependency, kContainer, kConfiguration, kOption, kDelegate };

// Common state of every provider. It holds the overrides and leaves references of the concrete
// kind to TraverseOwn and ClearOwn. It cannot be copied in C++; CopyProvider makes copies, since
// those must go through the memo.
struct Provider {
  explicit Provider(Kind k) : kind(k) {}
  virtual ~Provider() = default;
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  // Must agree with the object's real type, because the casts elsewhere rest on it alone.
  Kind kind;
  std::vector<py::object> overriding;  // the last one wins

  virtual int TraverseOwn(visitproc, void*) const { return 0; }
  virtual void ClearOwn() {}
  // Py_VISIT uses the parameter names `visit` and `arg` and returns early on a nonzero result. The
  // result of TraverseOwn is passed on for the same reason: a nonzero value stops the traversal.
  int Traverse(visitproc visit, void* arg) const {
    for (const auto& o : overriding) Py_VISIT(o.ptr());
    return TraverseOwn(visit, arg);
  }
  // Moves the overrides out before their references drop, as that may run Python code that finds
  // its way back to this provider. The ClearOwn versions keep to the same pattern.
  void Clear() {
    std::vector<py::object> dropped;
    dropped.swap(overriding);
    ClearOwn();
  }
};

struct ObjectP : Provider {
  ObjectP() : Provider(Kind::kObject) {}
  py::object value;
  int TraverseOwn(visitproc visit, void* arg) const override {
    Py_VISIT(value.ptr());
    return 0;
  }
  // The moved-from field is null by the time the temporary releases the value.
  void ClearOwn() override { py::object(std::move(value)); }
};

// Singleton and Factory: a callable with its positional and keyword inputs.
struct CallableP : Provider {
  explicit CallableP(Kind k) : Provider(k) {}
  py::object provides;
  // Inputs are stored unresolved: providers stay providers here and are turned into products when
  // Build runs.
  std::vector<py::object> args;
  std::vector<std::pair<py::object, py::object>> kwargs;  // declaration order; a later add replaces
  // Null means not built yet. A product that is None is an ordinary object, so a callable
  // returning None still runs just once.
  py::object product;                                      // Singleton only

  int TraverseOwn(visitproc visit, void* arg) const override {
    Py_VISIT(provides.ptr());
    for (const auto& a : args) Py_VISIT(a.ptr());
    for (const auto& kv : kwargs) {
      Py_VISIT(kv.first.ptr());
      Py_VISIT(kv.second.ptr());
    }
    Py_VISIT(product.ptr());
    return 0;
  }
  void ClearOwn() override {
    py::object p = std::move(provides), r = std::move(product);
    std::vector<py::object> a;
    a.swap(args);
    std::vector<std::pair<py::object, py::object>> k;
    k.swap(kwargs);
  }
};
// Adds nothing to CallableP but the kind; a type of its own lets it be bound as a separate Python
// class.
struct SingletonP : CallableP {
  SingletonP() : CallableP(Kind::kSingleton) {}
};
struct FactoryP : CallableP {
  FactoryP() : CallableP(Kind::kFactory) {}
};

// A slot to be filled from outside. Binding it is an ordinary override, so the bound provider sits
// in `overriding` and no field here holds it.
struct DependencyP : Provider {
  DependencyP() : Provider(Kind::kDependency) {}
  py::object instance_of;
  py::object default_value;  // null: no default
  // Set by SetDependencyName when a group class declares the slot while it is unbound; empty
  // otherwise.
  std::string name;
  int TraverseOwn(visitproc visit, void* arg) const override {
    Py_VISIT(instance_of.ptr());
    Py_VISIT(default_value.ptr());
    return 0;
  }
  void ClearOwn() override { py::object a = std::move(instance_of), b = std::move(default_value); }
};

// `instance` is the product and the place members are looked up; `group_cls` is kept for the repr
// and handed on to copies.
struct ContainerP : Provider {
  ContainerP() : Provider(Kind::kContainer) {}
  py::object group_cls;
  py::object instance;
  int TraverseOwn(visitproc visit, void* arg) const override {
    Py_VISIT(group_cls.ptr());
    Py_VISIT(instance.ptr());
    return 0;
  }
  void ClearOwn() override { py::object a = std::move(group_cls), b = std::move(instance); }
};

// The root configuration (no parent) and its options (parent and key).
struct ConfigP : Provider {
  explicit ConfigP(Kind k = Kind::kConfiguration) : Provider(k) {}
  py::object value;   // root: the loaded mapping, null before anything was loaded
  py::object parent;  // option: the configuration or option above it
  py::object key;     // option: its name
  // Options already asked for, by name. Each option refers back to its parent, so parent and child
  // form a reference cycle; both directions are reported in TraverseOwn so that Python can collect
  // it.
  std::map<std::string, py::object> children;
  int TraverseOwn(visitproc visit, void* arg) const override {
    Py_VISIT(value.ptr());
    Py_VISIT(parent.ptr());
    Py_VISIT(key.ptr());
    for (const auto& kv : children) Py_VISIT(kv.second.ptr());
    return 0;
  }
  void ClearOwn() override {
    py::object a = std::move(value), b = std::move(parent), c = std::move(key);
    std::map<std::string, py::object> d;
    d.swap(children);
  }
};
struct OptionP : ConfigP {
  OptionP() : ConfigP(Kind::kOption) {}
};

struct DelegateP : Provider {
  DelegateP() : Provider(Kind::kDelegate) {}
  py::object target;
  int TraverseOwn(visitproc visit, void* arg) const override {
    Py_VISIT(target.ptr());
    return 0;
  }
  void ClearOwn() override { py::object(std::move(target)); }
};

struct OverridingContext {
  py::object overridden;
  py::object overriding;
};

// Filled in by the group module through SetGroupHooks. While they are unset, Copy treats a group
// like any other plain object.
GroupHooks g_hooks;
// Optional shortcut for calling a callable. While it is null, Build uses the normal Python call.
DirectCall g_direct_call = nullptr;

// Returns the state, or null for a null handle, an object of another type, or a provider whose
// state does not exist yet. It raises nothing for these, which is why the tests on arbitrary
// objects use it.
Provider* AsProvider(py::handle obj) {
  if (!obj || !qo::py::IsInstance<Provider>(obj)) return nullptr;
  return qo::py::ValueOrNull<Provider>(obj.ptr());
}

// The strict counterpart of AsProvider: it returns a usable reference or raises. Functions that
// are handed a provider by a caller go through it before they cast.
Provider& Checked(py::handle obj) {
  Provider* p = AsProvider(obj);
  if (p == nullptr && obj && qo::py::IsInstance<Provider>(obj)) {
    // A provider made by __new__ alone has no state yet; its repr would come back here.
    p = qo::py::SelfPtr<Provider>(obj.ptr());
    if (p == nullptr) throw py::error_already_set();
  }
  if (p == nullptr) qo::py::RaiseBuiltin(PyExc_TypeError, "expected a provider, got " + qo::py::Repr(obj));
  return *p;
}

// Hands ownership of the state to a new Python object. The state itself does not move, so a raw
// pointer taken before the call stays good for as long as that object lives; CopyProvider depends
// on this.
template <class T>
py::object Wrap(std::unique_ptr<T> state) {
  return py::cast(std::move(state));
}

py::object Call(py::handle self, py::handle args, py::handle kwargs);
py::object CallProvider(Provider& p, py::handle self, py::handle args, py::handle kwargs);

// An input as injected: a provider gives its product, anything else is passed as it is.
py::object Inject(py::handle value) {
  if (Provider* p = AsProvider(value)) return CallProvider(*p, value, py::handle(), py::handle());
  return py::reinterpret_borrow<py::object>(value);
}

// Calls the provided callable with declared inputs first and the caller's after them. `Factory(f,
// 1, k=2)` called as p(5, k=3) ends in f(1, 5, k=3): positional inputs add up, and a keyword from
// the caller replaces the declared one.
py::object Build(CallableP& c, py::handle args, py::handle kwargs) {
  // Copy the inputs first: building one may add inputs to this provider.
  std::vector<py::object> declared_args = c.args;
  std::vector<std::pair<py::object, py::object>> declared_kwargs = c.kwargs;
  // Holds its own reference, so the callable outlives any change to the provider while the inputs
  // are being built.
  py::object provides = c.provides;
  Py_ssize_t extra = args ? PyTuple_GET_SIZE(args.ptr()) : 0;
  py::tuple positional(static_cast<Py_ssize_t>(declared_args.size()) + extra);
  Py_ssize_t i = 0;
  for (const auto& a : declared_args) positional[i++] = Inject(a);
  for (Py_ssize_t j = 0; j < extra; ++j) positional[i++] = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(args.ptr(), j));
  py::dict named;
  for (const auto& kv : declared_kwargs) named[kv.first] = Inject(kv.second);
  // Applied last so that the caller's keywords win. The declared input of the same name has been
  // built by then all the same.
  if (kwargs && PyDict_Update(named.ptr(), kwargs.ptr()) != 0) throw py::error_already_set();
  if (g_direct_call != nullptr) {
    py::object direct = g_direct_call(provides, positional.ptr(), named.ptr());
    // A null result means the shortcut did not take this callable, and the ordinary call below is
    // made instead.
    if (direct) return direct;
  }
  return qo::py::Steal(PyObject_Call(provides.ptr(), positional.ptr(), named.ptr()));
}

// Looks one key up in a configuration value and gives None for whatever is absent. A None value
// yields None again, so a long path under a missing section ends in None rather than in an error.
py::object Subscript(py::handle value, py::handle key) {
  if (value.is_none()) return py::none();
  if (PyDict_Check(value.ptr())) {
    PyObject* item = PyDict_GetItemWithError(value.ptr(), key.ptr());
    if (item == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return item == nullptr ? py::object(py::none()) : py::reinterpret_borrow<py::object>(item);
  }
  // Strings and bytes also pass PyMapping_Check, since they can be subscripted, so they are
  // excluded by name. A path that goes on below a text value gives None.
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || !PyMapping_Check(value.ptr())) return py::none();
  PyObject* item = PyObject_GetItem(value.ptr(), key.ptr());
  if (item == nullptr) {
    // Only KeyError counts as absent; another error raised by a custom mapping reaches the caller.
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
    return py::none();
  }
  return py::reinterpret_steal<py::object>(item);
}

// Reads an option by asking its parent first, up to the root. With {"memory": {"size": 4}} loaded,
// `config.memory.size` gets the whole dict from the root, {"size": 4} from `memory`, and then 4.
// Nothing is cached, so a later from_dict is seen by options made earlier.
py::object ConfigValue(py::handle self, ConfigP& c) {
  // Checked at every level: overriding `config.memory` also changes what the options below it
  // return.
  if (!c.overriding.empty()) return Call(c.overriding.back(), py::handle(), py::handle());
  if (c.kind == Kind::kConfiguration) return c.value ? c.value : py::object(py::none());
  Provider* parent = AsProvider(c.parent);
  py::object above = ConfigValue(c.parent, static_cast<ConfigP&>(*parent));
  (void)self;
  return Subscript(above, c.key);
}

py::object Call(py::handle self, py::handle args, py::handle kwargs) { return CallProvider(Checked(self), self, args, kwargs); }

// The product of the provider `self`, whose state `p` the caller has already read.
py::object CallProvider(Provider& p, py::handle self, py::handle args, py::handle kwargs) {
  // Inputs and overrides are reached by recursion, and providers that refer to each other in a
  // circle would otherwise go on without end.
  qo::py::RecursionGuard guard(" while building a provider's product");
  if (!p.overriding.empty()) {
    // Keeps the overriding provider alive for the length of the call, even if the call removes the
    // override. Call checks again for overrides, so if B lies over A and C over B, calling A gives
    // C's product.
    py::object last = p.overriding.back();
    return Call(last, args, kwargs);
  }
  switch (p.kind) {
    case Kind::kObject:
      return static_cast<ObjectP&>(p).value;
    case Kind::kSingleton: {
      auto& s = static_cast<SingletonP&>(p);
      // Arguments count only for the call that builds the product; later calls return the kept one
      // and ignore theirs. An override does not touch it, so it is returned again once the
      // override is gone.
      if (s.product) return s.product;
      py::object product = Build(s, args, kwargs);
      if (!s.product) s.product = product;  // a build that reached this provider again keeps the first
      return s.product;
    }
    case Kind::kFactory:
      return Build(static_cast<FactoryP&>(p), args, kwargs);
    case Kind::kDependency: {
      auto& d = static_cast<DependencyP&>(p);
      // The default may itself be a provider, in which case its product is returned. Reaching this
      // point means the slot is not bound, as a binding is an override and was followed above.
      if (d.default_value) return Inject(d.default_value);
      qo::py::RaiseBuiltin(PyExc_RuntimeError,
                           "Dependency \"" + (d.name.empty() ? std::string("?") : d.name) +
                               "\" is not defined: the enclosing group binds it, or override it with a provider");
    }
    case Kind::kContainer:
      return static_cast<ContainerP&>(p).instance;
    case Kind::kConfiguration:
    case Kind::kOption:
      return ConfigValue(self, static_cast<ConfigP&>(p));
    case Kind::kDelegate:
      // Returns the wrapped provider without calling it, which is how a provider can be passed as
      // an input to something that wants to call it later.
      return static_cast<DelegateP&>(p).target;
  }
  return py::none();
}

// The child option `name` of a configuration or option, made once and kept.
py::object Child(py::handle self, py::handle name) {
  auto& c = static_cast<ConfigP&>(Checked(self));
  std::string key = qo::py::Str(name);
  auto it = c.children.find(key);
  if (it != c.children.end()) return it->second;
  auto option = std::make_unique<OptionP>();
  // A strong reference upwards: an option kept on its own holds the whole chain to the root, which
  // ConfigValue needs in order to read it.
  option->parent = py::reinterpret_borrow<py::object>(self);
  option->key = py::reinterpret_borrow<py::object>(name);
  py::object made = Wrap(std::move(option));
  c.children.emplace(key, made);
  return made;
}

// A mapping merged into another: nested mappings are merged key by key into new dicts.
py::object Merge(py::handle base, py::handle update) {
  if (!PyDict_Check(base.ptr()) || !PyDict_Check(update.ptr())) return py::reinterpret_borrow<py::object>(update);
  // The base is left unchanged and a new dict is returned. Copies of a Configuration share the
  // loaded mapping, so writing into it here would change all of them.
  py::dict merged = qo::py::Steal<py::dict>(PyDict_Copy(base.ptr()));
  for (auto item : qo::py::DictPairs(update)) {
    PyObject* old = PyDict_GetItemWithError(merged.ptr(), item.first.ptr());
    if (old == nullptr && PyErr_Occurred()) throw py::error_already_set();
    merged[item.first] = old != nullptr ? Merge(old, item.second) : py::reinterpret_borrow<py::object>(item.second);
  }
  return merged;
}

std::string KindName(Kind k) {
  switch (k) {
    case Kind::kObject: return "Object";
    case Kind::kSingleton: return "Singleton";
    case Kind::kFactory: return "Factory";
    case Kind::kDependency: return "Dependency";
    case Kind::kContainer: return "Container";
    case Kind::kConfiguration: return "Configuration";
    case Kind::kOption: return "ConfigurationOption";
    case Kind::kDelegate: return "Delegate";
  }
  return "Provider";
}

// Builds the path from the root down by recursion; the root appears as "config" whatever attribute
// it is stored under, for example "config.memory.options".
std::string OptionPath(const ConfigP& c) {
  if (c.kind == Kind::kConfiguration) return "config";
  return OptionPath(static_cast<const ConfigP&>(*AsProvider(c.parent))) + "." + qo::py::Str(c.key);
}

// Describes the provider without building anything: the callable is shown, not its product, and
// overrides are not mentioned. An option reads as <ConfigurationOption("config.memory.options")>.
std::string ReprOf(py::handle self) {
  Provider& p = Checked(self);
  std::string what;
  switch (p.kind) {
    case Kind::kObject: what = qo::py::Repr(static_cast<ObjectP&>(p).value); break;
    case Kind::kSingleton:
    case Kind::kFactory: what = qo::py::Repr(static_cast<CallableP&>(p).provides); break;
    case Kind::kDependency: what = "\"" + static_cast<DependencyP&>(p).name + "\""; break;
    case Kind::kContainer: what = qo::py::Repr(static_cast<ContainerP&>(p).group_cls); break;
    case Kind::kConfiguration:
    case Kind::kOption: what = "\"" + OptionPath(static_cast<ConfigP&>(p)) + "\""; break;
    case Kind::kDelegate: what = qo::py::Repr(static_cast<DelegateP&>(p).target); break;
  }
  return "<" + KindName(p.kind) + "(" + what + ")>";
}

// Copies the callable and its inputs but not the kept product, so a copied Singleton builds its
// own. Inputs that are no providers or groups come back from Copy unchanged and are shared.
void CopyCallable(const CallableP& from, CallableP& to, Memo& memo) {
  to.provides = Copy(from.provides, memo);
  for (const auto& a : from.args) to.args.push_back(Copy(a, memo));
  for (const auto& kv : from.kwargs) to.kwargs.emplace_back(kv.first, Copy(kv.second, memo));
}

// Makes one provider's copy in a fixed order: create the empty copy, enter it in the memo, and
// only then copy what it refers to. A reference leading back to this provider finds the entry;
// without it, a cycle would recurse endlessly.
py::object CopyProvider(py::handle obj, Provider& p, Memo& memo) {
  py::object made;
  switch (p.kind) {
    case Kind::kObject: {
      auto state = std::make_unique<ObjectP>();
      // The value is shared with the original, even where it is a mutable object.
      state->value = static_cast<ObjectP&>(p).value;
      made = Wrap(std::move(state));
      memo[obj.ptr()] = made;
      break;
    }
    case Kind::kSingleton:
    case Kind::kFactory: {
      CallableP* raw = nullptr;
      if (p.kind == Kind::kSingleton) {
        auto state = std::make_unique<SingletonP>();
        // Taken before Wrap gives the state away, because the inputs are filled in after the
        // object exists.
        raw = state.get();
        made = Wrap(std::move(state));
      } else {
        auto state = std::make_unique<FactoryP>();
        raw = state.get();
        made = Wrap(std::move(state));
      }
      memo[obj.ptr()] = made;
      CopyCallable(static_cast<CallableP&>(p), *raw, memo);
      break;
    }
    case Kind::kDependency: {
      auto& from = static_cast<DependencyP&>(p);
      auto state = std::make_unique<DependencyP>();
      DependencyP* raw = state.get();
      raw->instance_of = from.instance_of;
      raw->name = from.name;
      made = Wrap(std::move(state));
      memo[obj.ptr()] = made;
      // Goes through Copy since a default can be a provider of the same group, whose copy should
      // be used.
      if (from.default_value) raw->default_value = Copy(from.default_value, memo);
      break;
    }
    case Kind::kContainer: {
      auto& from = static_cast<ContainerP&>(p);
      auto state = std::make_unique<ContainerP>();
      ContainerP* raw = state.get();
      raw->group_cls = from.group_cls;
      made = Wrap(std::move(state));
      memo[obj.ptr()] = made;
      // Reaches CopyGroup through the hooks, with the same memo, so references from the nested
      // group to the outer one end at the new copies.
      raw->instance = Copy(from.instance, memo);
      break;
    }
    case Kind::kConfiguration: {
      auto state = std::make_unique<ConfigP>();
      // The loaded mapping is shared, not duplicated. Options are not copied here; they are made
      // again under the new root when something refers to them.
      state->value = static_cast<ConfigP&>(p).value;
      made = Wrap(std::move(state));
      memo[obj.ptr()] = made;
      break;
    }
    case Kind::kOption: {
      auto& from = static_cast<ConfigP&>(p);
      // The parent comes first, and the option is then taken by name from the copied parent. It is
      // thus the same object that attribute access on the copied configuration returns.
      py::object parent = Copy(from.parent, memo);
      made = Child(parent, from.key);
      memo[obj.ptr()] = made;
      break;
    }
    case Kind::kDelegate: {
      auto state = std::make_unique<DelegateP>();
      DelegateP* raw = state.get();
      made = Wrap(std::move(state));
      memo[obj.ptr()] = made;
      raw->target = Copy(static_cast<DelegateP&>(p).target, memo);
      break;
    }
  }
  Provider& to = Checked(made);
  // Done last and for every kind. Bindings of a nested group's slots are overrides, so this step
  // is what points them at the copied providers instead of the originals.
  for (const auto& o : p.overriding) to.overriding.push_back(Copy(o, memo));
  return made;
}

// Narrows a provider to the two kinds that have inputs; `operation` only names the refused call in
// the error message.
CallableP& CallableOf(py::handle self, const char* operation) {
  Provider& p = Checked(self);
  if (p.kind != Kind::kSingleton && p.kind != Kind::kFactory) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(operation) + " applies to Singleton and Factory providers, not " +
                                              ReprOf(self));
  }
  return static_cast<CallableP&>(p);
}

// Replaces in place or appends, comparing names one after another. With a=1, b=2 declared, adding
// a=3, c=4 gives a=3, b=2, c=4, so the order of building stays as declared.
void SetKwargs(CallableP& c, py::handle kwargs) {
  for (auto item : qo::py::DictPairs(kwargs)) {
    bool replaced = false;
    for (auto& kv : c.kwargs) {
      if (qo::py::Equal(kv.first, item.first)) {
        kv.second = py::reinterpret_borrow<py::object>(item.second);
        replaced = true;
        break;
      }
    }
    if (!replaced) c.kwargs.emplace_back(py::reinterpret_borrow<py::object>(item.first),
                                         py::reinterpret_borrow<py::object>(item.second));
  }
}

// Checks at declaration, so a wrong argument is reported where it was written and not at the first
// build.
void CheckCallable(py::handle provides, const char* kind) {
  if (!PyCallable_Check(provides.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(kind) + " expects a callable to provide, got " + qo::py::Repr(provides));
  }
}

}  // namespace

// The hooks apply to the whole process, and a second call replaces the first.
void SetGroupHooks(GroupHooks hooks) { g_hooks = hooks; }
void SetDirectCall(DirectCall call) { g_direct_call = call; }

bool IsProvider(py::handle obj) { return AsProvider(obj) != nullptr; }

bool IsDependency(py::handle obj) {
  Provider* p = AsProvider(obj);
  return p != nullptr && p->kind == Kind::kDependency;
}

// True in exactly the case where calling the slot raises: no override and no default.
bool IsUnboundDependency(py::handle obj) {
  Provider* p = AsProvider(obj);
  return p != nullptr && p->kind == Kind::kDependency && p->overriding.empty() &&
         !static_cast<DependencyP*>(p)->default_value;
}

// Does nothing for an object that is no Dependency.
void SetDependencyName(py::handle dependency, const std::string& name) {
  Provider* p = AsProvider(dependency);
  if (p != nullptr && p->kind == Kind::kDependency) static_cast<DependencyP*>(p)->name = name;
}

// Returns a borrowed handle, good only while the Container keeps its instance, or a null handle
// for other objects. It looks at the provider's own instance and does not follow overrides.
py::handle NestedGroup(py::handle obj) {
  Provider* p = AsProvider(obj);
  if (p == nullptr || p->kind != Kind::kContainer) return py::handle();
  return static_cast<ContainerP*>(p)->instance;
}

py::object Provide(py::handle provider) { return Call(provider, py::handle(), py::handle()); }

// Puts `overriding` on top of the provider's stack and returns a context that can take it off.
// Dropping that context does not undo anything; only its __exit__ or a reset does, so callers that
// want a lasting override may ignore the result.
py::object Override(py::handle provider, py::handle overriding) {
  Provider& p = Checked(provider);
  if (overriding.is(provider)) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "a provider cannot override itself: " + ReprOf(provider));
  }
  // Any other value, None included, is wrapped in an Object, so the entries in `overriding` can
  // all be called alike.
  py::object with = AsProvider(overriding) != nullptr ? py::reinterpret_borrow<py::object>(overriding) : MakeObject(overriding);
  p.overriding.push_back(with);
  auto context = std::make_unique<OverridingContext>();
  context->overridden = py::reinterpret_borrow<py::object>(provider);
  context->overriding = with;
  return py::cast(std::move(context));
}

void ResetLastOverriding(py::handle provider) {
  Provider& p = Checked(provider);
  if (p.overriding.empty()) qo::py::RaiseBuiltin(PyExc_RuntimeError, ReprOf(provider) + " is not overridden");
  // Held until the function returns, so the entry is already off the list when its last reference
  // goes and any Python code runs.
  py::object dropped = std::move(p.overriding.back());
  p.overriding.pop_back();
}

// Entry point for copying anything a provider may refer to. The memo is asked first, which gives
// one copy per original; then providers and groups are copied, and every other object is returned
// as it is.
py::object Copy(py::handle obj, Memo& memo) {
  auto found = memo.find(obj.ptr());
  if (found != memo.end()) return found->second;
  if (Provider* p = AsProvider(obj)) return CopyProvider(obj, *p, memo);
  if (g_hooks.is_group != nullptr && g_hooks.is_group(obj)) return g_hooks.copy_group(obj, memo);
  return py::reinterpret_borrow<py::object>(obj);
}

py::object MakeObject(py::handle value) {
  auto state = std::make_unique<ObjectP>();
  state->value = py::reinterpret_borrow<py::object>(value);
  return Wrap(std::move(state));
}

py::object MakeSingleton(py::handle provides, py::handle kwargs) {
  CheckCallable(provides, "Singleton");
  auto state = std::make_unique<SingletonP>();
  state->provides = py::reinterpret_borrow<py::object>(provides);
  // Both a null handle and None stand for no keyword inputs.
  if (kwargs && !kwargs.is_none()) SetKwargs(*state, kwargs);
  return Wrap(std::move(state));
}

// Starts without a value, so each path reads as None until from_dict is called.
py::object MakeConfiguration() { return Wrap(std::make_unique<ConfigP>()); }

// Goes through SetKwargs, so a name already declared is replaced in its place. On a Singleton that
// has built its product, the change shows only after a reset.
void AddKwarg(py::handle provider, py::handle name, py::handle value) {
  py::dict one;
  one[name] = value;
  SetKwargs(CallableOf(provider, "add_kwargs"), one);
}

}  // namespace qo::mod::core::di

namespace qo::modules {

void BindCoreDiProviders(py::module_& m) {
  namespace di = ::qo::mod::core::di;
  using di::CallableP;
  using di::ConfigP;
  using di::ContainerP;
  using di::DelegateP;
  using di::DependencyP;
  using di::FactoryP;
  using di::ObjectP;
  using di::OptionP;
  using di::Provider;
  using di::SingletonP;
  m.doc() = "Provider kinds of the dependency-injection library: Object, Singleton, Factory, Dependency, "
            "Container, Configuration and Delegate, each overridable by another provider.";

  py::class_<di::OverridingContext> context(
      m, "OverridingContext",
      "What Provider.override returns: used as a context manager, it removes that override on exit.",
      qo::py::GcMembers<di::OverridingContext, &di::OverridingContext::overridden, &di::OverridingContext::overriding>());
  context.def(py::init([](py::object overridden, py::object overriding) {
                auto state = std::make_unique<di::OverridingContext>();
                state->overridden = std::move(overridden);
                state->overriding = std::move(overriding);
                return state;
              }),
              py::arg("overridden"), py::arg("overriding"));
  context.def(
      "__enter__", [](di::OverridingContext& self) { return self.overriding; },
      "Returns the overriding provider.");
  context.def(
      "__exit__",
      [](di::OverridingContext& self, py::args) {
        // Removes the override that is on top at that moment, so nested contexts on one provider
        // must be left innermost first.
        di::ResetLastOverriding(self.overridden);
        return false;
      },
      "Removes the latest override of the overridden provider.");

  py::class_<Provider> base(m, "Provider",
                            "Base of every provider: calling it yields its product; `override` lays another "
                            "provider over it, the latest winning.",
                            qo::py::GcType<Provider>());
  // Always raises; the return type is there because pybind11 needs it to set up the constructor.
  base.def(py::init([]() -> std::unique_ptr<Provider> {
    qo::py::RaiseBuiltin(PyExc_TypeError,
                         "Provider is the base of the provider kinds; build an Object, Singleton, Factory, Dependency, "
                         "Container, Configuration or Delegate");
  }));
  base.def(
      "__call__", [](py::handle self, py::args args, py::kwargs kwargs) { return di::Call(self, args, kwargs); },
      "The product: the overriding provider's when overridden, else this provider's own.");
  base.def(
      "override", [](py::handle self, py::object provider) { return di::Override(self, provider); },
      py::arg("provider"),
      "Lays `provider` over this one (a value that is no provider is wrapped in Object); the latest override\n"
      "wins. Returns an OverridingContext that removes it again on exit.");
  base.def(
      "reset_last_overriding", [](py::handle self) { di::ResetLastOverriding(self); },
      "Removes the latest override; RuntimeError when there is none.");
  base.def(
      "reset_override", [](Provider& self) { std::vector<py::object>().swap(self.overriding); },
      "Removes every override.");
  base.def_property_readonly(
      "overridden",
      [](const Provider& self) {
        py::tuple out(self.overriding.size());
        for (size_t i = 0; i < self.overriding.size(); ++i) out[i] = self.overriding[i];
        return out;
      },
      "The overriding providers, oldest first.");
  base.def_property_readonly(
      "last_overriding",
      [](const Provider& self) { return self.overriding.empty() ? py::object(py::none()) : self.overriding.back(); },
      "The overriding provider in force, or None.");
  base.def_property_readonly(
      "provider",
      [](py::handle self) {
        auto state = std::make_unique<DelegateP>();
        state->target = py::reinterpret_borrow<py::object>(self);
        return di::Wrap(std::move(state));
      },
      "A Delegate of this provider: injected as an input, it passes this provider itself, not its product.");
  base.def(
      "__deepcopy__",
      [](py::handle self, py::object memo) {
        // Copying uses a memo of its own type. Of its results only the copy of this provider is
        // entered into Python's memo, under the address as an integer, which is the id() key
        // Python uses.
        di::Memo own;
        py::object copy = di::Copy(self, own);
        if (PyDict_Check(memo.ptr())) memo[py::int_(reinterpret_cast<uintptr_t>(self.ptr()))] = copy;
        return copy;
      },
      py::arg("memo"), "A copy of this provider with copies of the providers it refers to.");
  base.def("__repr__", [](py::handle self) { return di::ReprOf(self); });

  py::class_<ObjectP, Provider> object(m, "Object", "Provides one given value.", qo::py::GcType<ObjectP>());
  object.def(py::init([](py::object provides) {
               auto state = std::make_unique<ObjectP>();
               state->value = std::move(provides);
               return state;
             }),
             py::arg("provides"));
  object.def_property_readonly("provides", [](const ObjectP& self) { return self.value; }, "The value provided.");

  // Adds the shared members to both Python classes. CallableP itself is not registered with
  // Python, so the two cannot inherit them from it.
  auto callable_members = [](auto& cls) {
    using T = typename std::remove_reference_t<decltype(cls)>::type;
    cls.def_property_readonly("provides", [](const T& self) { return self.provides; }, "The callable that builds the product.");
    cls.def_property_readonly(
        "args",
        [](const T& self) {
          py::tuple out(self.args.size());
          for (size_t i = 0; i < self.args.size(); ++i) out[i] = self.args[i];
          return out;
        },
        "The positional inputs.");
    cls.def_property_readonly(
        "kwargs",
        [](const T& self) {
          py::dict out;
          for (const auto& kv : self.kwargs) out[kv.first] = kv.second;
          return out;
        },
        "The keyword inputs, in declaration order.");
    cls.def(
        "add_args",
        [](T& self, py::args args) {
          // Takes effect at the next build; a product a Singleton already holds is not rebuilt.
          for (auto a : args) self.args.push_back(py::reinterpret_borrow<py::object>(a));
        },
        "Appends positional inputs.");
    cls.def(
        "add_kwargs", [](T& self, py::kwargs kwargs) { di::SetKwargs(self, kwargs); },
        "Adds keyword inputs after the declared ones (a name already present is replaced in place).");
  };
  py::class_<SingletonP, Provider> singleton(m, "Singleton",
                                             "Builds its product on the first call, with the inputs resolved then, and "
                                             "returns that same object afterwards.",
                                             qo::py::GcType<SingletonP>());
  singleton.def(py::init([](py::object provides, py::args args, py::kwargs kwargs) {
                  di::CheckCallable(provides, "Singleton");
                  auto state = std::make_unique<SingletonP>();
                  state->provides = std::move(provides);
                  for (auto a : args) state->args.push_back(py::reinterpret_borrow<py::object>(a));
                  di::SetKwargs(*state, kwargs);
                  return state;
                }),
                py::arg("provides"));
  callable_members(singleton);
  singleton.def(
      "reset", [](SingletonP& self) { py::object(std::move(self.product)); },
      "Drops the kept product; the next call builds a new one.");
  py::class_<FactoryP, Provider> factory(m, "Factory", "Builds a new product on every call.", qo::py::GcType<FactoryP>());
  factory.def(py::init([](py::object provides, py::args args, py::kwargs kwargs) {
                di::CheckCallable(provides, "Factory");
                auto state = std::make_unique<FactoryP>();
                state->provides = std::move(provides);
                for (auto a : args) state->args.push_back(py::reinterpret_borrow<py::object>(a));
                di::SetKwargs(*state, kwargs);
                return state;
              }),
              py::arg("provides"));
  callable_members(factory);

  py::class_<DependencyP, Provider> dependency(
      m, "Dependency",
      "An input slot of a group: it yields what the enclosing group (or an override) binds to it, else its\n"
      "default; unbound without a default, calling it raises RuntimeError. `instance_of` documents the\n"
      "expected type and is not checked.",
      qo::py::GcType<DependencyP>());
  dependency.def(py::init([](py::object instance_of, py::object default_value) {
                   auto state = std::make_unique<DependencyP>();
                   state->instance_of = std::move(instance_of);
                   // None stands for no default. To make a slot yield None, pass a provider for
                   // it: with default=Object(None) the stored default is a provider and its
                   // product is None.
                   if (!default_value.is_none()) state->default_value = std::move(default_value);
                   return state;
                 }),
                 py::arg("instance_of") = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type)),
                 py::arg("default") = py::none());
  dependency.def_property_readonly("instance_of", [](const DependencyP& self) { return self.instance_of; },
                                   "The type the slot is declared to take (object by default); documentation only, never checked.");
  dependency.def_property_readonly(
      "default", [](const DependencyP& self) { return self.default_value ? self.default_value : py::object(py::none()); },
      "What calling the slot yields while nothing binds or overrides it; None when it has no default.");
  dependency.def_property_readonly(
      "is_defined", [](const DependencyP& self) { return !self.overriding.empty() || bool(self.default_value); },
      "Whether calling it yields something: bound, overridden or given a default.");
  dependency.def_property_readonly("name", [](const DependencyP& self) { return self.name; },
                                   "Where the slot is declared (\"Group.name\"), for error messages.");

  py::class_<ContainerP, Provider> container(
      m, "Container",
      "A nested group: holds its own instance of a group class and binds that group's Dependency slots\n"
      "to the given providers. Its members are reached as attributes; calling it returns the instance.",
      qo::py::GcType<ContainerP>());
  container.def(py::init([](py::object container_cls, py::kwargs overriding) {
                  auto state = std::make_unique<ContainerP>();
                  state->group_cls = container_cls;
                  // The nested group is built right at the declaration. When the outer group is
                  // instantiated, this instance is copied along with the bindings laid on it
                  // below.
                  state->instance = container_cls();
                  for (auto item : overriding) {
                    // Binding is an override on the member of that name, so it works for any
                    // member and not just for Dependency slots. An unknown name fails in the
                    // attribute lookup.
                    di::Override(qo::py::Attr(state->instance, py::handle(item.first)), item.second);
                  }
                  return state;
                }),
                py::arg("container"));
  container.def_property_readonly("container", [](const ContainerP& self) { return self.instance; },
                                  "The group instance this provider holds.");
  // Python calls this only after normal lookup has failed. A member named like one of the
  // provider's own attributes, such as `override` or `container`, is therefore not reached this
  // way, but through the instance.
  container.def(
      "__getattr__",
      [](const ContainerP& self, py::str name) -> py::object {
        // The instance can be null, for example while CopyProvider is still filling the copy in.
        // AttributeError is what Python expects from a failed attribute lookup.
        if (!self.instance) qo::py::RaiseBuiltin(PyExc_AttributeError, qo::py::Str(name));
        return qo::py::Attr(self.instance, name);
      },
      py::arg("name"));

  py::class_<ConfigP, Provider> configuration(
      m, "Configuration",
      "A nested mapping, loaded with `from_dict`. Attribute access names a path (`config.memory.options`);\n"
      "calling a path returns the value stored there now, or None where nothing is set.",
      qo::py::GcType<ConfigP>());
  configuration.def(py::init([]() { return std::make_unique<ConfigP>(); }));
  configuration.def(
      "from_dict",
      [](ConfigP& self, py::object options) {
        if (!PyDict_Check(options.ptr())) {
          qo::py::RaiseBuiltin(PyExc_TypeError, "Configuration.from_dict expects a dict, got " + qo::py::Repr(options));
        }
        // The first load takes a shallow copy, so keys the caller later adds to `options` are not
        // seen, while nested dicts are still shared with it. Later loads go through Merge and
        // replace the value by a new dict.
        self.value = self.value ? di::Merge(self.value, options) : py::object(qo::py::Steal<py::dict>(PyDict_Copy(options.ptr())));
      },
      py::arg("options"),
      "Loads `options` (merged into what was loaded before, nested mappings key by key).");
  auto child = [](py::handle self, py::str name) -> py::object {
    std::string text = qo::py::Str(name);
    // Python and its libraries probe objects for special names. Answering those with an option
    // would make a configuration seem to support protocols it does not have, so names starting
    // with two underscores are refused; `_name` still works.
    if (text.size() >= 2 && text.compare(0, 2, "__") == 0) qo::py::RaiseBuiltin(PyExc_AttributeError, text);
    return di::Child(self, name);
  };
  configuration.def("__getattr__", child, py::arg("name"));
  // Deriving from ConfigP gives options the same attribute access, which is how longer paths are
  // built one step at a time.
  py::class_<OptionP, ConfigP> option(m, "ConfigurationOption", "One path of a Configuration.", qo::py::GcType<OptionP>());
  option.def(py::init([]() -> std::unique_ptr<OptionP> {
    qo::py::RaiseBuiltin(PyExc_TypeError, "a ConfigurationOption is made by attribute access on a Configuration "
                                          "(config.memory.options)");
  }));

  py::class_<DelegateP, Provider> delegate(m, "Delegate", "Provides the provider it wraps (the provider itself).",
                                           qo::py::GcType<DelegateP>());
  delegate.def(py::init([](py::object provides) {
                 // Called just for its check: it raises unless `provides` is a provider.
                 di::Checked(provides);
                 auto state = std::make_unique<DelegateP>();
                 state->target = std::move(provides);
                 return state;
               }),
               py::arg("provides"));
  delegate.def_property_readonly("provides", [](const DelegateP& self) { return self.target; },
                                 "The wrapped provider: what calling the Delegate returns, uncalled.");

  m.def(
      "is_provider", [](py::handle obj) { return di::IsProvider(obj); }, py::arg("instance"),
      "Whether `instance` is a provider.");
  m.attr("__all__") = py::list(py::make_tuple("Provider", "Object", "Singleton", "Factory", "Dependency", "Container",
                                              "Configuration", "ConfigurationOption", "Delegate", "OverridingContext",
                                              "is_provider"));
}

}  // namespace qo::modules
