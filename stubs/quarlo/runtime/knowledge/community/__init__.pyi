"""Community detection and reports over the knowledge graph. The package itself exports nothing."""
__all__: list[str]
