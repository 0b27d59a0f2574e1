// What the memory side of the service container (module quarlo.core.container) shares between its
// parts: the logger, options read as a dict, sorted name lists for messages, and the one-vectorcall
// constructor calls every factory makes.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "bridge/bridge.hpp"

namespace qo::mod::core::container_memory {
namespace py = pybind11;

inline constexpr const char* kLogger = "quarlo.core.container";
inline constexpr const char* kDash = " \xe2\x80\x94 ";  // " — "

// The options as a dict to read: the very dict when it is one, a copy of any other mapping, an empty
// dict for None.
py::dict Readable(py::handle options);

// A ValueError with `message`.
[[noreturn]] void RaiseValue(const std::string& message);

// The names of a collection as a new sorted list (by their printed forms when they do not compare).
py::list SortedList(py::handle names);

// The printed list of sorted names: ['a', 'b'].
std::string SortedRepr(py::handle names);

// callable(*positional, **keywords) through one vectorcall (at most 16 arguments in all).
using Keyword = std::pair<const char*, py::handle>;  // REQUIRES: the name is a literal
py::object CallKw(py::handle callable, std::initializer_list<py::handle> positional,
                  std::initializer_list<Keyword> keywords = {});

// The read and write repositories over a backend.
py::object ReadRepo(py::handle backend);
py::object WriteRepo(py::handle backend);

}  // namespace qo::mod::core::container_memory
