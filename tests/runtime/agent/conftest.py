"""Scripted chat models for the agent tests, and the providers' stand-in OpenAI-compatible server."""
import importlib.util
import pathlib
import sys

_here = pathlib.Path(__file__).resolve().parent
if str(_here) not in sys.path:
    sys.path.insert(0, str(_here))

_spec = importlib.util.spec_from_file_location(
    "_agent_providers_standin", _here.parents[1] / "providers" / "conftest.py")
_standin = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_standin)
standin = _standin.standin
