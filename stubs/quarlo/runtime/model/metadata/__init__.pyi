"""The model metadata registry lives in quarlo.runtime.model.metadata.registry."""

