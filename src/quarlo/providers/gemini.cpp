// quarlo.providers.gemini: the Gemini adapter class, so far with its constructor and settings only.
// Its exchanges are not built yet: every operation raises NotImplementedError naming the class.
#include "quarlo/providers/support.hpp"

namespace qo::modules {
namespace providers {
void DefUnavailable(py::object cls, const char* name);
}  // namespace providers

void BindProvidersGemini(py::module_& m) {
  m.doc() = "The Gemini generateContent adapter (settings only so far).";
  py::object base = py::module_::import("quarlo.providers.base").attr("LLMProvider");
  py::object cls = support::MakeClass(m, "GeminiProvider", py::make_tuple(base),
                                      "LLM provider for the Google Gemini generateContent API.");
  support::DefMethod(
      cls, "__init__",
      [](py::object self, py::object api_key, py::object model, py::object timeout, long timeout_retries,
         long max_retries, py::object retry_waits) {
        if (timeout_retries < 1) qo::py::RaiseBuiltin(PyExc_ValueError, "timeout_retries must be at least 1");
        if (max_retries < 1) qo::py::RaiseBuiltin(PyExc_ValueError, "max_retries must be at least 1");
        if (!retry_waits.is_none()) {
          for (py::handle w : retry_waits) {
            if (w < py::int_(0)) qo::py::RaiseBuiltin(PyExc_ValueError, "retry_waits must not contain a negative wait");
          }
        }
        self.attr("_api_key") = api_key;
        self.attr("_model") = model;
        self.attr("_timeout") = timeout;
        self.attr("_timeout_retries") = timeout_retries;
        self.attr("_max_retries") = max_retries;
        self.attr("_retry_waits") = (retry_waits.is_none() || !support::Truthy(retry_waits)) ? py::object(py::none())
                                                                                               : py::object(py::tuple(retry_waits));
      },
      py::arg("api_key"), py::arg("model") = "gemini-2.0-flash", py::arg("timeout") = 60.0,
      py::arg("timeout_retries") = 1, py::arg("max_retries") = 3, py::arg("retry_waits") = py::none());
  for (const char* op : {"complete", "stream", "embed", "conversation", "chat"}) providers::DefUnavailable(cls, op);
  support::FinishClass(cls);
}

}  // namespace qo::modules
