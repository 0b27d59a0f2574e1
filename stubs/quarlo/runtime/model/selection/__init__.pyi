"""Model selection: the selector interface and record (selector), the strategy names (strategies) and the default selector (default)."""

