"""Infrastructure services: web access."""
