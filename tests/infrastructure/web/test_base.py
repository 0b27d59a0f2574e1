"""The scraper interface and main-content extraction."""
import pathlib

import pytest

from quarlo.infrastructure.web.base import BaseScraper, extract_smart, logger

PAGES = pathlib.Path(__file__).resolve().parents[2] / "fixtures" / "web" / "pages"


def text(html):
    return extract_smart(html, "u")["text"]


def test_result_shape():
    result = extract_smart("<title>T</title><body><p>x</p></body>", "/path/to/file.html")
    assert list(result) == ["url", "title", "text", "content"]
    assert result == {"url": "/path/to/file.html", "title": "T", "text": "x", "content": "x"}
    assert extract_smart("", "u") == {"url": "u", "title": "", "text": "", "content": ""}


@pytest.mark.parametrize("html, want", [
    ("<main>outer<article>inner</article></main>", "inner"),
    ("<body><main>m</main><div role='main'>r</div></body>", "m"),
    ("<div class='content'>c</div><div role='main'>r</div>", "r"),
    ("<body>b<div role='Main'>cap</div></body>", "b\ncap"),
    ("<body>b<div role='Main' class='x MainArea'>cap</div></body>", "cap"),
    ("<body>b<div class='domain-list'>d</div></body>", "d"),
    ("<body>b<div class='PAGE-CONTENT'>d</div></body>", "d"),
    ("<aside><article>kept</article></aside>", "kept"),
    ("<head><title>T</title></head><p>one</p><p>two</p>", "T\none\ntwo"),
    ("<body><article><header><nav>n</nav>h</header><p>a</p><footer>f</footer><aside>s</aside>"
     "<script>x()</script><style>p{}</style></article><footer>out</footer></body>", "a"),
    ("<body><p>Read <a href='/x'>this link</a> now.</p></body>", "Read\nthis link\nnow."),
    ("<body><p>\u00a0 spaced \u3000</p><p> </p><pre>a\n\nb</pre></body>", "spaced\na\n\nb"),
    ("<body>Fish &amp; chips &lt;3 &#x263A; &copy</body>", "Fish & chips <3 \u263a \u00a9"),
    ("plain text body", "plain text body"),
    ("<body><p>unclosed <b>tags <i>everywhere</body>", "unclosed\ntags\neverywhere"),
    ("<BODY><DIV CLASS='Content'>upper</DIV></BODY>", "upper"),
])
def test_extraction_rules(html, want):
    result = extract_smart(html, "u")
    assert result["text"] == want
    assert result["content"] == result["text"]


@pytest.mark.parametrize("html, title", [
    ("<title>\n  Spaced  Title \n</title>", "\n  Spaced  Title \n"),
    ("<title>text <b>and element</b></title>", ""),
    ("<title><span>nested</span></title>", "nested"),
    ("<title></title>", ""),
    ("<p>no title</p>", ""),
    ("<title>first</title><title>second</title>", "first"),
])
def test_title(html, title):
    assert extract_smart(html, "u")["title"] == title


def test_lone_surrogates_and_huge_nesting_do_not_break():
    assert text("<p>a\udcffb</p>") == "a\udcffb"
    assert text("<div>" * 200000 + "deep") == "deep"


def test_real_pages():
    book = extract_smart((PAGES / "rustdoc-book.html").read_text(), "book")
    assert book["title"] == "What is rustdoc? - The rustdoc book"
    assert book["text"].startswith("What is rustdoc?\nThe standard Rust distribution ships with a tool called\nrustdoc")
    assert "Keyboard shortcuts" not in book["text"]  # the help popup lies outside <main>
    std = extract_smart((PAGES / "rust-std-option.html").read_text(), "std")
    assert std["title"] == "std::option - Rust"
    assert "Optional values." in std["text"]
    zlib = extract_smart((PAGES / "zlib-how.html").read_text(), "zlib")  # no landmark: the body
    assert zlib["title"] == "zlib Usage Example"
    assert zlib["text"].startswith("zlib Usage Example\nWe often get questions")
    for page in PAGES.glob("*.html"):
        result = extract_smart(page.read_text(errors="replace"), str(page))
        assert result["text"] and result["text"] == result["content"]


def test_type_errors_name_the_argument():
    with pytest.raises(TypeError, match="html must be str, not"):
        extract_smart(b"<p>x</p>", "u")
    with pytest.raises(TypeError, match="url must be str, not"):
        extract_smart("<p>x</p>", None)


def test_base_scraper_is_abstract():
    with pytest.raises(TypeError):
        BaseScraper()

    class OnlyScrape(BaseScraper):
        async def scrape(self, url, cookies=None, proxy=None):
            return {}

    with pytest.raises(TypeError):
        OnlyScrape()

    class Both(OnlyScrape):
        async def search(self, query, max_results=5):
            return []

    assert Both()._timeout == 30.0
    assert Both(timeout=2.5)._timeout == 2.5
    assert hasattr(logger, "warning")
