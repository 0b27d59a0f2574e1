// The body the transformer contract gives should_apply, shared with the built-in transformer
// (a C++ class that registers as a virtual subclass and so does not inherit it).
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "quarlo/runtime/prompt/text_forms.hpp"

namespace qo::mod::runtime::prompt::transformers {
namespace py = pybind11;
namespace text_forms = qo::mod::runtime::prompt::text_forms;

// PromptTransformer.should_apply(self, context).
bool ShouldApply(py::handle self, py::handle context);

}  // namespace qo::mod::runtime::prompt::transformers
