import inspect

import pytest

from quarlo.memory.summarizer import ExtractiveSummarizer


@pytest.mark.parametrize("contents, expected", [
    ([], ""),
    (["", "   \n\t"], ""),
    (["First point. Second point."], "First point."),
    (["  Indented lead. Rest of it"], "Indented lead."),
    (["No full stop at all"], "No full stop at all."),
    (["Ends with dots..."], "Ends with dots."),
    (["Spaced stop ."], "Spaced stop ."),
    ([". starts with a stop"], ""),
    (["..."], "."),
    (["Dr. Smith called."], "Dr."),
    (["Line one\nLine two"], "Line one\nLine two."),
    (["Alpha. beta", "Gamma"], "Alpha. Gamma."),
    (["End.\tTab stays"], "End.\tTab stays."),
])
async def test_leads(contents, expected):
    assert await ExtractiveSummarizer().summarize(contents) == expected


@pytest.mark.parametrize("limit, expected", [(10, "Alpha beta"), (0, ""), (1000, "Alpha beta. Gamma.")])
async def test_limit_cuts_without_suffix(limit, expected):
    assert await ExtractiveSummarizer(limit).summarize(["Alpha beta. x", "Gamma"]) == expected


async def test_limit_counts_characters_not_bytes():
    text = "é" * 999
    assert await ExtractiveSummarizer().summarize([text]) == text + "."
    assert len(await ExtractiveSummarizer(5).summarize(["ééééééé"])) == 5


def test_signature_and_errors():
    assert str(inspect.signature(ExtractiveSummarizer)) == "(max_chars=1000)"
    assert inspect.iscoroutinefunction(ExtractiveSummarizer.summarize)
    with pytest.raises(TypeError, match="max_chars"):
        ExtractiveSummarizer("10")
