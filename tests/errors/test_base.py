import pytest

from quarlo.errors.base import QuarloError


def test_message_alone_gives_default_code_empty_details_and_message_as_text():
    err = QuarloError("boom")
    assert (err.message, err.code, err.details) == ("boom", "UNKNOWN_ERROR", {})
    assert str(err) == "boom"
    assert err.args == ("boom",)
    assert isinstance(err, Exception)


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (("m", "MY_CODE", {"k": 1}), {}),
        ((), {"message": "m", "code": "MY_CODE", "details": {"k": 1}}),
        (("m",), {"details": {"k": 1}, "code": "MY_CODE"}),
    ],
)
def test_text_form_is_the_message_alone_whatever_the_call_form(args, kwargs):
    err = QuarloError(*args, **kwargs)
    assert str(err) == "m"
    assert err.code == "MY_CODE"
    assert err.details == {"k": 1}


def test_empty_message_gives_empty_text():
    assert str(QuarloError("")) == ""


def test_non_empty_details_is_shared_with_the_raiser():
    details = {"a": 1}
    err = QuarloError("m", details=details)
    assert err.details is details
    details["b"] = 2
    err.details["c"] = 3
    assert details == {"a": 1, "b": 2, "c": 3}


def test_empty_details_is_replaced_by_a_dict_of_the_errors_own():
    details = {}
    err = QuarloError("m", details=details)
    assert err.details is not details
    details["late"] = 1
    assert err.details == {}


def test_errors_made_without_details_never_share_them():
    a, b = QuarloError("a"), QuarloError("b")
    a.details["k"] = 1
    assert b.details == {}


def test_constructor_validates_nothing():
    err = QuarloError("m", code="lower-case code", details={"x": [1, {"y": None}]})
    assert err.code == "lower-case code"
    assert err.details == {"x": [1, {"y": None}]}


def test_fields_are_plain_and_writable_and_the_error_can_be_raised():
    err = QuarloError("m")
    err.code = "OTHER"
    assert err.code == "OTHER"
    with pytest.raises(QuarloError, match="^m$"):
        raise err


def test_class_name_and_cause_chain_work_as_for_python_exceptions():
    try:
        try:
            raise ValueError("inner")
        except ValueError as inner:
            raise QuarloError("outer") from inner
    except QuarloError as err:
        assert type(err).__name__ == "QuarloError"
        assert isinstance(err.__cause__, ValueError)


def test_python_subclass_passing_the_root_arguments_by_name():
    class MyError(QuarloError):
        def __init__(self, what):
            super().__init__(message=f"bad {what}", code="MY_ERROR", details={"what": what})

    err = MyError("x")
    assert (str(err), err.code, err.details) == ("bad x", "MY_ERROR", {"what": "x"})
