"""LLM providers: the LLMProvider interface, its result records, the registry and factory, the fallback, rate-limit and cache wrappers, and the built-in adapters."""
from quarlo.providers.anthropic import AnthropicProvider as AnthropicProvider
from quarlo.providers.base import LLMProvider as LLMProvider
from quarlo.providers.contracts import ProviderResponse as ProviderResponse
from quarlo.providers.contracts import ProviderToolCall as ProviderToolCall
from quarlo.providers.contracts import ProviderUsage as ProviderUsage
from quarlo.providers.factory import create as create
from quarlo.providers.factory import register as register
from quarlo.providers.gemini import GeminiProvider as GeminiProvider
from quarlo.providers.openai_compat import OllamaProvider as OllamaProvider
from quarlo.providers.openai_compat import OpenAICompatibleProvider as OpenAICompatibleProvider
from quarlo.providers.openai_compat import OpenRouterProvider as OpenRouterProvider
from quarlo.providers.registry import ProviderRegistry as ProviderRegistry
from quarlo.providers.resilience import CachingProvider as CachingProvider
from quarlo.providers.resilience import FallbackProvider as FallbackProvider
from quarlo.providers.resilience import RateLimitedProvider as RateLimitedProvider

__all__: list[str]

__all__ = ["AnthropicProvider", "CachingProvider", "FallbackProvider", "GeminiProvider", "LLMProvider", "OllamaProvider", "OpenAICompatibleProvider", "OpenRouterProvider", "ProviderRegistry", "ProviderResponse", "ProviderToolCall", "ProviderUsage", "RateLimitedProvider", "create", "register"]
