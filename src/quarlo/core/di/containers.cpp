// quarlo.core.di.containers: declarative provider groups, their batch overrides and wiring.
//
// A group is a class deriving from DeclarativeContainer whose attributes are providers. The class
// records them at its creation (`providers`, in declaration order, inherited ones first); each
// instance holds copies of them, made through one memo so that references between providers of the
// group, and into its nested groups, land on the instance's own copies.
//
// Concurrency: event loop thread (or any one thread at a time), GIL held; no locks.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quarlo/core/di/providers.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::core::di::groups {
namespace py = pybind11;
namespace {

// State behind one group instance. Populate fills it and CopyGroup reads `members` to make a
// further copy. `members` keeps the declaration order that copying relies on, while `providers`
// serves lookups by name, so a change to one has to be made to the other.
struct Group {
  std::vector<std::pair<py::object, py::object>> members;  // name, provider: this instance's copies
  py::object providers;                                     // the same as a dict (also the `providers` attribute)
  // Set for a group built directly. A group made by CopyGroup leaves it null, because its
  // providers are recorded in the origins of the outer group whose memo it shared.
  py::object origins;                                       // dict: declared provider -> this instance's copy
  std::vector<py::object> overriding_groups;
  // Runs parallel to `overriding_groups`: each override() call pushes one entry on both, and
  // reset_last_overriding pops one from both.
  std::vector<std::vector<py::object>> overridden;          // providers overridden, per override() call

  // Reports the references to Python's cycle collector. Py_VISIT expands to code that uses the
  // names `visit` and `arg`, skips null pointers and returns from the function on a nonzero
  // result, so both parameter names must stay as they are. A new field that holds a Python object
  // needs a line here and in Clear.
  int Traverse(visitproc visit, void* arg) const {
    for (const auto& kv : members) {
      Py_VISIT(kv.first.ptr());
      Py_VISIT(kv.second.ptr());
    }
    Py_VISIT(providers.ptr());
    Py_VISIT(origins.ptr());
    for (const auto& g : overriding_groups) Py_VISIT(g.ptr());
    for (const auto& list : overridden) {
      for (const auto& p : list) Py_VISIT(p.ptr());
    }
    return 0;
  }
  // Empties the fields into locals first and lets the references drop at the end of the scope.
  // Dropping one can run Python code that reaches this group again, and by then the fields are
  // already empty.
  void Clear() {
    std::vector<std::pair<py::object, py::object>> a;
    a.swap(members);
    py::object b = std::move(providers), c = std::move(origins);
    std::vector<py::object> d;
    d.swap(overriding_groups);
    std::vector<std::vector<py::object>> e;
    e.swap(overridden);
  }
};

// Remembers what one override_providers call did. Holding strong references keeps the providers
// alive until the overrides are taken off, even if the group's attributes are changed meanwhile.
struct BatchContext {
  py::object container;
  std::vector<py::object> providers;
  int Traverse(visitproc visit, void* arg) const {
    Py_VISIT(container.ptr());
    for (const auto& p : providers) Py_VISIT(p.ptr());
    return 0;
  }
  // Same pattern as the group's Clear: detach everything, then let the references go.
  void Clear() {
    py::object a = std::move(container);
    std::vector<py::object> b;
    b.swap(providers);
  }
};

// A Provide[...] marker: a dotted path or a provider of the wired group.
struct Marker {
  // A string is resolved as a path when the function is called; a provider is looked up in the
  // wired group's `origins`.
  py::object target;
};

// A function made by `inject`: fills parameters whose default is a marker from the wired group.
struct Injected {
  py::object function;
  std::vector<std::pair<py::object, Py_ssize_t>> markers;  // parameter name, position (-1: keyword only)
  // The marker objects, index for index with `markers`; CallInjected reads both with one index, so
  // they must grow together.
  std::vector<py::object> marker_values;
  py::object group;  // null while not wired

  int Traverse(visitproc visit, void* arg) const {
    Py_VISIT(function.ptr());
    for (const auto& m : markers) Py_VISIT(m.first.ptr());
    for (const auto& v : marker_values) Py_VISIT(v.ptr());
    Py_VISIT(group.ptr());
    return 0;
  }
  // Leaves `function` and `group` null. A null `group` is also the unwired state, which
  // CallInjected tests before it touches the markers.
  void Clear() {
    py::object a = std::move(function), b = std::move(group);
    std::vector<std::pair<py::object, Py_ssize_t>> c;
    c.swap(markers);
    std::vector<py::object> d;
    d.swap(marker_values);
  }
};


// The members of a group instance being copied, handed to the __init__ that the copy runs.
struct PendingCopy {
  // Both pointers refer to locals of CopyGroup and its callers, so they are valid only while the
  // constructor call in CopyGroup is running.
  const std::vector<std::pair<py::object, py::object>>* members;
  Memo* memo;
};
// Carries the copy request across the Python constructor call, which has no parameter for C++
// data. It is null except between CopyGroup setting it and Populate taking it.
PendingCopy* g_pending = nullptr;

bool IsGroup(py::handle obj) { return qo::py::IsInstance<Group>(obj); }

Group& GroupOf(py::handle obj) { return qo::py::Self<Group>(obj); }

// Copies a group by constructing a new object of the same class, with the members passed through
// `g_pending`. The class is called without arguments, so a subclass's own __init__ runs too and
// must accept that. The copy starts from the instance's current members, and so carries the
// overrides laid on them, rather than from the class's declarations.
py::object CopyGroup(py::handle group, Memo& memo) {
  Group& g = GroupOf(group);
  // Taken by value because the constructor below runs Python code that could change the source
  // group's list while it is being read.
  std::vector<std::pair<py::object, py::object>> members = g.members;
  PendingCopy pending{&members, &memo};
  g_pending = &pending;
  py::object made;
  try {
    made = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(group.ptr())))();
  } catch (...) {
    // A constructor that fails before reaching Populate would leave a pointer to this dead frame,
    // and the next group built would read it.
    g_pending = nullptr;
    throw;
  }
  g_pending = nullptr;
  // Later references to the same group within this copy then find this object instead of building
  // another.
  memo[group.ptr()] = made;
  return made;
}

// Fills a new group from one of two sources: the members handed over by CopyGroup, or the
// `providers` dict of its class. Either way each provider is copied, set as an instance attribute
// that hides the class's declared one, and recorded in `members` and `providers`.
void Populate(py::handle self, Group& g, py::kwargs kwargs) {
  PendingCopy* pending = g_pending;
  // Taken and cleared before anything is copied. Copying a nested group sets it afresh, and a
  // group constructed in the ordinary way meanwhile must not mistake this request for its own.
  g_pending = nullptr;
  std::vector<std::pair<py::object, py::object>> declared;
  if (pending != nullptr) {
    declared = *pending->members;
  } else {
    // Read from the type, not from the instance, as the instance's own `providers` attribute is
    // set only further down.
    py::object table = qo::py::Attr(py::handle(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()))), "providers");
    if (!PyDict_Check(table.ptr())) {
      qo::py::RaiseBuiltin(PyExc_TypeError, "a group class's `providers` must be a dict, got " + qo::py::Repr(table));
    }
    // The pairs are gathered before any copying starts, since copying can run Python constructors
    // that might alter the dict under iteration.
    for (auto item : py::reinterpret_borrow<py::dict>(table)) {
      declared.emplace_back(py::reinterpret_borrow<py::object>(item.first), py::reinterpret_borrow<py::object>(item.second));
    }
  }
  Memo local;
  // A nested copy keeps using the outer memo. If the outer group binds its `config` to a nested
  // slot, copying that slot finds the `config` copy already made, or makes the one the outer loop
  // will find later, so both groups share a single object.
  Memo& memo = pending != nullptr ? *pending->memo : local;
  py::dict providers;
  for (const auto& [name, declared_provider] : declared) {
    // Order of declaration does not matter here. If `b` takes `a` as input and comes first,
    // copying `b` copies `a` as well, and the turn of `a` returns that same copy from the memo.
    py::object copy = Copy(declared_provider, memo);
    py::setattr(self, name, copy);
    providers[name] = copy;
    g.members.emplace_back(name, copy);
  }
  g.providers = providers;
  py::setattr(self, "providers", providers);
  // Only the outermost group records origins. By now the shared memo also holds the providers of
  // its nested groups, so a marker naming a nested member can be found from the outer group.
  if (pending == nullptr) {
    py::dict origins;
    for (const auto& [original, copy] : memo) {
      // The memo also maps group instances to their copies; those are no marker targets and are
      // left out.
      if (IsProvider(original)) origins[py::handle(original)] = copy;
    }
    g.origins = origins;
  }
  // Runs after the members are set, so the attribute lookup finds this instance's copies and the
  // class's declared providers stay untouched. An unknown name fails in that lookup.
  for (auto item : kwargs) Override(qo::py::Attr(self, py::handle(item.first)), item.second);
}

// Records the providers of a new group class: inherited ones first, then its own in order.
void InitSubclass(py::handle cls) {
  py::dict merged;
  py::tuple mro = qo::py::Attr(cls, "__mro__");
  // Walks from the most distant base to the nearest, leaving out index 0, the class itself. For an
  // order of (C, B, A, ...) A is merged before B, so B's provider wins for a name both declare.
  // Updating an existing dict key keeps its place, so a redeclared member stays where the base put
  // it.
  for (Py_ssize_t i = PyTuple_GET_SIZE(mro.ptr()) - 1; i >= 1; --i) {
    py::handle base = PyTuple_GET_ITEM(mro.ptr(), i);
    // Passes over bases outside the group hierarchy, such as `object` or a plain mixin.
    if (!PyType_Check(base.ptr()) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(base.ptr()), qo::py::BoundType<Group>())) continue;
    py::object own = qo::py::AttrOr(base, "cls_providers", py::none());
    if (PyDict_Check(own.ptr()) && PyDict_Update(merged.ptr(), own.ptr()) != 0) throw py::error_already_set();
  }
  py::dict own;
  std::string cls_name = qo::py::Str(qo::py::Attr(cls, "__name__"));
  py::object body = qo::py::Attr(cls, "__dict__");
  // A class's __dict__ is a mapping proxy; converting it makes a real dict in the order of the
  // class body.
  for (auto item : qo::py::DictPairs(py::dict(body))) {
    if (!IsProvider(item.second)) continue;
    own[item.first] = item.second;
    merged[item.first] = item.second;
    // Gives the slot the name shown by the error for a missing binding: slot `settings` in class
    // `Api` becomes "Api.settings". A slot with a default or an override does not raise that error
    // and is left unnamed.
    if (IsUnboundDependency(item.second)) SetDependencyName(item.second, cls_name + "." + qo::py::Str(item.first));
  }
  py::dict dependencies;
  for (auto item : merged) {
    if (IsDependency(item.second)) dependencies[item.first] = item.second;
  }
  py::setattr(cls, "cls_providers", own);
  py::setattr(cls, "providers", merged);
  py::setattr(cls, "dependencies", dependencies);
}

// Appends the dotted path of each unbound slot, going depth first through nested groups. With a
// member `api` holding a group whose slot `settings` is unbound, `prefix` becomes "api." and the
// result is "api.settings".
void CollectUndefined(py::handle group, const std::string& prefix, std::vector<std::string>& out) {
  for (const auto& [name, provider] : GroupOf(group).members) {
    std::string path = prefix + qo::py::Str(name);
    if (IsUnboundDependency(provider)) {
      out.push_back(path);
    } else if (py::handle nested = NestedGroup(provider); nested && IsGroup(nested)) {
      CollectUndefined(nested, path + ".", out);
    }
  }
}

// Finds what a marker stands for in the wired group and returns its product. If a path ends at
// something that is no provider, that value itself is returned.
py::object ResolveMarker(py::handle group, py::handle target) {
  py::object provider;
  if (PyUnicode_Check(target.ptr())) {
    provider = py::reinterpret_borrow<py::object>(group);
    std::string path = qo::py::Str(target);
    size_t start = 0;
    // For "memory.runtime" the first dot is at 6, so "memory" is looked up on the group and
    // `start` becomes 7; then no dot is left, "runtime" is looked up on the result and the loop
    // ends. When "memory" is a Container, its attribute lookup forwards to the nested group.
    while (start <= path.size()) {
      size_t dot = path.find('.', start);
      std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      provider = qo::py::Attr(provider, py::str(part));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
  } else {
    Group& g = GroupOf(group);
    // The marker holds the provider declared on the class, while the wired group works with
    // copies, so the target is translated through `origins`. A target with no entry there is used
    // as it is.
    PyObject* copy = g.origins ? PyDict_GetItemWithError(g.origins.ptr(), target.ptr()) : nullptr;
    // PyDict_GetItemWithError returns null both for a missing key and for a failed lookup; the
    // error indicator tells them apart.
    if (copy == nullptr && PyErr_Occurred()) throw py::error_already_set();
    provider = py::reinterpret_borrow<py::object>(copy != nullptr ? copy : target.ptr());
  }
  return IsProvider(provider) ? Provide(provider) : provider;
}

// Resolves the markers at each call, so an override laid after wiring takes effect on the next
// call. While no group is wired, the function runs with its marker defaults unfilled.
py::object CallInjected(Injected& f, py::args args, py::kwargs kwargs) {
  if (f.group) {
    for (size_t i = 0; i < f.markers.size(); ++i) {
      const auto& [name, position] = f.markers[i];
      // The caller already gave this one by position. For `def f(a, b=Provide["x"])`, `b` has
      // position 1: f(1) passes one argument, 1 < 1 is false and `b` is filled; f(1, 2) passes two
      // and `b` is left alone.
      if (position >= 0 && position < PyTuple_GET_SIZE(args.ptr())) continue;
      if (PyDict_Contains(kwargs.ptr(), name.ptr()) == 1) continue;
      kwargs[name] = ResolveMarker(f.group, qo::py::Attr(f.marker_values[i], "target"));
    }
  }
  return qo::py::Steal(PyObject_Call(f.function.ptr(), args.ptr(), kwargs.ptr()));
}

// Every injected function of `module`: its own functions and the methods of the classes it defines.
void InjectedIn(py::handle module, std::vector<py::object>& out) {
  py::object name = qo::py::AttrOr(module, "__name__", py::none());
  // Iterates over a copy, because the attribute lookups in `visit` can run code that changes the
  // module's namespace.
  py::dict body = qo::py::DictCopy(qo::py::Attr(module, "__dict__"));
  auto visit = [&out](py::handle value) {
    py::handle target = value;
    if (!qo::py::IsInstance<Injected>(target)) {
      py::object inner = qo::py::AttrOr(value, "__func__", py::none());  // staticmethod, classmethod
      if (!qo::py::IsInstance<Injected>(inner)) return;
      out.push_back(inner);
      return;
    }
    out.push_back(py::reinterpret_borrow<py::object>(target));
  };
  for (auto item : body) {
    visit(item.second);
    // Class bodies are searched only when the class names this module as its own, so a class
    // merely imported here is not walked. Its body is read from __dict__, which yields the stored
    // objects without binding them as methods. Classes nested in a class are not entered.
    if (PyType_Check(item.second.ptr()) && qo::py::Equal(qo::py::AttrOr(item.second, "__module__", py::none()), name)) {
      py::object members = qo::py::Attr(item.second, "__dict__");
      for (const auto& [key, member] : qo::py::DictPairs(py::dict(members))) visit(member);
    }
  }
}

// Turns both arguments into a list of module objects, importing those given by name. An entry of
// `packages` adds itself and then what pkgutil finds below it, and importing those modules runs
// their top-level code.
py::list ModulesOf(py::handle modules, py::handle packages) {
  py::list out;
  py::handle import_module = qo::py::Imported(qo::py::ImportName::kImportlibImportModule);
  auto as_module = [&](py::handle m) -> py::object {
    return PyUnicode_Check(m.ptr()) ? import_module(m) : py::reinterpret_borrow<py::object>(m);
  };
  if (!modules.is_none()) {
    for (auto m : modules) out.append(as_module(m));
  }
  if (!packages.is_none()) {
    py::handle walk = qo::py::Imported(qo::py::ImportName::kPkgutilWalkPackages);
    for (auto p : packages) {
      py::object package = as_module(p);
      out.append(package);
      py::object path = qo::py::AttrOr(package, "__path__", py::none());
      // A plain module has no __path__ and contributes just itself.
      if (path.is_none()) continue;
      // walk_packages puts this before each name it yields: for a package `app` the prefix "app."
      // gives "app.api", which can be imported directly.
      std::string prefix = qo::py::Str(qo::py::Attr(package, "__name__")) + ".";
      for (auto info : walk(path, prefix)) out.append(import_module(qo::py::Attr(info, "name")));
    }
  }
  return out;
}

// The injected functions each group wired, so unwire() releases exactly those.
py::dict& WiredByGroup() {
  return *qo::py::Once([] { return std::make_unique<py::dict>(); });
}

}  // namespace
}  // namespace qo::mod::core::di::groups

namespace qo::modules {

void BindCoreDiContainers(py::module_& m) {
  namespace di_groups = ::qo::mod::core::di::groups;
  namespace di = ::qo::mod::core::di;
  m.doc() = "Declarative provider groups of the dependency-injection library, their batch overrides and wiring.";
  // The provider types must be registered first: the code below tests objects against them and
  // copies them.
  qo::py::ImportModule("quarlo.core.di.providers");

  py::class_<di_groups::BatchContext> batch(
      m, "ProvidersOverridingContext",
      "What override_providers returns: the group and the providers it overrode, in order. Used as a\n"
      "context manager, it removes those overrides on exit.",
      qo::py::GcType<di_groups::BatchContext>());
  batch.def(py::init([](py::object container, py::iterable overridden) {
              auto state = std::make_unique<di_groups::BatchContext>();
              state->container = std::move(container);
              for (auto p : overridden) state->providers.push_back(py::reinterpret_borrow<py::object>(p));
              return state;
            }),
            py::arg("container"), py::arg("overridden_providers"));
  batch.def_property_readonly("container", [](const di_groups::BatchContext& self) { return self.container; },
                              "The group whose providers were overridden; what `with` binds.");
  batch.def_property_readonly(
      "overridden_providers",
      [](const di_groups::BatchContext& self) {
        py::tuple out(self.providers.size());
        for (size_t i = 0; i < self.providers.size(); ++i) out[i] = self.providers[i];
        return out;
      },
      "The providers overridden, in argument order.");
  batch.def("__enter__", [](const di_groups::BatchContext& self) { return self.container; });
  // Undoes the overrides from last to first. These were laid when override_providers ran, not on
  // entering `with`, so a context that is never exited leaves them in place. Returning false lets
  // an exception from the block go on.
  batch.def(
      "__exit__",
      [](di_groups::BatchContext& self, py::args) {
        for (auto it = self.providers.rbegin(); it != self.providers.rend(); ++it) di::ResetLastOverriding(*it);
        return false;
      },
      "Removes the latest override of each provider.");

  py::class_<di_groups::Group> cls(
      m, "DeclarativeContainer",
      "Base of declarative provider groups: a subclass's provider attributes are its members. Each instance\n"
      "holds its own copies of them (nested groups included), built on first call.",
      py::dynamic_attr(), qo::py::GcType<di_groups::Group>());
  // Gives the provider code a way to recognise and copy groups without knowing their type. Without
  // these hooks, copying a Container would keep pointing at the original nested group.
  di::SetGroupHooks({&di_groups::IsGroup, &di_groups::CopyGroup});
  cls.def(
      "__init__",
      [](py::detail::value_and_holder& v_h, py::kwargs kwargs) {
        // The state is stored in the object before Populate runs, since that sets Python
        // attributes on `self` and may trigger code or a collection that looks at the instance.
        // Using the value_and_holder form gives access to `self`, which an ordinary factory
        // constructor would not have.
        v_h.value_ptr() = new di_groups::Group();
        py::handle self(reinterpret_cast<PyObject*>(v_h.inst));
        di_groups::Populate(self, *static_cast<di_groups::Group*>(v_h.value_ptr()), std::move(kwargs));
      },
      py::detail::is_new_style_constructor(),
      "A new instance with its own copies of the declared providers; keyword arguments override members\n"
      "by name.");
  // Python runs __init_subclass__ for subclasses but not for the class that defines it, so the
  // base gets its empty dicts by hand. They let InitSubclass merge from the base and let the base
  // itself be instantiated.
  py::setattr(cls, "cls_providers", py::dict());
  py::setattr(cls, "providers", py::dict());
  py::setattr(cls, "dependencies", py::dict());
  py::cpp_function init_subclass([](py::handle subclass, py::kwargs) { di_groups::InitSubclass(subclass); });
  // Python turns __init_subclass__ into a class method by itself only when it stands in a class
  // body; one set afterwards has to be wrapped explicitly.
  py::setattr(cls, "__init_subclass__", qo::py::Steal(PyClassMethod_New(init_subclass.ptr())));
  cls.def(
      "override",
      [](py::handle self, py::object overriding) {
        if (overriding.is(self)) qo::py::RaiseBuiltin(PyExc_ValueError, "a group cannot override itself");
        py::object table = qo::py::AttrOr(overriding, "providers", py::none());
        if (!PyDict_Check(table.ptr())) {
          qo::py::RaiseBuiltin(PyExc_TypeError,
                               "override expects a provider group (a DeclarativeContainer class or instance), got " +
                                   qo::py::Repr(overriding));
        }
        di_groups::Group& group = di_groups::GroupOf(self);
        std::vector<py::object> done;
        for (auto item : qo::py::DictPairs(table)) {
          PyObject* own = PyDict_GetItemWithError(group.providers.ptr(), item.first.ptr());
          if (own == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            continue;  // names this group lacks are dropped
          }
          // The other group's provider is laid on as it is, not copied. A Singleton there
          // therefore yields one product, shared with that group and with other groups it
          // overrides.
          di::Override(own, item.second);
          done.push_back(py::reinterpret_borrow<py::object>(own));
        }
        // Recorded even when no name matched, so that each override() has its own entry to undo.
        group.overridden.push_back(std::move(done));
        group.overriding_groups.push_back(overriding);
      },
      py::arg("overriding"),
      "Overrides each member whose name the overriding group also declares with that group's provider;\n"
      "other names are dropped without error.");
  cls.def_property_readonly(
      "overridden",
      [](const di_groups::Group& self) {
        py::tuple out(self.overriding_groups.size());
        for (size_t i = 0; i < self.overriding_groups.size(); ++i) out[i] = self.overriding_groups[i];
        return out;
      },
      "The groups laid over this one, oldest first.");
  cls.def(
      "reset_last_overriding",
      [](di_groups::Group& self) {
        if (self.overridden.empty()) qo::py::RaiseBuiltin(PyExc_RuntimeError, "the group is not overridden");
        // Each member drops whatever override is its latest, so overrides have to be undone in the
        // reverse of the order in which they were laid.
        for (const auto& p : self.overridden.back()) di::ResetLastOverriding(p);
        self.overridden.pop_back();
        self.overriding_groups.pop_back();
      },
      "Undoes the latest `override`.");
  cls.def(
      "override_providers",
      [](py::handle self, py::kwargs overriding) {
        auto context = std::make_unique<di_groups::BatchContext>();
        context->container = py::reinterpret_borrow<py::object>(self);
        for (auto item : overriding) {
          py::object provider = qo::py::Attr(self, py::handle(item.first));
          di::Override(provider, item.second);
          context->providers.push_back(provider);
        }
        return context;
      },
      "Overrides each named member with the given provider (or value), in argument order; returns a\n"
      "ProvidersOverridingContext over this group and the providers overridden.");
  cls.def(
      "check_dependencies",
      [](py::handle self) {
        std::vector<std::string> missing;
        di_groups::CollectUndefined(self, "", missing);
        if (missing.empty()) return;
        std::string names;
        for (const auto& n : missing) names += (names.empty() ? "" : ", ") + n;
        qo::py::RaiseBuiltin(PyExc_RuntimeError, "Container has undefined dependencies: " + names);
      },
      "Raises RuntimeError naming every Dependency slot, here or in a nested group, that nothing binds.");
  cls.def(
      "wire",
      [](py::handle self, py::object modules, py::object packages) {
        std::vector<py::object> found;
        for (auto module : di_groups::ModulesOf(modules, packages)) di_groups::InjectedIn(module, found);
        py::list wired;
        for (auto& f : found) {
          // A function holds one group at a time, so wiring it again replaces the previous group.
          qo::py::Self<di_groups::Injected>(f).group = py::reinterpret_borrow<py::object>(self);
          wired.append(f);
        }
        py::dict& registry = di_groups::WiredByGroup();
        py::int_ key(reinterpret_cast<uintptr_t>(self.ptr()));
        // Adds to what this group wired before, so that a later unwire() covers several wire()
        // calls.
        py::object before = registry.contains(key) ? py::object(registry[key]) : py::object(py::list());
        registry[key] = before + wired;
      },
      py::arg("modules") = py::none(), py::arg("packages") = py::none(),
      "Wires the functions made by `inject` in `modules` and in every module of `packages` (objects or\n"
      "dotted names) to this group: a parameter whose default is Provide[...] then receives that member's\n"
      "product when the caller leaves it out.");
  cls.def(
      "unwire",
      [](py::handle self) {
        py::dict& registry = di_groups::WiredByGroup();
        py::int_ key(reinterpret_cast<uintptr_t>(self.ptr()));
        if (!registry.contains(key)) return;
        for (auto f : py::list(registry[key])) {
          auto& injected = qo::py::Self<di_groups::Injected>(f);
          // A function wired since then to another group keeps that one. A function listed twice
          // is released at its first turn, and at the second its `group` is null and does not
          // match. Moving into a temporary makes the field null before the reference is dropped.
          if (injected.group.is(self)) py::object(std::move(injected.group));
        }
        PyDict_DelItem(registry.ptr(), key.ptr());
      },
      "Releases the functions this group wired: their markers stay unfilled again.");

  py::class_<di_groups::Marker> marker(m, "Provide", "A parameter default naming the member to inject: Provide[\"memory.runtime\"]\n"
                                             "or Provide[Group.member].",
                               qo::py::GcMembers<di_groups::Marker, &di_groups::Marker::target>());
  marker.def(py::init([](py::object target) { return std::make_unique<di_groups::Marker>(di_groups::Marker{std::move(target)}); }),
             py::arg("target"));
  marker.def_property_readonly("target", [](const di_groups::Marker& self) { return self.target; },
                               "What to inject: a dotted member path of the wired group (\"memory.runtime\") or a provider.");
  // Makes the subscript form `Provide["a.b"]` build the same object as the call `Provide("a.b")`.
  py::cpp_function class_getitem([](py::handle cls_obj, py::object target) { return cls_obj(target); });
  py::setattr(marker, "__class_getitem__", qo::py::Steal(PyClassMethod_New(class_getitem.ptr())));
  marker.def("__repr__", [](const di_groups::Marker& self) { return "Provide[" + qo::py::Repr(self.target) + "]"; });

  // The dynamic attributes are what allows update_wrapper to set the wrapped function's name,
  // docstring and other attributes on the object.
  py::class_<di_groups::Injected> injected(m, "_Injected", "A function whose Provide[...] defaults the wired group fills.",
                                   py::dynamic_attr(), qo::py::GcType<di_groups::Injected>());
  injected.def("__call__", [](di_groups::Injected& self, py::args args, py::kwargs kwargs) {
    return di_groups::CallInjected(self, std::move(args), std::move(kwargs));
  });
  // Lets an injected function in a class body behave as a method. Accessed through an instance it
  // becomes a bound method that passes the instance as first argument, which matches the positions
  // counted from the signature with `self` at 0. Accessed through the class it is returned
  // unbound.
  injected.def("__get__", [](py::object self, py::object instance, py::object) -> py::object {
    if (instance.is_none()) return self;
    return qo::py::Steal(PyMethod_New(self.ptr(), instance.ptr()));
  });
  m.def(
      "inject",
      [](py::object function) {
        if (!PyCallable_Check(function.ptr())) {
          qo::py::RaiseBuiltin(PyExc_TypeError, "inject expects a function, got " + qo::py::Repr(function));
        }
        auto state = std::make_unique<di_groups::Injected>();
        state->function = function;
        py::module_ inspect = py::module_::import("inspect");
        py::object parameters = inspect.attr("signature")(function).attr("parameters").attr("values")();
        Py_ssize_t position = 0;
        for (auto parameter : parameters) {
          std::string kind = qo::py::Str(qo::py::Attr(qo::py::Attr(parameter, "kind"), "name"));
          // Only these kinds take up a position. In `def f(a, *rest, b=Provide["x"])`, `a` is 0
          // and `b` is keyword only, so it is stored with -1 and can be supplied only by name.
          bool positional = kind == "POSITIONAL_ONLY" || kind == "POSITIONAL_OR_KEYWORD";
          py::object default_value = qo::py::Attr(parameter, "default");
          if (qo::py::IsInstance<di_groups::Marker>(default_value)) {
            state->markers.emplace_back(qo::py::Attr(parameter, "name"), positional ? position : -1);
            state->marker_values.push_back(default_value);
          }
          if (positional) ++position;
        }
        py::object made = py::cast(std::move(state));
        qo::py::Imported(qo::py::ImportName::kFunctoolsUpdateWrapper)(made, function);
        // The wrapper is an object, not a coroutine function, so code asking inspect would take an
        // async function for a plain one. The attribute check covers Python versions without
        // markcoroutinefunction.
        if (py::bool_(inspect.attr("iscoroutinefunction")(function)) && qo::py::HasAttr(inspect, "markcoroutinefunction")) {
          inspect.attr("markcoroutinefunction")(made);
        }
        return made;
      },
      py::arg("function"),
      "Decorator: the function's parameters whose default is Provide[...] receive the product of that\n"
      "member of the group wired to the function's module (unless the caller passes them).");
  m.attr("__all__") = py::list(py::make_tuple("DeclarativeContainer", "ProvidersOverridingContext", "Provide", "inject"));
}

}  // namespace qo::modules
