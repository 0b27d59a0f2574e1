import pytest

from quarlo.core.errors import CircularDependencyError, DuplicateServiceError, ScopeError, ServiceNotFoundError
from quarlo.errors.base import QuarloError


@pytest.mark.parametrize(
    "err, message, code, details",
    [
        (ServiceNotFoundError("Foo"), "Service 'Foo' not found", "SERVICE_NOT_FOUND", {"service": "Foo"}),
        (DuplicateServiceError(service="Foo"), "Service 'Foo' is already registered", "DUPLICATE_SERVICE",
         {"service": "Foo"}),
        (CircularDependencyError(["A", "B", "A"]), "Circular dependency detected: A -> B -> A", "CIRCULAR_DEPENDENCY",
         {"chain": ["A", "B", "A"]}),
        (CircularDependencyError(chain=["A"]), "Circular dependency detected: A", "CIRCULAR_DEPENDENCY",
         {"chain": ["A"]}),
        (CircularDependencyError([]), "Circular dependency detected: ", "CIRCULAR_DEPENDENCY", {"chain": []}),
        (ScopeError(), "Scoped service resolved outside scope", "SCOPE_ERROR", {}),
        (ScopeError("Cannot resolve scoped service 'Db' without scope"),
         "Cannot resolve scoped service 'Db' without scope", "SCOPE_ERROR", {}),
    ],
)
def test_messages_codes_and_details(err, message, code, details):
    assert (str(err), err.code, err.details) == (message, code, details)


def test_chain_is_the_list_itself_and_each_class_derives_from_the_root_alone():
    chain = ["A", "B"]
    assert CircularDependencyError(chain).details["chain"] is chain
    for cls in (ServiceNotFoundError, CircularDependencyError, DuplicateServiceError, ScopeError):
        assert cls.__bases__ == (QuarloError,)
