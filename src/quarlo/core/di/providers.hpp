// The provider kinds of the dependency-injection library (module quarlo.core.di.providers) and the
// C++ entry points the declarative groups (quarlo.core.di.containers) and the service container use.
//
// A provider is a callable that yields a product: Object (one given value), Singleton (built on its
// first call, then kept), Factory (built on every call), Dependency (a slot that an enclosing group
// binds), Container (a nested group with its slots bound), Configuration (a nested mapping whose
// dotted paths yield None where nothing is set) and Delegate (the `provider` reference: injects the
// provider itself). Any provider can be overridden by another; the latest override wins until it is
// reset. Arguments of Singleton and Factory that are providers are called when the product is built.
//
// Groups are instantiated by copying their declared providers through one memo, so references
// between providers of a group (and into nested groups) land on the copies.
//
// Concurrency: event loop thread (or any one thread at a time), GIL held; no locks. A product is
// built synchronously on the thread that first asks for it.
#pragma once

#include <string>

#include "bridge/bridge.hpp"
#include "lib/base/stepped_map.hpp"

namespace qo::mod::core::di {
namespace py = pybind11;

// Originals to copies during one group instantiation (keys stay alive while it runs).
using Memo = qo::SteppedMap<PyObject*, py::object>;

// What the groups module supplies: recognising a group instance and copying one through a memo.
struct GroupHooks {
  bool (*is_group)(py::handle obj) = nullptr;
  py::object (*copy_group)(py::handle group, Memo& memo) = nullptr;
};
void SetGroupHooks(GroupHooks hooks);

// What the service container supplies: building a product from `provides` and the inputs a
// Singleton or Factory gathered (a tuple and a dict) without calling `provides` through Python.
// Returns the product, or a null object (nothing raised) when `provides` is not one it builds, so
// that `provides` is called as usual.
using DirectCall = py::object (*)(py::handle provides, PyObject* args, PyObject* kwargs);
void SetDirectCall(DirectCall call);

bool IsProvider(py::handle obj);
bool IsDependency(py::handle obj);
// A Dependency neither overridden nor given a default.
bool IsUnboundDependency(py::handle obj);
void SetDependencyName(py::handle dependency, const std::string& name);
// The group instance a Container provider holds (null handle when `obj` is no Container provider).
py::handle NestedGroup(py::handle obj);

// The product of `provider` called with no arguments.
py::object Provide(py::handle provider);
// Overrides `provider` with `overriding` (a value that is no provider becomes an Object provider);
// returns the OverridingContext.
py::object Override(py::handle provider, py::handle overriding);
void ResetLastOverriding(py::handle provider);

// A copy of `obj` for a new group instance: providers are copied (once per memo), groups through
// the hooks, any other value is returned as it is.
py::object Copy(py::handle obj, Memo& memo);

py::object MakeObject(py::handle value);
py::object MakeSingleton(py::handle provides, py::handle kwargs /* dict or None */);
py::object MakeConfiguration();
// Adds a keyword input to a Singleton or Factory after its declaration.
void AddKwarg(py::handle provider, py::handle name, py::handle value);

}  // namespace qo::mod::core::di
