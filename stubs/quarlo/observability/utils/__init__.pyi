"""Identifier and time helpers: the modules `id_generators` and `time_utils`."""
from quarlo.observability.utils import id_generators as id_generators, time_utils as time_utils

__all__ = ["id_generators", "time_utils"]
