import dataclasses

import pytest

from quarlo.runtime.prediction import contracts as c
from quarlo.runtime.prediction.errors import PredictionValidationError

F = c.Falsifier
P = c.CalibratedPrior
B = c.CalibrationBasis

TYPES_STRING = ("), not a tuple of strings: membership would be SUBSTRING containment, so any source_type contained "
                "in it \u2014 including the empty one \u2014 would settle the prediction. Pass a one-element tuple.")
NOT_SEQUENCE = ("), not a sequence of strings: a truthy non-sequence passes an emptiness check and is then never "
                "iterated by anything, so it declares nothing about what would settle this")
EMPTY_TYPES = ("falsifier.required_source_types is empty: the caller has not said what kind of observation would "
               "settle this")
NEGATIVE = (" is negative: `abs(error) <= tolerance` can then never hold, so the falsifier answers INCORRECT on an "
            "exact match. Zero is the tolerance that means 'exactly this number'")


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(comparator="exact", expected_outcome="up"), EMPTY_TYPES),
        (dict(comparator="", expected_outcome="up", required_source_types=()), "falsifier.comparator must be named"),
        (dict(comparator="exact", expected_outcome="", required_source_types=("m",)),
         "falsifier.expected_outcome must be non-empty"),
        (dict(comparator="exact", expected_outcome="up", required_source_types="monitoring"),
         "falsifier.required_source_types is a string ('monitoring'" + TYPES_STRING),
        (dict(comparator="exact", expected_outcome="up", required_source_types=b"m"),
         "falsifier.required_source_types is a string (b'm'" + TYPES_STRING),
        (dict(comparator="exact", expected_outcome="up", required_source_types={"m"}),
         "falsifier.required_source_types is a set ({'m'}" + NOT_SEQUENCE),
        (dict(comparator="exact", expected_outcome="up", required_source_types=("monitoring", 7)),
         "falsifier.required_source_types member 7 is a int, not a string: it can never equal an "
         "Evidence.source_type, so it silently narrows the gate"),
        (dict(comparator="exact", expected_outcome="up", required_source_types=("a", "")),
         "falsifier.required_source_types contains an empty member: an empty string equals no source_type this "
         "package will accept, and reintroduces the settles-against-anything hole one level down"),
        (dict(comparator="numeric", expected_outcome="3", required_source_types=("m",)),
         "comparator 'numeric' requires a tolerance"),
        (dict(comparator="numeric", expected_outcome="3", tolerance=-1e-9, required_source_types=("m",)),
         "falsifier.tolerance -1e-09" + NEGATIVE),
    ],
)
def test_falsifier_refusals(kwargs, message):
    with pytest.raises(PredictionValidationError) as info:
        F(**kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize("tolerance", [float("nan"), float("inf"), True, "0.1"])
def test_falsifier_tolerance_goes_through_the_number_gate(tolerance):
    with pytest.raises(PredictionValidationError, match=r"^falsifier\.tolerance (is a|nan|inf)"):
        F("numeric", "3", tolerance, ("m",))


def test_falsifier_comparator_type_is_checked_before_emptiness():
    with pytest.raises(PredictionValidationError, match=r"^falsifier\.comparator is a int \(5\), not a string"):
        F(5, "x", None, ())


def test_falsifier_accepts_and_normalises():
    f = F("numeric", "3", 0, ["monitoring"])
    assert f.required_source_types == ("monitoring",) and type(f.required_source_types) is tuple
    assert f.tolerance == 0 and type(f.tolerance) is int
    assert F("exact", "x", 0.5, ("m", "m")).required_source_types == ("m", "m")
    assert F("NUMERIC", " ", None, (" ",)).tolerance is None
    assert F("numeric", "1", -0.0, ("m",)).tolerance == 0.0
    g = F(comparator="numeric", expected_outcome="3", tolerance=0, required_source_types=("monitoring",))
    assert f == g and hash(f) == hash(g) and f != F("numeric", "3", 1, ["monitoring"])
    assert repr(f) == "Falsifier(comparator='numeric', expected_outcome='3', tolerance=0, " \
                      "required_source_types=('monitoring',))"
    with pytest.raises(dataclasses.FrozenInstanceError):
        f.tolerance = 1
    with pytest.raises(TypeError):
        F("exact")


PRIOR_WHY_RANGE = ("it is a probability, and a prior outside the unit interval makes every calibration error "
                   "computed from it a number with no reading")


@pytest.mark.parametrize(
    "args, message",
    [
        ((1.0000001, None, "unstated", 0), "calibrated_prior.stated 1.0000001 outside [0.0, 1.0]: " + PRIOR_WHY_RANGE),
        ((None, -0.5, B.CALIBRATED, 3),
         "calibrated_prior.calibrated -0.5 outside [0.0, 1.0]: it is a probability measured from settled "
         "predictions, and a rate outside the unit interval is one no count of settlements could have produced"),
        ((None, None, "unstated", True),
         "calibrated_prior.n_settled is a bool (True), not an int: it is how many settled predictions this prior "
         "was measured over, and spec 10 compares it against the calibration_min_n floor"),
        ((None, None, "unstated", 3.0), "calibrated_prior.n_settled is a float (3.0), not an int"),
        ((None, None, "unstated", -1),
         "calibrated_prior.n_settled -1 is negative: a count of settled predictions below zero is under every floor "
         "it is compared against, so it reports insufficient_data for a reason that cannot be true"),
        ((2.0, None, "bogus", -1), "calibrated_prior.basis is 'bogus', which is not a CalibrationBasis"),
        ((2.0, None, "unstated", -1), "calibrated_prior.stated 2.0 outside"),
        (("0.5", None, "unstated", 0), "calibrated_prior.stated is a str ('0.5'), not a number"),
        ((float("nan"), None, "unstated", 0), "calibrated_prior.stated nan is not finite"),
    ],
)
def test_prior_refusals(args, message):
    with pytest.raises(PredictionValidationError) as info:
        P(*args)
    assert str(info.value).startswith(message)


def test_prior_normalises():
    p = P(None, None, "unstated", 0)
    assert p.basis is B.UNSTATED and p.stated is None
    q = P(1, -0.0, B.CALIBRATED, 12)
    assert q.stated == 1.0 and type(q.stated) is float and type(q.calibrated) is float
    assert q == P(1.0, 0.0, "calibrated", 12) and hash(q) == hash(P(1.0, 0.0, "calibrated", 12))

    class Count(int):
        pass

    assert type(P(None, None, "other", Count(4)).n_settled) is Count
    with pytest.raises(TypeError):
        P(None, None, "unstated")
