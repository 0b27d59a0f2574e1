import importlib
import itertools
import sys
import textwrap

import pytest

from quarlo.core import decorators
from quarlo.core.container import Container
from quarlo.core.discovery import scan_and_register, scan_package
from quarlo.core.errors import DuplicateServiceError

KEYS = ["services", "plugins", "middleware", "commands", "event_handlers"]
_counter = itertools.count()


@pytest.fixture
def make_package(tmp_path, monkeypatch):
    """Writes a package of modules ({relative path: source}) under a fresh name and returns the name."""
    monkeypatch.syspath_prepend(str(tmp_path))
    made = []

    def make(files):
        name = f"app_pkg_{next(_counter)}"
        for path, source in files.items():
            target = tmp_path / name / path
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(textwrap.dedent(source))
        importlib.invalidate_caches()
        made.append(name)
        return name

    decorators.reset()
    yield make
    decorators.reset()
    for name in list(sys.modules):
        if any(name == m or name.startswith(m + ".") for m in made):
            del sys.modules[name]


SERVICES = {
    "__init__.py": "",
    "services.py": """
        from quarlo.core.decorators import provides, plugin, onevent

        class Store: pass

        @provides(Store)
        class SqlStore: pass

        @provides(Store, "transient")
        class OtherStore: pass

        @plugin
        class Extra: pass

        @onevent("ready")
        def on_ready(event): pass
    """,
    "sub/__init__.py": "",
    "sub/more.py": """
        from quarlo.core.decorators import provides, command

        class Mailer: pass

        @provides(Mailer, "scoped")
        class SmtpMailer: pass

        @command("send")
        def send(): pass
    """,
}


def test_scan_loads_every_module_below_the_package(make_package):
    name = make_package(SERVICES)
    found = scan_package(name)
    assert list(found) == KEYS
    assert [cls.__name__ for cls in found["services"]] == ["SqlStore", "OtherStore", "SmtpMailer"]
    assert f"{name}.sub.more" in sys.modules
    assert [cls.__name__ for cls in found["plugins"]] == ["Extra"]
    assert list(found["event_handlers"]) == ["ready"]
    assert [f.__name__ for f in found["commands"]] == ["send"]


def test_unknown_package_gives_an_empty_dict():
    assert scan_package("no_such_package_anywhere") == {}


def test_plain_module_is_loaded_alone(make_package):
    name = make_package({"__init__.py": "", "single.py": "from quarlo.core.decorators import plugin\n"
                                                          "@plugin\nclass P: pass\n"})
    found = scan_package(f"{name}.single")
    assert list(found) == KEYS
    assert [cls.__name__ for cls in found["plugins"]] == ["P"]


def test_a_module_failing_with_an_import_error_is_skipped(make_package):
    name = make_package({
        "__init__.py": "",
        "a_broken.py": """
            from quarlo.core.decorators import plugin
            @plugin
            class BeforeFailure: pass
            import module_that_does_not_exist
        """,
        "b_fine.py": "from quarlo.core.decorators import plugin\n@plugin\nclass Fine: pass\n",
    })
    found = scan_package(name)
    assert sorted(cls.__name__ for cls in found["plugins"]) == ["BeforeFailure", "Fine"]
    assert f"{name}.a_broken" not in sys.modules


def test_other_failures_reach_the_caller(make_package):
    name = make_package({
        "__init__.py": "",
        "bad.py": "from quarlo.core.decorators import provides\n@provides(object, 'Singleton')\nclass X: pass\n",
    })
    with pytest.raises(ValueError, match="Invalid lifetime 'Singleton'"):
        scan_package(name)
    container = Container()
    with pytest.raises(ValueError):
        scan_and_register(container, name)


def test_after_reset_a_loaded_package_contributes_nothing(make_package):
    name = make_package(SERVICES)
    scan_package(name)
    decorators.reset()
    assert scan_package(name) == {key: {} for key in KEYS}
    container = Container()
    scan_and_register(container, name)
    assert container._custom_services == {}


def test_scan_and_register_registers_the_first_service_of_each_type_name(make_package):
    name = make_package(SERVICES)
    container = Container()
    scan_and_register(container, "no_such_package_anywhere", name, name)
    services = container._custom_services
    assert list(services) == ["Store", "Mailer"]
    assert services["Store"]["implementation"].__name__ == "SqlStore"
    assert services["Mailer"]["lifetime"] == "scoped"
    assert services["Store"]["instance"] is None


def test_scan_and_register_without_names_does_nothing():
    container = Container()
    scan_and_register(container)
    assert container._custom_services == {}


def test_same_type_name_in_two_modules_shares_one_key(make_package):
    name = make_package({
        "__init__.py": "",
        "a.py": "from quarlo.core.decorators import provides\nclass Cache: pass\n@provides(Cache)\nclass A: pass\n",
        "b.py": "from quarlo.core.decorators import provides\nclass Cache: pass\n@provides(Cache)\nclass B: pass\n",
    })
    container = Container()
    scan_and_register(container, name)
    assert container._custom_services["Cache"]["implementation"].__name__ == "A"


def test_registered_names_are_skipped_and_factory_names_end_the_call(make_package):
    name = make_package(SERVICES)
    container = Container()
    container.register(type("Store", (), {}), "mine", "singleton")
    scan_and_register(container, name)
    assert container._custom_services["Store"]["implementation"] == "mine"
    assert "Mailer" in container._custom_services

    container = Container()
    container._factories["Mailer"] = lambda: None
    with pytest.raises(DuplicateServiceError, match="Service 'Mailer' is already registered"):
        scan_and_register(container, name)
    assert list(container._custom_services) == ["Store"]
