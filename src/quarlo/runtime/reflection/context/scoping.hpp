// The narrowing of a reflection context shared by the context manager and ContextScope.
//
// Concurrency: event-loop thread, GIL held.
#pragma once

#include "quarlo/runtime/reflection/types/views.hpp"

namespace qo::mod::runtime::reflection::context {
namespace py = pybind11;

// A new context with the execution id and result of `context`, the reflection type `type`, the
// sub-contexts whose field indexes `keep` allows (keep[views::ctx::kGoal] ...), and a copy of the
// metadata with `key` set to `value`. REQUIRES: `type` is a ReflectionType member.
py::object Narrowed(py::handle context, py::handle type, const bool keep[9], const char* key, py::handle value);

}  // namespace qo::mod::runtime::reflection::context
