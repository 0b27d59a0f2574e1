// quarlo.errors.provider: LLM provider errors.
#include "quarlo/errors/provider.hpp"
#include "bridge/names.hpp"

namespace qo::mod::errors {

// Builds the provider exception classes on the Python module and lets C++ code construct the
// decode error. ProviderError hangs off QuarloError and parents the other four classes. Three of
// those turn their named arguments into a message, a code and details and pass them to InitRoot.
// The decode error also derives from UnicodeDecodeError, so it runs that class's initialiser and
// sets the same three attributes itself.
QO_ERROR_CLASS_ACCESSOR(ProviderDecodeErrorClass, kProviderDecodeError)

py::object MakeProviderDecode(const std::string& data, size_t start, size_t end, const char* reason) {
  // Calls the Python class, so the `__init__` bound below runs. py::bytes takes the string's own
  // length, so a NUL byte inside the data doesn't cut it short.
  return ProviderDecodeErrorClass()("utf-8", py::bytes(data), start, end, reason);
}

}  // namespace qo::mod::errors

namespace qo::modules {

void BindErrorsProvider(py::module_& m) {
  using qo::mod::errors::Details;
  using qo::mod::errors::InitRoot;
  using qo::py::Str;
  m.doc() = "LLM provider errors.";
  py::object root = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kQuarloError));
  m.attr("QuarloError") = root;
  py::object provider = qo::mod::errors::DefineError(m, "ProviderError", root, "Root of the provider errors.");
  qo::mod::errors::DefineErrorWithInit(
      m, "ProviderNotFoundError", provider, "No LLM provider is registered under the name.",
      [](py::object self, py::object name) {
        InitRoot(self, py::str("Provider '" + Str(name) + "' not found"), py::str("PROVIDER_NOT_FOUND"),
                 Details("provider", name));
      },
      py::arg("provider"));
  qo::mod::errors::DefineErrorWithInit(
      m, "ProviderTimeoutError", provider, "A provider call ran out of time (`timeout` in seconds).",
      [](py::object self, py::object name, py::object timeout) {
        // Str renders the number as the caller gave it: 30 reads "30s" and 2.5 reads "2.5s". The
        // details get the number object, not this text.
        InitRoot(self, py::str("Provider '" + Str(name) + "' timeout after " + Str(timeout) + "s"),
                 py::str("PROVIDER_TIMEOUT"), Details("provider", name, "timeout", timeout));
      },
      py::arg("provider"), py::arg("timeout"));
  qo::mod::errors::DefineErrorWithInit(
      m, "ProviderRateLimitError", provider, "A provider refused a call for its rate limit.",
      [](py::object self, py::object name, py::object retry_after) {
        // The wait is left out of the message; handlers read it from the details under
        // `retry_after`.
        InitRoot(self, py::str("Provider '" + Str(name) + "' rate limit exceeded"), py::str("PROVIDER_RATE_LIMIT"),
                 Details("provider", name, "retry_after", retry_after));
      },
      py::arg("provider"), py::arg("retry_after"));
  // Both a provider error and a UnicodeDecodeError: callers that catch either see it.
  py::object decode = qo::py::DefineException(
      m, "ProviderDecodeError", py::make_tuple(provider, py::handle(PyExc_UnicodeDecodeError)),
      "A provider sent bytes that are not valid UTF-8, in a reply body or in a line of a stream: such bytes are "
      "never replaced, the call (or the stream, at that line) raises this error. It is also a UnicodeDecodeError: "
      "`object` holds the body or the line, `start` and `end` the bad bytes, `reason` what Python's strict UTF-8 "
      "decoder says of them. An HTTP error body is not read as text to decode: its text in the status error shows "
      "U+FFFD for such bytes.");
  qo::py::DefMethod(
      decode, "__init__",
      [](py::object self, py::object encoding, py::object object, py::object start, py::object end, py::object reason) {
        py::handle unicode_init = qo::py::Once([&] {
          return py::object(py::handle(PyExc_UnicodeDecodeError).attr("__init__"));
        });
        // Must come before the str() call below, which formats its text from the fields this
        // initialiser fills.
        unicode_init(self, encoding, object, start, end, reason);
        // For b"\xff" with start 0, end 1 and reason "invalid start byte", the text is "'utf-8'
        // codec can't decode byte 0xff in position 0: invalid start byte".
        py::str message(self);
        py::setattr(self, "message", message);
        py::setattr(self, "code", py::str("PROVIDER_DECODE_ERROR"));
        // The raw bytes and the reason stay out of the details; they remain readable as the
        // `object` and `reason` attributes.
        py::setattr(self, "details", qo::mod::errors::Details("encoding", encoding, "start", start, "end", end));
      },
      py::arg("encoding"), py::arg("object"), py::arg("start"), py::arg("end"), py::arg("reason"));
  m.attr("__all__") = py::list(py::make_tuple("ProviderError", "ProviderNotFoundError", "ProviderTimeoutError",
                                              "ProviderRateLimitError", "ProviderDecodeError"));
}

}  // namespace qo::modules
