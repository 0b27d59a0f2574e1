"""Middleware chains: the Middleware interface, MiddlewarePipeline and MiddlewareError."""
from quarlo.errors.middleware import MiddlewareError as MiddlewareError
from quarlo.middleware.base import Middleware as Middleware
from quarlo.middleware.pipeline import MiddlewarePipeline as MiddlewarePipeline

__all__ = ["Middleware", "MiddlewareError", "MiddlewarePipeline"]
