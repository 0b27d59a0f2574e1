"""The interceptor interface of the request pipeline."""
from quarlo.runtime.interceptors.base import Interceptor as Interceptor

__all__ = ["Interceptor"]
