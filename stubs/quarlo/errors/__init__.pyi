from quarlo.errors.base import QuarloError as QuarloError
from quarlo.errors.provider import ProviderError as ProviderError
from quarlo.errors.provider import ProviderNotFoundError as ProviderNotFoundError
