// quarlo.http: the error family of the blocking HTTP client, as Python exceptions.
//
//   HTTPClientError(urllib.error.URLError)        every failure of an exchange; `url` has secrets removed
//     HTTPError(HTTPClientError, urllib.error.HTTPError)   a status outside 2xx: code/status/status_code,
//                                                  reason, headers, body (the server's error body as
//                                                  text); read() gives the raw body once
//     HTTPConnectionError(HTTPClientError)         no connection, name resolution, TLS, a connection
//                                                  lost while sending or reading
//     HTTPTimeoutError(HTTPClientError, TimeoutError)   connecting or a wait for data took too long
//
// Callers catch the family root, urllib's own classes or TimeoutError, as they would with urllib.
// The web fetcher's HTTPError and HTTPStatusError are these very classes (the root and HTTPError).
//
// Concurrency: needs the GIL.
#pragma once

#include <optional>
#include <string>

#include "bridge/bridge.hpp"
#include "lib/http/http.hpp"

namespace qo::mod::http {
namespace py = pybind11;

// Raises the Python exception for `error`. `reason` replaces the status error's reason phrase when
// given (the provider adapters append the error body to it).
[[noreturn]] void RaiseHttpError(const qo::http::Error& error, const std::optional<std::string>& reason = std::nullopt);

// The Python exception object for `error`, not raised.
py::object HttpErrorObject(const qo::http::Error& error, const std::optional<std::string>& reason = std::nullopt);

}  // namespace qo::mod::http
