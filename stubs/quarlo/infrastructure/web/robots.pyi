"""Robots rules: one fresh read of a site's /robots.txt per check."""

async def is_allowed(url: str, user_agent: str = "*") -> bool:
    """True unless a disallow line that applies to '*' or to exactly `user_agent` is a prefix of the
    URL's path. Reads scheme://host/robots.txt afresh (5-second time-out, no redirects); a missing
    file, any status but 200 and any failure to read it mean True. Raises ValueError only for a URL
    that cannot be split."""
