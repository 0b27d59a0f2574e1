"""Request middleware of the telemetry layer; see the module `observability`."""
__all__: list[str] = []
