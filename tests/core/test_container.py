import pytest

from quarlo.core.container import Container
from quarlo.core.errors import DuplicateServiceError


class Store:
    pass


def test_register_stores_a_record_under_the_types_own_name():
    container = Container()
    assert container._custom_services == {}
    assert container.register(Store, "impl", "whatever") is None
    record = container._custom_services["Store"]
    assert record == {"service_type": Store, "implementation": "impl", "lifetime": "whatever", "instance": None}


def test_a_name_already_registered_as_service_or_factory_is_refused():
    container = Container()
    container.register(service_type=Store, implementation=1, lifetime="singleton")
    with pytest.raises(DuplicateServiceError) as info:
        container.register(Store, 2, "singleton")
    assert (info.value.code, info.value.details) == ("DUPLICATE_SERVICE", {"service": "Store"})
    assert container._custom_services["Store"]["implementation"] == 1

    container._factories["Other"] = object()
    with pytest.raises(DuplicateServiceError):
        container.register(type("Other", (), {}), 1, "singleton")
    assert "Other" not in container._custom_services
