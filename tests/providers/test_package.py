import pytest

import quarlo.providers as providers
from quarlo.errors import ProviderNotFoundError
from quarlo.providers import factory

EXPORTS = ["AnthropicProvider", "CachingProvider", "FallbackProvider", "GeminiProvider", "LLMProvider",
           "OllamaProvider", "OpenAICompatibleProvider", "OpenRouterProvider", "ProviderRegistry",
           "ProviderResponse", "ProviderToolCall", "ProviderUsage", "RateLimitedProvider", "create", "register"]


def test_export_list():
    assert providers.__all__ == EXPORTS
    assert "default_registry" not in providers.__all__
    ns = {}
    exec("from quarlo.providers import *", ns)
    assert sorted(k for k in ns if k != "__builtins__") == sorted(EXPORTS)


def test_default_registrations():
    reg = factory.default_registry()
    assert reg.list()[:5] == ["gemini", "openai", "ollama", "openrouter", "anthropic"]
    assert reg.get("openai") is providers.OpenAICompatibleProvider
    assert reg.get("ollama") is providers.OllamaProvider
    assert reg.get("openrouter") is providers.OpenRouterProvider
    assert reg.get("gemini") is providers.GeminiProvider
    assert reg.get("anthropic") is providers.AnthropicProvider


def test_create_defaults():
    assert isinstance(providers.create("ollama"), providers.OllamaProvider)
    with pytest.raises(TypeError, match="api_key"):
        providers.create("openai")
    r = providers.create("openrouter", api_key="k")
    assert type(r) is providers.OpenRouterProvider and r._base_url.endswith("/api/v1")
    for name in ("fallback", "FallbackProvider", "caching", "rate_limited", "RateLimitedProvider"):
        with pytest.raises(ProviderNotFoundError):
            providers.create(name)


def test_replacing_a_default_keeps_its_place():
    class Mine(providers.OpenAICompatibleProvider):
        pass

    try:
        providers.register("openai", Mine)
        assert factory.default_registry().list()[1] == "openai"
        assert type(providers.create("openai", api_key="k")) is Mine
    finally:
        providers.register("openai", providers.OpenAICompatibleProvider)
