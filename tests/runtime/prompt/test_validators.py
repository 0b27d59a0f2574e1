import pytest

from quarlo.runtime.prompt.validators import PromptValidator, ValidationResult, ValidationSeverity
from quarlo.runtime.prompt.validators.builtin import EmptyPromptValidator, TokenLimitValidator
from quarlo.runtime.prompt.validators.engine import PromptValidationResult, PromptValidatorEngine
from quarlo.tools.contracts import ValidationResult as ToolsValidationResult


class Fixed(PromptValidator):
    """Returns the given finding (or raises it) and records the text it saw."""

    def __init__(self, finding):
        self.finding, self.seen = finding, []

    name = "fixed"
    severity = ValidationSeverity.INFO

    def validate(self, prompt, context):
        self.seen.append(prompt)
        if isinstance(self.finding, Exception):
            raise self.finding
        return self.finding


def finding(valid, code=None, fix=None, error="msg"):
    return ValidationResult(valid=valid, error=error, error_code=code,
                            coerced_values={} if fix is None else {"auto_fix": fix})


async def run(*validators, prompt="p"):
    return await PromptValidatorEngine(list(validators)).validate(prompt, None)


def test_severity_and_contract():
    assert ValidationSeverity("warning") is ValidationSeverity.WARNING and ValidationSeverity.ERROR == "error"
    with pytest.raises(ValueError):
        ValidationSeverity("fatal")
    assert ValidationResult is ToolsValidationResult

    class NoSeverity(PromptValidator):
        name = "x"

        def validate(self, prompt, context):
            return None

    with pytest.raises(TypeError):
        NoSeverity()


@pytest.mark.parametrize("prompt, ok", [("", False), (" \t\n\r", False), ("\u3000\u00a0\x1c", False), ("  x ", True),
                                         ("\u200b", True), ("\ufeff", True), (None, False)])
def test_empty_validator(prompt, ok):
    r = EmptyPromptValidator().validate(prompt, None)
    if ok:
        assert (r.valid, r.error, r.error_code, r.coerced_values) == (True, None, None, {})
    else:
        assert (r.valid, r.error, r.error_code, r.coerced_values) == (False, "Prompt is empty", "error", {})


def test_token_limit_validator():
    v = TokenLimitValidator()
    assert (v.name, v.severity, v._max_tokens) == ("token_limit", ValidationSeverity.ERROR, 8000)
    assert v.validate("a" * 32003, None).valid
    r = v.validate("a" * 32004, None)
    assert (r.valid, r.error, r.error_code) == (False, "Token limit exceeded: 8001 > 8000", "error")
    assert list(r.coerced_values.items()) == [("token_count", 8001), ("limit", 8000)]
    assert not TokenLimitValidator(0).validate("", None).valid
    assert TokenLimitValidator(max_tokens=1).validate("", None).valid
    with pytest.raises(TypeError):
        v.validate(None, None)
    assert EmptyPromptValidator().name == "empty_prompt" and isinstance(v, PromptValidator)


async def test_engine_without_validators():
    for engine in (PromptValidatorEngine(), PromptValidatorEngine([])):
        r = await engine.validate("text", None)
        assert (r.passed, r.prompt, r.results, r.errors, r.warnings) == (True, "text", [], [], [])


async def test_rejection_does_not_stop_the_run():
    later = Fixed(finding(True))
    r = await run(Fixed(finding(False, "error")), later)
    assert not r.passed and len(r.results) == 2 and later.seen == ["p"]


@pytest.mark.parametrize("f, passed, errors, warnings", [
    (finding(False, "warning"), True, 1, 0),
    (finding(True, "warning"), True, 0, 1),
    (finding(False, None), True, 1, 0),
    (finding(False, "error"), False, 1, 0),
])
async def test_classification(f, passed, errors, warnings):
    r = await run(Fixed(f))
    assert (r.passed, len(r.errors), len(r.warnings)) == (passed, errors, warnings)


async def test_auto_fix_replaces_the_text():
    second = Fixed(finding(False, "info", fix="fixed text"))
    third = Fixed(finding(False, "error"))
    r = await run(Fixed(finding(False, "info", fix="first fix")), second, third)
    assert second.seen == ["first fix"] and third.seen == ["fixed text"]
    assert r.prompt == "fixed text" and not r.passed


@pytest.mark.parametrize("f", [finding(True, "info", fix="x"), finding(False, "error", fix="x"),
                               finding(False, "warning", fix="x"), finding(False, "info", fix=""),
                               finding(False, "info")])
async def test_no_fix(f):
    assert (await run(Fixed(f))).prompt == "p"


async def test_failing_validator_is_a_rejecting_finding():
    after = Fixed(finding(True))
    r = await run(Fixed(RuntimeError("broken")), after)
    assert not r.passed and after.seen == ["p"] and r.prompt == "p"
    assert (r.results[0].valid, r.results[0].error, r.results[0].error_code) == (False, "Validator failed: broken", "error")


async def test_unreadable_finding_leaves_two_entries():
    r = await run(Fixed(object()))
    assert len(r.results) == 2 and r.results[1].error.startswith("Validator failed: ")


async def test_order_and_add():
    seen = []

    class Named(Fixed):
        def validate(self, prompt, context):
            seen.append(self.tag)
            return finding(True)

    a, b = Named(None), Named(None)
    a.tag, b.tag = "a", "b"
    engine = PromptValidatorEngine([a])
    engine.add_validator(b)
    engine.add_validator(b)
    await engine.validate("p", None)
    assert seen == ["a", "b", "b"]


def test_result_record():
    r = PromptValidationResult(True, "p")
    assert r.results == [] and r.errors is not r.errors
