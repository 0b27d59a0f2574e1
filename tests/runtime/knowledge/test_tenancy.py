import pytest

from quarlo.runtime.knowledge.tenancy import (
    DEFAULT_TENANT,
    _DEFAULT_TENANT,
    _SEPARATOR,
    chunk_key,
    resolve_tenant,
    scoped_key,
)


def test_constants():
    assert DEFAULT_TENANT == _DEFAULT_TENANT == "__default__"
    assert _SEPARATOR == "\x00"


@pytest.mark.parametrize("tenant", ["acme", "ACME", " acme ", "__DEFAULT__", "", "a\x00b"])
def test_named_tenants_resolve_to_themselves(tenant):
    assert resolve_tenant(tenant) is tenant


def test_none_is_the_default_namespace():
    assert resolve_tenant(None) == "__default__"


def test_default_name_is_reserved():
    with pytest.raises(ValueError) as err:
        resolve_tenant("__default__")
    assert str(err.value) == (
        "tenant='__default__' is reserved for the implicit default namespace; pass tenant=None to reach it."
    )


@pytest.mark.parametrize("value, name", [(5, "int"), (b"acme", "bytes"), (["a"], "list")])
def test_non_string_tenant(value, name):
    with pytest.raises(TypeError, match=f"^tenant must be a string or None, got {name}$"):
        resolve_tenant(value)


@pytest.mark.parametrize(
    "tenant, key, expected",
    [
        ("__default__", "doc-1", "doc-1"),
        ("acme", "doc-1", "acme\x00doc-1"),
        ("acme", "", "acme\x00"),
        ("", "k", "\x00k"),
    ],
)
def test_scoped_key_layout(tenant, key, expected):
    assert scoped_key(tenant, key) == expected
    assert chunk_key(tenant, key) == expected


def test_chunk_key_is_scoped_key():
    assert chunk_key is scoped_key


@pytest.mark.parametrize(
    "tenant, key, which",
    [("__default__", "a\x00b", "key"), ("acme", "a\x00b", "key"), ("a\x00", "k", "tenant"), ("a\x00", "b\x00", "tenant")],
)
def test_nul_refused(tenant, key, which):
    with pytest.raises(ValueError) as err:
        scoped_key(tenant, key)
    assert str(err.value).startswith(f"{which} may not contain a NUL byte -- it separates the namespace")


def test_no_two_tenant_key_pairs_share_a_scoped_key():
    pairs = [(t, k) for t in ["__default__", "", "a", "a\x01"] for k in ["", "a", "\x01a", "a\x01"]]
    keys = [scoped_key(t, k) for t, k in pairs]
    assert len(set(keys)) == len(keys)


def test_non_string_reaches_host_type_error():
    with pytest.raises(TypeError):
        scoped_key(5, "k")
