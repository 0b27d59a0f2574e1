"""The report generator of the evaluation runtime."""
from quarlo.runtime.evaluation.report.generator import InMemoryReportGenerator as InMemoryReportGenerator

__all__ = ["InMemoryReportGenerator"]
