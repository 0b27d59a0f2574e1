from quarlo.errors.base import QuarloError as QuarloError
from quarlo.errors.middleware import MiddlewareError as MiddlewareError
