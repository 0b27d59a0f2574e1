// Cached imports of Python modules and attributes the bridge and the modules use.
//
// Concurrency: needs the GIL. Each cached object is created on first use and leaked on purpose:
// a static py::object would be released after the interpreter is gone.
#pragma once

#include <pybind11/pybind11.h>

#include "bridge/once.hpp"

#include <string>
#include <string_view>

namespace qo::py {
namespace py = pybind11;

// `module.attr` (attr may be dotted: "abc.Coroutine"), imported once and kept for the process.
// Callers on hot paths keep the returned handle in a function-local static.
py::handle ImportAttr(const char* module, const char* attr);

// obj.<path>, one getattr per dotted part ("Parameter.KEYWORD_ONLY"); nothing is kept, so callers
// that cache (ImportAttr) and callers that must not (ImportOptional) share the one walk.
py::object AttrPath(py::handle obj, std::string_view path);

// The module object `module`, imported once and kept.
py::handle ImportModule(const char* module);

// The module `name` (dotted) as `import name` gives it. Bind functions and the helpers they call
// import the package's modules through here (or ImportModule, which does): while this thread is
// loading the package's modules, the one asked for is loaded here and now, and never waits on the
// interpreter's lock of a module that another thread, itself waiting for this load to end, holds.
// Any other module, or a call outside a load, is the interpreter's import. The loader behind it and
// StillLoading is the module tree's (modules.cpp).
py::module_ LoadModule(const char* name);
py::module_ LoadModule(py::handle name);  // a str

// Whether `module` is one of the package's modules whose bind function is still running (on this
// thread: another thread's import of it waits until it is whole).
bool StillLoading(py::handle module);

// The standard-library logger `name` (logging.getLogger(name); "" is the root logger), looked up
// once per name and kept. Every module's host logger comes from here; the first of the package's
// ("quarlo" or below) gives the package logger its NullHandler, as a library's logging does.
py::handle HostLogger(const std::string& name);
py::handle HostLogger(py::handle name);  // a str

// The version of the installed distribution `distribution` (importlib.metadata), "0.0.0+unknown"
// when the lookup raises an Exception (not installed, unreadable metadata); other exceptions (an
// interrupt) propagate. Looked up anew on every call.
std::string InstalledVersion(const char* distribution);

// Shorthands for the objects the bridge needs most.
py::handle CancelledError();  // asyncio.CancelledError
py::handle TimeoutError();    // TimeoutError (asyncio's since 3.11)

}  // namespace qo::py
