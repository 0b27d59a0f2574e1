"""Robots rules: one fresh read of a site's /robots.txt per check."""

async def is_allowed(url: str, user_agent: str = "*") -> bool:
    """True unless a disallow rule for '*' or exactly `user_agent` is a prefix of the URL's path."""
