// quarlo.providers.anthropic: the Anthropic adapter class, so far with its constructor and settings
// only. Its exchanges are not built yet: every operation raises NotImplementedError naming the class.
#include "quarlo/providers/support.hpp"

namespace qo::modules {
namespace providers {

using qo::py::Task;

void DefUnavailable(py::object cls, const char* name) {
  std::string owner = py::cast<std::string>(cls.attr("__name__"));
  auto raise = [owner](py::args, py::kwargs) -> py::object {
    qo::py::RaiseBuiltin(PyExc_NotImplementedError,
                         owner + " cannot send requests yet: use OpenAICompatibleProvider (or a compatible "
                                 "gateway) for now");
  };
  if (std::string(name) == "stream") {
    support::DefMethod(cls, name, raise);
  } else {
    support::DefAsyncMethod(cls, name, py::cpp_function([raise](py::args a, py::kwargs k) -> Task<> {
                              co_return raise(a, k);
                            }),
                            "self, *args, **kwargs");
  }
}

}  // namespace providers

void BindProvidersAnthropic(py::module_& m) {
  m.doc() = "The Anthropic Messages API adapter (settings only so far).";
  py::object base = py::module_::import("quarlo.providers.base").attr("LLMProvider");
  py::object cls = support::MakeClass(m, "AnthropicProvider", py::make_tuple(base),
                                      "LLM provider for the Anthropic Messages API.");
  cls.attr("BASE_URL") = "https://api.anthropic.com/v1";
  cls.attr("DEFAULT_MODEL") = "claude-opus-4-8";
  cls.attr("DEFAULT_MAX_TOKENS") = 4096;
  cls.attr("API_VERSION") = "2023-06-01";
  support::DefMethod(
      cls, "__init__",
      [](py::object self, py::object api_key, py::object model, py::object base_url, py::object timeout,
         py::object max_retries, py::object max_tokens, py::object api_version) {
        self.attr("_api_key") = api_key;
        self.attr("_model") = model;
        py::object url = support::Truthy(base_url) ? base_url : py::object(self.attr("BASE_URL"));
        self.attr("_base_url") = url.attr("rstrip")("/");
        self.attr("_timeout") = timeout;
        self.attr("_max_retries") = max_retries;
        self.attr("_max_tokens") = max_tokens;
        self.attr("_api_version") = api_version;
      },
      py::arg("api_key"), py::arg("model") = "claude-opus-4-8", py::arg("base_url") = py::none(),
      py::arg("timeout") = 60.0, py::arg("max_retries") = 3, py::arg("max_tokens") = 4096,
      py::arg("api_version") = "2023-06-01");
  for (const char* op : {"complete", "stream", "embed", "conversation", "chat"}) providers::DefUnavailable(cls, op);
  support::FinishClass(cls);
}

}  // namespace qo::modules
