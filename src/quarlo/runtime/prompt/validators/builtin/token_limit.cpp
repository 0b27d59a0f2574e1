// quarlo.runtime.prompt.validators.builtin.token_limit: TokenLimitValidator.
#include "quarlo/runtime/prompt/validators/builtin/builtin_validator.hpp"

#include <climits>

namespace qo::mod::runtime::prompt::validators::builtin {
namespace {

struct TokenLimitValidator {
  // Kept as the Python object the caller gave, so the comparison and the message use it
  // unconverted; GcMembers below names it for the garbage collector.
  py::object max_tokens;
};

}  // namespace
}  // namespace qo::mod::runtime::prompt::validators::builtin

namespace qo::modules {

void BindRuntimePromptValidatorsBuiltinTokenLimit(py::module_& m) {
  namespace vb = qo::mod::runtime::prompt::validators::builtin;
  namespace text_forms = qo::mod::runtime::prompt::text_forms;
  using T = vb::TokenLimitValidator;
  m.doc() = "The token-limit validator.";
  py::class_<T> cls(m, "TokenLimitValidator", "Refuses a prompt whose token estimate exceeds a limit (default 8000).",
                    qo::py::GcMembers<T, &T::max_tokens>());
  cls.def(py::init([](py::object max_tokens) {
            // Checked before the C++ object is filled, so a refused value leaves no validator
            // behind.
            qo::py::CheckCount(max_tokens, "max_tokens", LLONG_MIN);
            T v;
            v.max_tokens = std::move(max_tokens);
            return v;
          }),
          py::arg("max_tokens") = 8000);
  py::setattr(cls, "__signature__", qo::py::ClassSignature("max_tokens: int = 8000"));
  vb::ValidatorConstants(cls, "token_limit");
  qo::py::DefPlainProperty(cls, "_max_tokens", [](py::handle self) { return qo::py::Self<T>(self).max_tokens; },
                       "The limit, as given.");
  qo::py::DefFunction(
      cls, "validate",
      [](py::handle self, py::handle prompt, py::handle) {
        py::object limit = qo::py::Self<T>(self).max_tokens;
        py::object count = py::int_(text_forms::EstimateTokens(prompt));
        // The result is 1, 0 or -1, the last meaning that the comparison raised. With the default
        // limit, an estimate of 8000 gives 0 and passes, while 8001 gives 1 and fails with "Token
        // limit exceeded: 8001 > 8000".
        int over = PyObject_RichCompareBool(count.ptr(), limit.ptr(), Py_GT);
        if (over < 0) throw py::error_already_set();
        if (over == 0) return vb::Pass();
        py::dict coerced;
        // Both numbers travel as Python objects for callers to read. There is no auto_fix key, so
        // the engine gets no replacement text from this validator.
        coerced["token_count"] = count;
        coerced["limit"] = limit;
        std::string message = "Token limit exceeded: " + qo::py::Str(count) + " > " + qo::py::Str(limit);
        return vb::Fail(py::str(message), vb::SeverityValue(self), coerced);
      },
      "self, prompt: str, context: Any",
      "Fails when estimate_token_count(prompt) is greater than the limit; equal passes.");
  // PromptValidator accepts the class as a virtual subclass, so it inherits nothing from the
  // contract and has to define name, severity and validate itself.
  vb::RegisterValidator(cls);
  m.attr("__all__") = py::list(py::make_tuple("TokenLimitValidator"));
}

}  // namespace qo::modules
