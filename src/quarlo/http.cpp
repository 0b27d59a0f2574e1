// quarlo.http: the error family of the blocking HTTP client.
#include "quarlo/http.hpp"

#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/reexport.hpp"
#include "bridge/names.hpp"

namespace qo::mod::http {
namespace py = pybind11;
namespace {

// Assigning an item on an HTTPMessage appends a field and does not replace one of the same name,
// so two Set-Cookie headers both survive, in the order received.
py::object HeadersOf(const qo::http::Headers& headers) {
  py::object msg = qo::py::Imported(qo::py::ImportName::kHttpClientHTTPMessage)();
  for (const auto& [k, v] : headers) msg.attr("__setitem__")(k, qo::py::DecodeLenient(v));
  return msg;
}

// The family's classes, each made on its first lookup. Importing urllib.error runs Python code, so
// another thread may have made the class meanwhile: the one the module holds then is returned.
// Making a class runs none.
py::object Made(py::module_& m, const char* name) {
  PyObject* made = PyDict_GetItemString(PyModule_GetDict(m.ptr()), name);  // borrowed
  // A missing name gives a null pointer with no Python error set. Borrowing null yields an empty
  // object, which tests false in the callers' `if`; a found class gains a reference of its own.
  return py::reinterpret_borrow<py::object>(made);
}

py::object MakeRootError(py::module_& m) {
  py::object urllib_error = py::module_::import("urllib.error");
  // Tested after the import: a test before it could miss a class made while the import ran. A
  // second class of the same name would then not be caught by handlers holding the first.
  if (py::object made = Made(m, "HTTPClientError")) return made;
  return qo::py::MakePlainClass(m, "HTTPClientError", py::make_tuple(urllib_error.attr("URLError")), py::dict(),
                                "A failed HTTP exchange. `url` is the address asked for, credentials removed.");
}

py::object MakeStatusError(py::module_& m) {
  // Looking the root up through the module makes it if need be, so HTTPError may be the first name
  // asked for. This lookup and the import can both run Python code, so both precede the test for
  // an existing class.
  py::object root = m.attr("HTTPClientError");
  py::object urllib_error = py::module_::import("urllib.error");
  if (py::object made = Made(m, "HTTPError")) return made;
  // The root brings no constructor of its own, and urllib's HTTPError comes before URLError in the
  // method resolution order. An instance is therefore made with urllib's five arguments: url,
  // code, message, headers and file.
  py::object status_error = qo::py::MakePlainClass(
      m, "HTTPError", py::make_tuple(root, urllib_error.attr("HTTPError")), py::dict(),
      "The server answered with a status outside 2xx: `code` (also `status` and `status_code`), `reason`, "
      "`headers`, `url` and `body`, the server's error body as text; read() gives the raw body once.");
  // Reads `code` at each access instead of storing a copy, so the two cannot drift apart when
  // `code` is reassigned.
  qo::py::DefPlainProperty(
      status_error, "status_code", py::cpp_function([](py::handle self) { return self.attr("code"); }, py::name("status_code")),
      "The HTTP status of the answer (the same as `code`).");
  return status_error;
}

py::object MakeConnectionError(py::module_& m) {
  py::object root = m.attr("HTTPClientError");
  if (py::object made = Made(m, "HTTPConnectionError")) return made;
  return qo::py::MakePlainClass(
      m, "HTTPConnectionError", py::make_tuple(root), py::dict(),
      "No connection could be made (refused, unresolved name, TLS) or it was lost while sending or reading.");
}

py::object MakeTimeoutError(py::module_& m) {
  py::object root = m.attr("HTTPClientError");
  if (py::object made = Made(m, "HTTPTimeoutError")) return made;
  // The built-in TimeoutError as second base lets a plain `except TimeoutError` catch this class,
  // while the root as first base keeps it in the family and under URLError.
  return qo::py::MakePlainClass(m, "HTTPTimeoutError", py::make_tuple(root, py::handle(PyExc_TimeoutError)), py::dict(),
                                "Connecting, or a wait for data, took longer than the time-out.");
}

}  // namespace
}  // namespace qo::mod::http

namespace qo::mod::http {

// Splits on the error's kind. A status error returns early with urllib's five arguments plus the
// body; any other kind is mapped to a class that gets only a message. Both paths set `url` and
// `kind`, so a handler for the root can read these two without knowing the subclass.
py::object HttpErrorObject(const qo::http::Error& error, const std::optional<std::string>& reason) {
  PyObject* status_cls = qo::py::Imported(qo::py::ImportName::kHTTPError).ptr();
  PyObject* timeout_cls = qo::py::Imported(qo::py::ImportName::kHTTPTimeoutError).ptr();
  PyObject* connection_cls = qo::py::Imported(qo::py::ImportName::kHTTPConnectionError).ptr();
  PyObject* root_cls = qo::py::Imported(qo::py::ImportName::kHTTPClientError).ptr();
  py::str url = qo::py::DecodeLenient(error.url());
  if (error.kind() == qo::http::ErrorKind::kStatus) {
    py::str body = qo::py::DecodeLenient(error.body());
    // The file holds the undecoded bytes, so read() is unaffected by the lenient decoding that
    // `body` went through.
    py::object fp = qo::py::Imported(qo::py::ImportName::kIoBytesIO)(py::bytes(error.body()));
    py::object msg = reason ? py::object(qo::py::DecodeLenient(*reason)) : py::object(qo::py::DecodeLenient(error.reason()));
    // A caller that gives its own `reason` gets None in place of the file, so the server's answer
    // is then to be read from `body`, which is set either way.
    py::object exc = py::reinterpret_borrow<py::object>(status_cls)(url, error.status(), msg, ::qo::mod::http::HeadersOf(error.headers()),
                                                                     reason ? py::object(py::none()) : fp);
    exc.attr("body") = body;
    exc.attr("url") = url;  // also without a readable body (urllib sets it only with one)
    exc.attr("kind") = qo::http::ErrorKindName(error.kind());
    return exc;
  }
  // The root is the fallback: a kind that the switch does not list still reaches Python as
  // HTTPClientError. For example, kTls becomes HTTPConnectionError and kTimeout becomes
  // HTTPTimeoutError, which is a sibling and not a connection error, so a handler for lost
  // connections does not see time-outs.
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
  // URLError's constructor keeps this one argument as `reason`.
  py::object exc = py::reinterpret_borrow<py::object>(cls)(qo::py::DecodeLenient(error.what()));
  exc.attr("url") = url;
  exc.attr("kind") = qo::http::ErrorKindName(error.kind());
  return exc;
}

// The exception object is complete before it is thrown. If building it fails in Python, that
// failure propagates in its place.
void RaiseHttpError(const qo::http::Error& error, const std::optional<std::string>& reason) {
  qo::py::ThrowException(HttpErrorObject(error, reason));
}

}  // namespace qo::mod::http

namespace qo::modules {

// Registers a maker for each name and creates no class here. The order of the entries carries no
// dependency, since the makers of the three subclasses fetch the root through the module
// themselves. A new error class needs an entry in the lookup table and one in the export list.
void BindHttp(py::module_& m) {
  using namespace ::qo::mod::http;
  m.doc() =
      "Errors of the HTTP client, the one family every HTTP caller of quarlo raises (the provider "
      "adapters, the web fetcher and search client, the tools). HTTPClientError is the root (a "
      "urllib.error.URLError); HTTPError is a status outside 2xx (a urllib.error.HTTPError with "
      "`status_code` and `body`, the server's error body); HTTPConnectionError a failed or lost "
      "connection; HTTPTimeoutError a time-out (also a TimeoutError). Every `url` has its credentials "
      "removed. quarlo.infrastructure.web.fetcher names the root HTTPError and the status error "
      "HTTPStatusError: the same classes.";
  // The classes are made on their first lookup: urllib.error, their base's module, brings in
  // urllib.response and tempfile, which nothing else of an import needs.
  qo::py::BindHostNamesOnFirstLookup(m, {{"HTTPClientError", nullptr, nullptr, &MakeRootError},
                                         {"HTTPError", nullptr, nullptr, &MakeStatusError},
                                         {"HTTPConnectionError", nullptr, nullptr, &MakeConnectionError},
                                         {"HTTPTimeoutError", nullptr, nullptr, &MakeTimeoutError}});
  // What `from quarlo.http import *` takes, the names not being in the namespace until looked up.
  qo::py::SetExports(m, {"HTTPClientError", "HTTPError", "HTTPConnectionError", "HTTPTimeoutError"});
}

}  // namespace qo::modules
