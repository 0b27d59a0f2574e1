"""The SSRF guard: refused spellings of internal addresses, passing URLs, and the test seam."""
import ipaddress

import pytest

from quarlo.infrastructure.web import ssrf


@pytest.fixture(autouse=True)
def fixed_names():
    ssrf._resolve_names_for_testing({
        "public.test": ["93.184.216.34", "2606:2800:220:1:248:1893:25c8:1946"],
        "mixed.test": ["93.184.216.34", "10.1.2.3"],
        "rebind.test": ["::ffff:127.0.0.1"],
    })
    yield
    ssrf._clear_testing_seam()


@pytest.mark.parametrize("url, message", [
    ("http://127.0.0.1/", "Blocked private/reserved IP: 127.0.0.1"),
    ("http://2130706433/", "Blocked private/reserved IP: 127.0.0.1"),
    ("http://0x7F000001/", "Blocked private/reserved IP: 127.0.0.1"),
    ("http://017700000001/", "Blocked private/reserved IP: 127.0.0.1"),
    ("http://0177.0.0.1/", "Blocked private/reserved IP: 127.0.0.1"),
    ("http://127.1/", "Blocked private/reserved IP: 127.0.0.1"),
    ("http://0x7f.0.0.1/", "Blocked private/reserved IP: 127.0.0.1"),
    ("http://0/", "Blocked private/reserved IP: 0.0.0.0"),
    ("http://127.0.0.1./", "Blocked private/reserved IP: 127.0.0.1"),
    ("http://[::1]/", "Blocked private/reserved IP: ::1"),
    ("http://[::1]:8080/x", "Blocked private/reserved IP: ::1"),
    ("http://[::]/", "Blocked private/reserved IP: ::"),
    ("http://[::ffff:10.0.0.1]/", "Blocked private/reserved IP: 10.0.0.1"),
    ("http://[2002:c0a8:101::1]/", "Blocked private/reserved IP: 192.168.1.1"),
    ("http://[64:ff9b::127.0.0.1]/", "Blocked private/reserved IP: 64:ff9b::7f00:1"),
    ("http://[::127.0.0.1]/", "Blocked private/reserved IP: ::7f00:1"),
    ("http://[fe80::1]/", "Blocked private/reserved IP: fe80::1"),
    ("http://public.test@127.0.0.1/", "Blocked private/reserved IP: 127.0.0.1"),
    ("http://user:pw@10.0.0.1:8080/", "Blocked private/reserved IP: 10.0.0.1"),
    ("http://%31%32%37.0.0.1/", "Blocked private/reserved IP: 127.0.0.1"),
    ("http://%6C%6F%63%61%6C%68%6F%73%74/", "Blocked host: localhost"),
    ("http://LOCALHOST../", "Blocked host: localhost"),
    ("http://metadata.google.internal/computeMetadata/v1/", "Blocked host: metadata.google.internal"),
    ("http://169.254.169.254/latest/meta-data", "Blocked host: 169.254.169.254"),
    ("http://169.254.1.1/", "Blocked private/reserved IP: 169.254.1.1"),
    ("http://100.64.0.1/", "Blocked private/reserved IP: 100.64.0.1"),
    ("http://[::ffff:100.64.0.1]/", "Blocked private/reserved IP: 100.64.0.1"),
    ("http://224.0.0.1/", "Blocked private/reserved IP: 224.0.0.1"),
    ("http://240.0.0.1/", "Blocked private/reserved IP: 240.0.0.1"),
    ("http://255.255.255.255/", "Blocked private/reserved IP: 255.255.255.255"),
    ("http://mixed.test/", "Blocked private/reserved IP: 10.1.2.3"),
    ("http://rebind.test/", "Blocked private/reserved IP: 127.0.0.1"),
    ("http://does-not-resolve.test/", "Could not resolve host: does-not-resolve.test"),
    ("FTP://public.test/f", "Blocked scheme: ftp"),
    ("file:///etc/passwd", "Blocked scheme: file"),
    ("data:text/html,<b>x</b>", "Blocked scheme: data"),
    ("http:///path", "No hostname in URL"),
    ("http://:80/", "No hostname in URL"),
    ("http:public.test/x", "No hostname in URL"),
    ("public.test:8080", "No hostname in URL"),
])
def test_refused(url, message):
    with pytest.raises(ValueError) as info:
        ssrf.validate_url(url)
    assert str(info.value) == message


@pytest.mark.parametrize("url", [
    "http://127.0.0.1\\@public.test/",  # a browser reads the backslash as a slash
    "http://public.test /",
    "http://%00public.test/",
    "http://%2F127.0.0.1/",
    "http://[::1/",
    "http://[public.test]/",
])
def test_ambiguous_spellings_are_refused(url):
    with pytest.raises(ValueError):
        ssrf.validate_url(url)


@pytest.mark.parametrize("url", [
    "http://8.8.8.8/", "http://1.1/", "http://0127.0.0.1/", "http://100.128.0.1/",
    "https://public.test:8443/path?q=1#f", "gopher://public.test/", "http://[2606:4700::1111]/",
])
def test_passes_unchanged(url):
    assert ssrf.validate_url(url) is url


def test_constants_and_reject_if_internal():
    assert ssrf.BLOCKED_SCHEMES == {"ftp", "file", "data"}
    assert "169.254.169.254" in ssrf.BLOCKED_HOSTS and "localhost" in ssrf.BLOCKED_HOSTS
    assert ssrf._EXTRA_BLOCKED_V4 == [ipaddress.ip_network("100.64.0.0/10")]
    with pytest.raises(ValueError, match=r"^Blocked private/reserved IP: 10\.0\.0\.1$"):
        ssrf._reject_if_internal(ipaddress.ip_address("::ffff:10.0.0.1"))
    assert ssrf._reject_if_internal(ipaddress.ip_address("8.8.8.8")) is None


def test_seam_is_off_by_default_and_explicit():
    with pytest.raises(ValueError):
        ssrf.validate_url("http://127.0.0.1:8000/")
    ssrf._allow_addresses_for_testing(["127.0.0.1"])
    assert ssrf.validate_url("http://127.0.0.1:8000/") == "http://127.0.0.1:8000/"
    with pytest.raises(ValueError):
        ssrf.validate_url("http://127.0.0.2/")
    ssrf._clear_testing_seam()
    with pytest.raises(ValueError):
        ssrf.validate_url("http://127.0.0.1:8000/")


def test_non_string_url_is_a_type_error():
    with pytest.raises(TypeError, match="url must be str, not"):
        ssrf.validate_url(b"http://public.test/")
