"""Token counters and the token usage tracker."""
