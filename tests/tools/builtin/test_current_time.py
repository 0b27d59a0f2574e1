import datetime
import zoneinfo

import pytest

from quarlo.tools.builtin.current_time import CurrentTimeTool


async def test_default_is_utc():
    out = await CurrentTimeTool().execute()
    assert list(out) == ["iso", "timezone", "unix"]
    assert out["timezone"] == "UTC" and out["iso"].endswith("+00:00")
    assert isinstance(out["unix"], float)


@pytest.mark.parametrize("zone,offset", [("Asia/Jakarta", "+07:00"), ("Etc/GMT+5", "-05:00"), ("UTC", "+00:00")])
async def test_named_zones(zone, offset):
    out = await CurrentTimeTool().execute(zone, extra="ignored")
    assert out["timezone"] == zone and out["iso"].endswith(offset)
    parsed = datetime.datetime.fromisoformat(out["iso"])
    assert round(parsed.timestamp(), 6) == round(out["unix"], 6)
    assert abs(out["unix"] - datetime.datetime.now().timestamp()) < 5


async def test_iso_form_per_microsecond():
    seen_fraction = False
    for _ in range(50):
        out = await CurrentTimeTool().execute(timezone="Asia/Jakarta")
        iso = out["iso"]
        assert iso[4] == "-" and iso[10] == "T"
        if "." in iso:
            seen_fraction = True
            assert len(iso.split(".")[1]) == len("123456+07:00")
        else:
            assert len(iso) == len("2026-01-01T00:00:00+07:00")
            assert out["unix"] == int(out["unix"])
    assert seen_fraction


@pytest.mark.parametrize("zone,shown", [
    ("Mars/Base", "'Mars/Base'"), ("", "''"), ("/etc/localtime", "'/etc/localtime'"),
    ("../etc/passwd", "'../etc/passwd'"), ("Europe//Paris", "'Europe//Paris'"), ("it's", "\"it's\""),
])
async def test_unknown_zones(zone, shown):
    with pytest.raises(ValueError) as e:
        await CurrentTimeTool().execute(zone)
    assert str(e.value) == "unknown timezone: " + shown
    assert e.value.__cause__ is not None


async def test_not_found_cause_kind():
    with pytest.raises(ValueError) as e:
        await CurrentTimeTool().execute("Mars/Base")
    assert isinstance(e.value.__cause__, zoneinfo.ZoneInfoNotFoundError)


async def test_non_text_zone_is_type_error():
    with pytest.raises(TypeError):
        await CurrentTimeTool().execute(5)


def test_schema():
    t = CurrentTimeTool()
    assert t.name == "current_time"
    assert t.description == "Get the current date and time in an IANA timezone (default UTC)."
    a, b = t.input_schema, t.input_schema
    assert a == b == {"type": "object", "properties": {"timezone": {
        "type": "string", "description": "IANA timezone name, e.g. 'Asia/Jakarta'", "default": "UTC"}}}
    assert a is not b
    a["properties"]["timezone"]["default"] = "x"
    assert t.input_schema["properties"]["timezone"]["default"] == "UTC"


@pytest.mark.parametrize("zone", [
    "Zürich/Ost", "tab\there", "line\nbreak", "\x00nul", "zero\u200bwidth", "nbsp\u00a0", "\u3000ideographic",
    "quote'and\"both", "back\\slash", "emoji🙂", "\ud800lone", "\U000e0001tag", "\x7fdel", "\x85nel",
])
async def test_unknown_zone_is_quoted_like_repr(zone):
    with pytest.raises(ValueError) as e:
        await CurrentTimeTool().execute(zone)
    assert str(e.value) == "unknown timezone: " + repr(zone)
