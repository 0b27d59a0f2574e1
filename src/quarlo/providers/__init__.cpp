// quarlo.providers: the LLM provider package. Importing it gathers the public names of the provider
// modules and registers the five built-in provider names in the shared registry.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Works in a fixed order: the names are imported first, then the providers are registered, then
// `__all__` is set. The registrations read attributes that the import loop has put on `m`, so they
// cannot move above it.
void BindProviders(py::module_& m) {
  m.doc() = "LLM providers: the LLMProvider interface, its result records, the registry and factory, the "
            "fallback, rate-limit and cache wrappers, and the built-in adapters.";
  struct Source {
    const char* module;
    std::vector<const char*> names;
  };
  // One row per module. A new public name needs an entry here and another in the `__all__` list
  // below, which is spelled out separately.
  const Source sources[] = {
      {"quarlo.providers.anthropic", {"AnthropicProvider"}},
      {"quarlo.providers.base", {"LLMProvider"}},
      {"quarlo.providers.contracts", {"ProviderResponse", "ProviderToolCall", "ProviderUsage"}},
      {"quarlo.providers.factory", {"create", "register"}},
      {"quarlo.providers.gemini", {"GeminiProvider"}},
      {"quarlo.providers.openai_compat", {"OllamaProvider", "OpenAICompatibleProvider", "OpenRouterProvider"}},
      {"quarlo.providers.registry", {"ProviderRegistry"}},
      {"quarlo.providers.resilience", {"CachingProvider", "FallbackProvider", "RateLimitedProvider"}},
  };
  for (const Source& source : sources) {
    // The name is passed twice, as the one to import and the one to set, so nothing is renamed on
    // the way into the package.
    for (const char* name : source.names) qo::py::ImportNameAs(m, source.module, name, name);
  }
  // This is the factory's `register`, imported just above. The registered name need not resemble
  // the class: "openai" stands for OpenAICompatibleProvider.
  py::object reg = m.attr("register");
  reg("gemini", m.attr("GeminiProvider"));
  reg("openai", m.attr("OpenAICompatibleProvider"));
  reg("ollama", m.attr("OllamaProvider"));
  reg("openrouter", m.attr("OpenRouterProvider"));
  reg("anthropic", m.attr("AnthropicProvider"));
  py::list all;
  // The same 15 names as in the table, in ASCII order, hence the lower-case ones last.
  for (const char* name : {"AnthropicProvider", "CachingProvider", "FallbackProvider", "GeminiProvider", "LLMProvider",
                           "OllamaProvider", "OpenAICompatibleProvider", "OpenRouterProvider", "ProviderRegistry",
                           "ProviderResponse", "ProviderToolCall", "ProviderUsage", "RateLimitedProvider", "create",
                           "register"}) {
    all.append(name);
  }
  m.attr("__all__") = all;
}

}  // namespace qo::modules
