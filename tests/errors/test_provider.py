import pytest

from quarlo.errors import provider
from quarlo.errors.agent import AgentError
from quarlo.errors.base import QuarloError


@pytest.mark.parametrize(
    "err, message, code, details",
    [
        (provider.ProviderNotFoundError("openai"), "Provider 'openai' not found", "PROVIDER_NOT_FOUND",
         {"provider": "openai"}),
        (provider.ProviderNotFoundError(provider=""), "Provider '' not found", "PROVIDER_NOT_FOUND", {"provider": ""}),
        (provider.ProviderTimeoutError("p", 2.5), "Provider 'p' timeout after 2.5s", "PROVIDER_TIMEOUT",
         {"provider": "p", "timeout": 2.5}),
        (provider.ProviderTimeoutError(provider="p", timeout=30.0), "Provider 'p' timeout after 30.0s",
         "PROVIDER_TIMEOUT", {"provider": "p", "timeout": 30.0}),
        (provider.ProviderTimeoutError("p", 30), "Provider 'p' timeout after 30s", "PROVIDER_TIMEOUT",
         {"provider": "p", "timeout": 30}),
        (provider.ProviderRateLimitError("p", 1.5), "Provider 'p' rate limit exceeded", "PROVIDER_RATE_LIMIT",
         {"provider": "p", "retry_after": 1.5}),
        (provider.ProviderRateLimitError("p", None), "Provider 'p' rate limit exceeded", "PROVIDER_RATE_LIMIT",
         {"provider": "p", "retry_after": None}),
    ],
)
def test_messages_codes_and_details(err, message, code, details):
    assert (str(err), err.message, err.code, err.details) == (message, message, code, details)
    assert list(err.details) == list(details)


def test_timeout_keeps_the_number_as_given():
    err = provider.ProviderTimeoutError("p", 30)
    assert type(err.details["timeout"]) is int


@pytest.mark.parametrize(
    "make",
    [
        lambda: provider.ProviderTimeoutError("p"),
        lambda: provider.ProviderRateLimitError(provider="p"),
        lambda: provider.ProviderNotFoundError(),
    ],
)
def test_every_parameter_is_required(make):
    with pytest.raises(TypeError):
        make()


def test_hierarchy():
    for cls in (provider.ProviderNotFoundError, provider.ProviderTimeoutError, provider.ProviderRateLimitError):
        assert issubclass(cls, provider.ProviderError)
        assert not issubclass(cls, AgentError)
    assert provider.ProviderError.__bases__ == (QuarloError,)
    err = provider.ProviderError("m")
    assert (err.code, err.details) == ("UNKNOWN_ERROR", {})
