// LLM provider errors (module quarlo.errors.provider). ProviderError is constructed as QuarloError
// is; the other three build message, code and details from named values.
//
// Concurrency: needs the GIL.
#pragma once

#include <string>

#include "quarlo/errors/base.hpp"

namespace qo::mod::errors {

py::handle ProviderDecodeErrorClass();

// ProviderDecodeError: a provider error that is also a UnicodeDecodeError (a reply body or a stream
// line that is not UTF-8). `data` is the raw body or line, [start, end) the bad bytes.
py::object MakeProviderDecode(const std::string& data, size_t start, size_t end, const char* reason);

}  // namespace qo::mod::errors
