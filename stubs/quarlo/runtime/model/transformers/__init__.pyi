"""Provider-specific request transformers, response adapters and streaming adapters: interfaces in the modules request, response and streaming."""

