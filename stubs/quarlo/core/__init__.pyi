"""The composition root and core services: the service container, the engine, the plugin bridge,
shared records, the name registry, lifecycle, modules, scopes, registration decorators and
package discovery."""
from quarlo.core import container as container
from quarlo.core import decorators as decorators
from quarlo.core import discovery as discovery
from quarlo.core import engine as engine
from quarlo.core import errors as errors
from quarlo.core import lifecycle as lifecycle
from quarlo.core import module as module
from quarlo.core import plugins as plugins
from quarlo.core import registry as registry
from quarlo.core import scope as scope
from quarlo.core import types as types

__all__ = [
    "container",
    "decorators",
    "discovery",
    "engine",
    "errors",
    "lifecycle",
    "module",
    "plugins",
    "registry",
    "scope",
    "types",
]
