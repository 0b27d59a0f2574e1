import quarlo.runtime.prediction as package
from quarlo.runtime.prediction import contracts, errors, lesson, reporting, runtime

SOURCES = {"LessonGateResult": lesson, "LessonPromotionResult": lesson, "CalibrationReport": reporting,
           "PredictionPlan": runtime}


def test_surface_binds_the_very_objects_in_code_point_order():
    assert package.__all__ == sorted(package.__all__) and len(set(package.__all__)) == len(package.__all__)
    for name in package.__all__:
        source = SOURCES.get(name) or (errors if name.startswith("Prediction") and name.endswith("Error") else contracts)
        assert getattr(package, name) is getattr(source, name)
    namespace = {}
    exec("from quarlo.runtime.prediction import *", namespace)
    assert set(namespace) - {"__builtins__"} == set(package.__all__)
    for absent in ("PredictionRuntime", "InMemoryPredictionStore", "SQLitePredictionStore", "require_text"):
        assert absent not in namespace
    assert package.__all__.index("PredictionError") < package.__all__.index("PredictionErrorKind")
