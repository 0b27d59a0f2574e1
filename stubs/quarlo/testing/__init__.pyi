"""Test doubles: `container.TestContainer` (a Container with per-class overrides) and the
recording fakes of `fakes` (FakeLogger, FakeEventEmitter, FakeCache)."""
from quarlo.testing import container as container
from quarlo.testing import fakes as fakes

__all__ = ["container", "fakes"]
