// LLM provider errors (module quarlo.errors.provider). ProviderError is constructed as QuarloError
// is; the other three build message, code and details from named values.
//
// Concurrency: needs the GIL.
#pragma once

#include <string>

#include "quarlo/errors/base.hpp"

namespace qo::mod::errors {

py::handle ProviderErrorClass();
py::handle ProviderNotFoundErrorClass();
py::handle ProviderTimeoutErrorClass();
py::handle ProviderRateLimitErrorClass();
py::handle ProviderDecodeErrorClass();

// ProviderNotFoundError(provider): code "PROVIDER_NOT_FOUND".
py::object MakeProviderNotFound(py::handle provider);
[[noreturn]] void RaiseProviderNotFound(py::handle provider);
[[noreturn]] void RaiseProviderNotFound(const std::string& provider);
// ProviderTimeoutError(provider, timeout): timeout in seconds, shown as given (2.5, 30.0).
py::object MakeProviderTimeout(py::handle provider, py::handle timeout);
// ProviderRateLimitError(provider, retry_after).
py::object MakeProviderRateLimit(py::handle provider, py::handle retry_after);
// ProviderDecodeError: a provider error that is also a UnicodeDecodeError (a stream that is not
// UTF-8). `data` is the raw line, [start, end) the bad bytes.
py::object MakeProviderDecode(const std::string& data, size_t start, size_t end, const char* reason);

}  // namespace qo::mod::errors
