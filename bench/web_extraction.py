"""Main-content extraction throughput: quarlo's extract_smart against readability-lxml on saved pages.

Run from the repository root after building (scripts/build):
    PYTHONPATH=build/python /usr/bin/python3 bench/web_extraction.py
Prints, per page and overall, pages per second for both and the ratio quarlo / readability (goal: >= 10).
The peer is Debian's python3-readability (readability-lxml: lxml parse, scoring, title and summary).
Rounds alternate between the two; each rate is the best of ROUNDS rounds.
"""
import pathlib
import sys
import time

from readability import Document

from quarlo.infrastructure.web.base import extract_smart

PAGES = pathlib.Path(__file__).resolve().parents[1] / "tests" / "fixtures" / "web" / "pages"
MIN_SECONDS = 0.2
ROUNDS = 3


def rate(fn, html):
    """Calls per second of fn(html), measured for at least MIN_SECONDS after one warm-up call."""
    fn(html)
    calls = 0
    start = time.perf_counter()
    while True:
        fn(html)
        calls += 1
        elapsed = time.perf_counter() - start
        if elapsed >= MIN_SECONDS:
            return calls / elapsed


def quarlo_extract(html):
    return extract_smart(html, "page")


def readability_extract(html):
    doc = Document(html)
    return doc.title(), doc.summary()


def main():
    pages = sorted(PAGES.glob("*.html"))
    if not pages:
        sys.exit(f"no pages under {PAGES}")
    print(f"{'page':<24}{'KiB':>8}{'quarlo/s':>12}{'readability/s':>16}{'ratio':>9}")
    total_q = total_r = 0.0
    for path in pages:
        html = path.read_text(encoding="utf-8", errors="replace")
        q = r = 0.0
        for _ in range(ROUNDS):
            q = max(q, rate(quarlo_extract, html))
            r = max(r, rate(readability_extract, html))
        total_q += 1 / q
        total_r += 1 / r
        print(f"{path.stem:<24}{len(html.encode()) / 1024:>8.0f}{q:>12.1f}{r:>16.1f}{q / r:>9.1f}")
    print(f"{'all pages, one each':<32}{len(pages) / total_q:>12.1f}{len(pages) / total_r:>16.1f}"
          f"{total_r / total_q:>9.1f}")
    print(f"ratio quarlo / readability-lxml (goal >= 10): {total_r / total_q:.1f}")


if __name__ == "__main__":
    main()
