import pytest

from quarlo.plugins.dependency import check_version_constraint, parse_semver
from quarlo.plugins.validator import _parse_semver

# Component texts whose verdict CPython's int() gives: the conversion must agree on every one.
COMPONENTS = [
    "0", "7", "007", "+5", "-3", "-0", "1_0", "1_000_000", " 12 ", "\t4\n", "\u30009\u3000", "\xa01\x85",
    "\x1c2\x1f", "\u20282", "\x852", "", " ", "+", "-", "_1", "1_", "1__0", "+_1", "- 1", "1 0", "0x10", "1e3", "1-beta", "v1",
    "x", "1\x00", "\x001", "½", "1\ud800", "9223372036854775807", "-9223372036854775808",
]


def cpython_int(text):
    try:
        return int(text)
    except ValueError:
        return None


@pytest.mark.parametrize("text", COMPONENTS)
@pytest.mark.parametrize("parse", [parse_semver, _parse_semver])
def test_components_read_as_cpython_int_reads_them(parse, text):
    expected = cpython_int(text)
    if expected is None:
        with pytest.raises(ValueError) as info:
            parse(f"1.{text}.0")
        assert repr(text) in str(info.value)
    else:
        assert parse(f"1.{text}.0") == (1, expected, 0)


@pytest.mark.parametrize("parse", [parse_semver, _parse_semver])
def test_components_beyond_64_bits_are_refused_not_wrapped(parse):
    with pytest.raises(ValueError, match="99999999999999999999"):
        parse("1.99999999999999999999.0")


@pytest.mark.parametrize(
    "text, semver, engine",
    [
        ("1.2.3", (1, 2, 3), (1, 2, 3)),
        ("1.2", (1, 2, 0), IndexError),
        ("1", "Invalid semver: 1", IndexError),
        ("1.2.3.4", "Invalid semver: 1.2.3.4", (1, 2, 3)),
        ("x", "Invalid semver: x", ValueError),
        ("", "Invalid semver: ", ValueError),
        ("1.2.3-beta", ValueError, ValueError),
        ("1..3", ValueError, ValueError),
        ("v1.2.3", ValueError, ValueError),
        ("1.2.", ValueError, ValueError),
        ("-1.0.0", (-1, 0, 0), (-1, 0, 0)),
        (" 1 . 2 . 3 ", (1, 2, 3), (1, 2, 3)),
    ],
)
def test_the_two_version_rules(text, semver, engine):
    for parse, want in ((parse_semver, semver), (_parse_semver, engine)):
        if isinstance(want, tuple):
            assert parse(text) == want
        elif isinstance(want, str):
            with pytest.raises(ValueError) as info:
                parse(text)
            assert str(info.value) == want
        else:
            with pytest.raises(want):
                parse(text)


CONSTRAINTS = [
    ("garbage", "*", True),
    ("garbage", "", True),
    ("1.0.0", "^1.2.3", True),
    ("1.99.99", "^1.2.3", True),
    ("2.0.0", "^1.2.3", False),
    ("0.9.9", "^1.2.3", False),
    ("0.0.0", "^0.2.3", True),
    ("0.9.9", "^0.2.3", True),
    ("1.0.0", "^0.2.3", False),
    ("1.2.0", "~1.2.3", True),
    ("1.2.99", "~1.2.3", True),
    ("1.1.9", "~1.2.3", False),
    ("1.3.0", "~1.2.3", False),
    ("1.0.5", "~1", True),
    ("1.1.0", "~1", False),
    ("1.4.0", "^1.x", True),
    ("1.5.0", ">=1.0.0,<2.0.0", True),
    ("2.0.0", ">=1.0.0, <2.0.0", False),
    ("1.0.0", ">= 1.0", True),
    ("1.0.0", ">=1.0.0 ", True),
    ("1.0.0", ">=1.0.0\n", True),
    ("1.0.0", ">", False),
    ("1.0.0", "<", False),
    ("1.0.0", "==", False),
    ("1.0.0", "==1.0", True),
    ("1.0.1", ">1.0.0", True),
    ("1.0.0", "<=1.0.0", True),
    ("0.9.0", "<1.0.0", True),
    ("2.0.0", "<1.0.0, >=abc", False),
    ("1.0.0", ",", True),
    ("1.0.0", "1.0.0,", True),
    ("1.0.0", " ^1.0.0", False),
    ("1.0.0", " ^1.0.0, >=0.1.0", True),
    ("1.0.0", " *", False),
    ("1.2.3", "1.2.3", True),
    ("1.2", "1.2.0", False),
    ("1.2.0", "1.2", False),
    ("01.2.3", "1.2.3", False),
    ("1.0.0", "!=2.0.0", False),
    ("1.0.0", "=1.0.0", False),
]


@pytest.mark.parametrize("version, constraint, expected", CONSTRAINTS)
def test_constraints(version, constraint, expected):
    assert check_version_constraint(version, constraint) is expected


@pytest.mark.parametrize(
    "version, constraint, message",
    [
        ("garbage", "*,*", "Invalid semver: garbage"),
        ("0.5.0", "<1.0.0, >=abc", "Invalid semver: abc"),
        ("1.0.0", ">=", "Invalid semver: ="),
        ("1.0.0", "<=", "Invalid semver: ="),
        ("1.0.0", "~1.x", "'x'"),
        ("1.0.0", "~", "''"),
        ("1.0.0", "^", "''"),
        ("1.0.0", "~=1.0", "'=1'"),
        ("1.0.0", "===1.0.0", "'=1'"),
    ],
)
def test_malformed_constraints_raise_value_error(version, constraint, message):
    with pytest.raises(ValueError) as info:
        check_version_constraint(version, constraint)
    assert message in str(info.value)
