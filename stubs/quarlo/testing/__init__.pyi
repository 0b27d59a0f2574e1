from quarlo.testing import container as container
from quarlo.testing import fakes as fakes

__all__ = ["container", "fakes"]
