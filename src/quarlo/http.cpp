// quarlo.http: the error family of the blocking HTTP client.
#include "quarlo/http.hpp"

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::http {
namespace py = pybind11;
namespace {

py::object HeadersOf(const qo::http::Headers& headers) {
  py::object msg = qo::py::Imported(qo::py::ImportName::kHttpClientHTTPMessage)();
  for (const auto& [k, v] : headers) msg.attr("__setitem__")(k, qo::py::DecodeLenient(v));
  return msg;
}

}  // namespace
}  // namespace qo::mod::http

namespace qo::mod::http {

py::object HttpErrorObject(const qo::http::Error& error, const std::optional<std::string>& reason) {
  static PyObject* status_cls = qo::py::Imported(qo::py::ImportName::kHTTPError).ptr();
  static PyObject* timeout_cls = qo::py::Imported(qo::py::ImportName::kHTTPTimeoutError).ptr();
  static PyObject* connection_cls = qo::py::Imported(qo::py::ImportName::kHTTPConnectionError).ptr();
  static PyObject* root_cls = qo::py::Imported(qo::py::ImportName::kHTTPClientError).ptr();
  py::str url = qo::py::DecodeLenient(error.url());
  if (error.kind() == qo::http::ErrorKind::kStatus) {
    py::str body = qo::py::DecodeLenient(error.body());
    py::object fp = qo::py::Imported(qo::py::ImportName::kIoBytesIO)(py::bytes(error.body()));
    py::object msg = reason ? py::object(qo::py::DecodeLenient(*reason)) : py::object(qo::py::DecodeLenient(error.reason()));
    py::object exc = py::reinterpret_borrow<py::object>(status_cls)(url, error.status(), msg, ::qo::mod::http::HeadersOf(error.headers()),
                                                                     reason ? py::object(py::none()) : fp);
    exc.attr("body") = body;
    exc.attr("url") = url;  // also without a readable body (urllib sets it only with one)
    exc.attr("kind") = qo::http::ErrorKindName(error.kind());
    return exc;
  }
  PyObject* cls = root_cls;
  switch (error.kind()) {
    case qo::http::ErrorKind::kTimeout:
      cls = timeout_cls;
      break;
    case qo::http::ErrorKind::kResolve:
    case qo::http::ErrorKind::kConnect:
    case qo::http::ErrorKind::kTls:
    case qo::http::ErrorKind::kReceive:
    case qo::http::ErrorKind::kSend:
      cls = connection_cls;
      break;
    default:
      break;
  }
  py::object exc = py::reinterpret_borrow<py::object>(cls)(qo::py::DecodeLenient(error.what()));
  exc.attr("url") = url;
  exc.attr("kind") = qo::http::ErrorKindName(error.kind());
  return exc;
}

void RaiseHttpError(const qo::http::Error& error, const std::optional<std::string>& reason) {
  qo::py::ThrowException(HttpErrorObject(error, reason));
}

}  // namespace qo::mod::http

namespace qo::modules {

void BindHttp(py::module_& m) {
  m.doc() =
      "Errors of the HTTP client, the one family every HTTP caller of quarlo raises (the provider "
      "adapters, the web fetcher and search client, the tools). HTTPClientError is the root (a "
      "urllib.error.URLError); HTTPError is a status outside 2xx (a urllib.error.HTTPError with "
      "`status_code` and `body`, the server's error body); HTTPConnectionError a failed or lost "
      "connection; HTTPTimeoutError a time-out (also a TimeoutError). Every `url` has its credentials "
      "removed. quarlo.infrastructure.web.fetcher names the root HTTPError and the status error "
      "HTTPStatusError: the same classes.";
  py::object urllib_error = py::module_::import("urllib.error");
  auto make = [&](const char* name, py::tuple bases, const char* doc) {
    return qo::py::MakePlainClass(m, name, std::move(bases), py::dict(), doc);
  };
  py::object root = make("HTTPClientError", py::make_tuple(urllib_error.attr("URLError")),
                         "A failed HTTP exchange. `url` is the address asked for, credentials removed.");
  py::object status_error =
      make("HTTPError", py::make_tuple(root, urllib_error.attr("HTTPError")),
           "The server answered with a status outside 2xx: `code` (also `status` and `status_code`), `reason`, "
           "`headers`, `url` and `body`, the server's error body as text; read() gives the raw body once.");
  qo::py::DefPlainProperty(
      status_error, "status_code", py::cpp_function([](py::handle self) { return self.attr("code"); }, py::name("status_code")),
      "The HTTP status of the answer (the same as `code`).");
  make("HTTPConnectionError", py::make_tuple(root),
       "No connection could be made (refused, unresolved name, TLS) or it was lost while sending or reading.");
  make("HTTPTimeoutError", py::make_tuple(root, py::handle(PyExc_TimeoutError)),
       "Connecting, or a wait for data, took longer than the time-out.");
}

}  // namespace qo::modules
