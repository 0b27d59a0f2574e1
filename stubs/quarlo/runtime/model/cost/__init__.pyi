"""Cost calculators and the cost tracker."""
