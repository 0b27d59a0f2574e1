"""The dependency-injection library of the service container: provider kinds (quarlo.core.di.providers) and declarative provider groups (quarlo.core.di.containers)."""
