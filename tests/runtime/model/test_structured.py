import inspect

import pytest

from quarlo.runtime import model as model_pkg
from quarlo.runtime.model import structured
from quarlo.runtime.model.structured import (_FENCE_RE, StructuredOutputError, _candidate_payloads,
                                             _first_balanced_json, format_retry_feedback, parse_structured)
from quarlo.errors.base import QuarloError


class Point:
    """A schema type the way the validation layer offers one: model_validate builds it or raises ValueError."""

    def __init__(self, x, y):
        self.x, self.y = x, y

    @classmethod
    def model_validate(cls, value):
        if not isinstance(value, dict) or set(value) != {"x", "y"}:
            raise ValueError(f"1 validation error for Point: expected an object with x and y, got {value!r}")
        return cls(value["x"], value["y"])


def xy(p):
    return (p.x, p.y)


def test_surface():
    assert inspect.signature(parse_structured).parameters.keys() == {"text", "schema"}
    assert not issubclass(StructuredOutputError, QuarloError) and issubclass(StructuredOutputError, Exception)
    e = StructuredOutputError("why", "  all  ")
    assert (str(e), e.message, e.text) == ("why", "why", "  all  ")
    assert not hasattr(model_pkg, "parse_structured")


@pytest.mark.parametrize("text, expected", [
    ('{"x": 1, "y": 2}', (1, 2)),
    ('Here you go:\n```json\n{"x": 3, "y": 4}\n```\nThanks', (3, 4)),
    ('Here:\n```\n{"x": 5, "y": 6}\n```', (5, 6)),
    ('Result:\n```yaml\n{"x": 7, "y": 8}\n```', (7, 8)),
    ('The point {"x": 9, "y": 10} is it.', (9, 10)),
    ('{"x": "```json {\\"bad\\": 1}```", "y": 0}', ("```json {\"bad\": 1}```", 0)),
    ('noise {"x": "}{[", "y": "\\"q\\"\\\\"} end', ("}{[", '"q"\\')),
])
def test_parses(text, expected):
    assert xy(parse_structured(text, Point)) == expected


@pytest.mark.parametrize("text", [
    'see ```json\n[1, 2]\n``` and ```json\n{"x": 1, "y": 2}\n```',
    "[1, 2, 3]",
    "42",
])
def test_first_decoding_candidate_decides(text):
    with pytest.raises(StructuredOutputError) as e:
        parse_structured(text, Point)
    assert e.value.message.startswith("Output is valid JSON but does not match Point: 1 validation error for Point")
    assert isinstance(e.value.__cause__, ValueError) and e.value.text == text


@pytest.mark.parametrize("text, got", [("[1, 2]", "list [1, 2]"), ("42", "int 42"), ('"text"', "str 'text'"),
                                       ("null", "None"), ('```json\n[{"level": "INFO"}]\n```', None)])
def test_a_config_record_refuses_any_other_json_value_as_not_matching(text, got):
    from quarlo.config.base import LoggingConfig, ValidationError

    with pytest.raises(StructuredOutputError) as e:
        parse_structured(text, LoggingConfig)
    assert e.value.message.startswith("Output is valid JSON but does not match LoggingConfig: "
                                      "1 validation error for LoggingConfig\n  expected a mapping of LoggingConfig's "
                                      "fields, got " + (got or ""))
    assert isinstance(e.value.__cause__, ValidationError) and e.value.text == text
    assert e.value.__cause__.errors[0]["loc"] == ""


@pytest.mark.parametrize("text", ["1" * 5000, '{"x": ' + "9" * 5000 + ', "y": 1}', 'see ```json\n' + "1" * 4301 + "\n```"],
                         ids=["bare", "in-an-object", "fenced"])
def test_an_integer_too_long_to_convert_is_output_that_does_not_parse(text):
    with pytest.raises(StructuredOutputError) as e:
        parse_structured(text, Point)
    assert e.value.message.startswith("No parseable JSON found in model output (last JSON error: Exceeds the limit "
                                      "(4300 digits) for integer string conversion")
    assert e.value.__cause__ is None and e.value.text == text


@pytest.mark.parametrize("text", ["", "   \n\t"])
def test_nothing_to_parse(text):
    with pytest.raises(StructuredOutputError) as e:
        parse_structured(text, Point)
    assert e.value.message == "No parseable JSON found in model output" and e.value.__cause__ is None
    assert e.value.text == text


def test_last_json_error_is_reported():
    with pytest.raises(StructuredOutputError) as e:
        parse_structured("  just words  ", Point)
    assert e.value.message == ("No parseable JSON found in model output (last JSON error: "
                               "Expecting value: line 1 column 1 (char 0))")
    assert e.value.text == "  just words  "
    with pytest.raises(StructuredOutputError, match=r"last JSON error: Expecting property name enclosed in double quotes: line 1 column 3 \(char 2\)\)$"):
        parse_structured('a stray { bracket } then {"x": 1, "y": 2}', Point)


def test_stray_unclosed_bracket_hides_later_object():
    with pytest.raises(StructuredOutputError, match="No parseable JSON"):
        parse_structured('list [ of things and {"x": 1, "y": 2}', Point)


@pytest.mark.parametrize("text", [
    "a ```json\n{}\n``` b ```[1]``` ```` c ``````",
    "```yaml\nk: v\n``` ```JSON {}``` ```json\u3000\u2028{\"a\": 1}\u00a0```",
    "unclosed ```json {\"a\": 1}",
    "é ``` é ``` ü",
])
def test_fences_match_the_published_pattern(text):
    fenced = [m.strip() for m in _FENCE_RE.findall(text) if m.strip()]
    whole = [text.strip()] if text.strip() else []
    balanced = [_first_balanced_json(text)] if _first_balanced_json(text) else []
    assert _candidate_payloads(text) == whole + fenced + balanced


@pytest.mark.parametrize("text, expected", [
    ("{]}", "{]}"), ("[{]", "[{]"), ("none", ""), ("{ open", ""), ("[1] {\"a\": 2}", "[1]"),
    ('{"a": "\\\\"} x', '{"a": "\\\\"}'), ("\ud800 {}", "{}"),
])
def test_first_balanced_json(text, expected):
    assert _first_balanced_json(text) == expected


def test_duplicates_stay():
    assert _candidate_payloads(' {"a": 1} ') == ['{"a": 1}', '{"a": 1}']


def test_other_failures_pass_through():
    class Broken:
        @classmethod
        def model_validate(cls, value):
            raise KeyError("not a validation failure")

    with pytest.raises(KeyError):
        parse_structured("{}", Broken)
    with pytest.raises(TypeError, match="schema must be a schema type with a model_validate operation.*got 5"):
        parse_structured("{}", 5)
    with pytest.raises(TypeError, match="text must be a str, got bytes"):
        parse_structured(b"{}", Point)


def test_retry_feedback():
    e = StructuredOutputError("line one\nline two " + "x" * 500, "ignored text")
    assert format_retry_feedback(e) == (
        "Your previous response could not be parsed as the required JSON.\n"
        "Error: line one\nline two " + "x" * 500 + "\n"
        "Respond again with ONLY a valid JSON object matching the required schema \u2014 no prose, no markdown fences.")


def test_with_a_pydantic_model_when_available():
    pydantic = pytest.importorskip("pydantic")

    class User(pydantic.BaseModel):
        name: str
        age: int

    assert parse_structured('```json\n{"name": "a", "age": 3}\n```', User) == User(name="a", age=3)
    with pytest.raises(StructuredOutputError, match="does not match User: 1 validation error for User") as e:
        parse_structured('{"name": "a", "age": "old"}', User)
    assert isinstance(e.value.__cause__, pydantic.ValidationError)
