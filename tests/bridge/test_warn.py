"""The bridge's one way to raise a warning from C++, against warnings.warn called from Python."""
import inspect
import warnings

import pytest

from quarlo import _bridge_testing as bt


def caught(fn):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        fn()
    return [(w.category, str(w.message), w.filename, w.lineno) for w in seen]


def from_python(category, text, stacklevel):
    warnings.warn(text, category, stacklevel=stacklevel)


def from_bridge(category, text, stacklevel):
    bt.warn(category, text, stacklevel)  # C++ has no frame: counted from this helper, as warnings.warn above


@pytest.mark.parametrize("category", [DeprecationWarning, UserWarning, RuntimeWarning])
@pytest.mark.parametrize("text", ["plain", "lone \udc80 surrogate and \x00 NUL", "\u00e9\U0001F600"])
@pytest.mark.parametrize("stacklevel", [1, 2, 3])
def test_warn_is_warnings_warn(category, text, stacklevel):
    # both calls on one line, so that stacklevel 2 (this line) and 3 (caught's) name the same place
    python, bridge = caught(lambda: from_python(category, text, stacklevel)), caught(lambda: from_bridge(category, text, stacklevel))
    assert len(python) == 1
    if stacklevel == 1:  # each helper's own line
        assert python[0][:3] == bridge[0][:3]
    else:
        assert python == bridge


def test_warn_utf8_text_keeps_surrogates_and_raises_under_error_filter():
    assert caught(lambda: bt.warn_utf8(UserWarning, "a \udc80 b".encode("utf-8", "surrogatepass")))[0][1] == "a \udc80 b"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning, match="^now an error$"):
            bt.warn(DeprecationWarning, "now an error")


def test_stacklevel_one_is_the_python_caller():
    line = inspect.currentframe().f_lineno + 1
    seen = caught(lambda: bt.warn(UserWarning, "here"))
    assert seen == [(UserWarning, "here", __file__, line)]
