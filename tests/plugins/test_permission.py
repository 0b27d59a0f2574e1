import fnmatch
import random

import pytest

from quarlo.errors.base import ValidationError
from quarlo.plugins.manifest import PluginPermissions
from quarlo.plugins.permission import (
    PermissionDecision,
    PermissionPolicy,
    SecretStore,
    SecurityMode,
    _fnmatchcase,
    _match_host,
    check_network_host,
    check_secret_access,
)

GLOBS = [
    ("*", ""), ("a*b", "a.x.b"), ("a?c", "abc"), ("a?c", "ac"), ("[abc]x", "bx"), ("[!abc]x", "bx"),
    ("[a-c]", "b"), ("[c-a]", "b"), ("[]]", "]"), ("[!]]", "a"), ("[a", "[a"), ("[!]", "[!]"),
    ("[a-]", "-"), ("[!b-a]", "q"), ("\\x", "\\x"), ("A", "a"), ("**.c", "b.c"), ("[a-c-e]", "-"),
    ("[z-a-q]", "-"), ("[!]", "x"), ("é?", "éü"), ("[^a]", "^"), ("a\nb*", "a\nbc"),
]


@pytest.mark.parametrize("pattern, text", GLOBS)
def test_the_wildcard_matcher_agrees_with_fnmatchcase(pattern, text):
    assert _fnmatchcase(text, pattern) == fnmatch.fnmatchcase(text, pattern)


def test_the_wildcard_matcher_agrees_on_random_patterns():
    rng = random.Random(7)
    alphabet = "ab-!]*?[.^\\"
    for _ in range(20000):
        pattern = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 8)))
        text = "".join(rng.choice("ab-!].[^") for _ in range(rng.randint(0, 6)))
        assert _fnmatchcase(text, pattern) == fnmatch.fnmatchcase(text, pattern), (pattern, text)


@pytest.mark.parametrize(
    "pattern, host, covered",
    [
        ("*", "", True),
        ("*.example.com", "a.example.com", True),
        ("*.example.com", "a.b.example.com", True),
        ("*.example.com", "example.com", True),
        ("*.example.com", "evilexample.com", False),
        ("*example.com", "evilexample.com", True),
        ("*.a*", "x.ab", False),
        ("*.a*", "x.a*", True),
        ("api*", "api.x.y", True),
        ("api?.x", "api1.x", True),
        ("api[0-9].x", "api[0-9].x", True),
        ("example.com", "Example.COM", True),
        ("example.com", "example.com.", True),
        ("example.com", "example.com:8443", True),
        ("api.example.com:443", "api.example.com:443", True),
        ("api.example.com:443", "API.example.com.:0443", True),
        ("api.example.com:443", "api.example.com:80", False),
        ("api.example.com:443", "api.example.com", False),
        ("*.example.com:443", "a.example.com:443", True),
        ("*.example.com:443", "a.example.com:8080", False),
        ("*:443", "anything:443", True),
        ("*:443", "anything:80", False),
        ("[::1]:8080", "[::1]:8080", True),
        ("[::1]:8080", "[::1]:9090", False),
        ("Example.com", "example.com", True),
        ("example.com", "example.org", False),
    ],
)
def test_host_patterns(pattern, host, covered):
    assert _match_host(pattern, host) is covered


def perms(**kw):
    return PluginPermissions(**kw)


def test_network_checks_go_in_order():
    host = "api.example.com"
    assert check_network_host(perms(network=True), PermissionPolicy(), host) == PermissionDecision(
        True, "", "network", host
    )
    assert check_network_host(perms(), PermissionPolicy(), host).reason == "network access not declared"
    closed = PermissionPolicy(allow_network=False, allowed_hosts=["x"])
    assert check_network_host(perms(network=True), closed, host).reason == "network not allowed by policy"
    both = PermissionPolicy(allowed_hosts=["other.org"])
    assert check_network_host(perms(network=True, network_hosts=["b.org"]), both, host).reason == (
        "host 'api.example.com' not in plugin manifest"
    )
    d = check_network_host(perms(network=True, network_hosts=["*.example.com"]), both, host)
    assert (d.allowed, d.reason) == (False, "host 'api.example.com' not allowed by engine policy")
    deny_shape = check_network_host(perms(network=True, network_hosts=["*.example.com"]), both, "API.Example.com.")
    assert deny_shape.allowed is False
    tls_only = PermissionPolicy(allowed_hosts=["api.example.com:443"])
    assert check_network_host(perms(network=True), tls_only, "api.example.com:443").allowed is True
    assert check_network_host(perms(network=True), tls_only, "api.example.com:80").reason == (
        "host 'api.example.com:80' not allowed by engine policy")


def test_secret_checks_and_ignored_policy_flags():
    p = perms(secrets=["KEY"])
    assert check_secret_access(p, PermissionPolicy(), "KEY") == PermissionDecision(True, "", "secret", "KEY")
    assert check_secret_access(perms(), PermissionPolicy(), "KEY").reason == "secret 'KEY' not in plugin manifest"
    assert check_secret_access(perms(secrets=["*"]), PermissionPolicy(), "KEY").allowed is False
    strict = PermissionPolicy(allowed_secrets=["OTHER"], mode="strict", allow_subprocess=True, overrides={"a": {}})
    assert strict.mode is SecurityMode.STRICT
    assert check_secret_access(p, strict, "KEY").reason == "secret 'KEY' not allowed by engine policy"


def test_policy_defaults_and_validation():
    a, b = PermissionPolicy(unknown=1), PermissionPolicy()
    assert (a.mode, a.allow_network, a.allow_filesystem, a.allow_subprocess, a.allow_inter_plugin) == (
        SecurityMode.PERMISSIVE, True, "read_write", False, True
    )
    assert a.allowed_hosts == [] and a.allowed_hosts is not b.allowed_hosts and a.overrides == {}
    with pytest.raises(ValidationError):
        PermissionPolicy(mode="lenient")
    with pytest.raises(ValidationError):
        PermissionPolicy(allowed_hosts="example.com")


def test_secret_store(monkeypatch):
    s = SecretStore()
    assert s.get("x") is None and s.delete("x") is False
    s.set("a", "1")
    s.set("b", "")
    s.set("a", "2")
    names = s.list_names()
    assert names == ["a", "b"] and s.get("a") == "2" and s.get("b") == "" and s.delete("b") is True
    s.set("b", "3")
    s.set("a", "4")
    assert s.list_names() == ["a", "b"] and names == ["a", "b"]
    s.delete("a")
    s.set("a", "5")
    assert s.list_names() == ["b", "a"]
    monkeypatch.setenv("QPL_", "exact")
    monkeypatch.setenv("QPL_TOKEN", "t")
    monkeypatch.setenv("qpl_lower", "skip")
    s.set("QPL_TOKEN", "old")
    s.load_from_env("QPL_")
    assert s.get("QPL_") == "exact" and s.get("QPL_TOKEN") == "t" and s.get("qpl_lower") is None
    assert s.get("a") == "5"
    with pytest.raises(ValueError, match="prefix"):
        s.load_from_env()
