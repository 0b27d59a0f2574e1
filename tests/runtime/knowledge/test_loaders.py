import csv
import errno
import io
import json
import os
import pathlib
import re
import subprocess
import sys
import zipfile
import zlib

import pytest
from package_copy import MAPPED, package_copy, run_child
from pages import Pages

import quarlo.runtime.knowledge.loaders as loaders
from quarlo.infrastructure.web import ssrf
from quarlo.runtime.knowledge.loaders import (
    CSVLoader,
    DOCXLoader,
    HTMLLoader,
    JSONLoader,
    LoadedDocument,
    Loader,
    LoaderRegistry,
    PDFLoader,
    TextLoader,
    WebLoader,
    XLSXLoader,
    default_loader_registry,
)

FIXTURES = pathlib.Path(__file__).parent / "fixtures"
FILE_LOADERS = [
    (TextLoader, "Text", "text"),
    (HTMLLoader, "HTML", "html"),
    (JSONLoader, "JSON", "json"),
    (CSVLoader, "CSV", "csv"),
    (XLSXLoader, "XLSX", "xlsx"),
    (DOCXLoader, "DOCX", "docx"),
    (PDFLoader, "PDF", "pdf"),
]


def fixture(name):
    return str(FIXTURES / name)


def test_loaded_document_record_and_loader_protocol():
    a, b = LoadedDocument("x"), LoadedDocument("x")
    assert (a.title, a.metadata) == ("", {})
    a.metadata["k"] = 1
    assert b.metadata == {}
    assert LoadedDocument("x", "t", {"k": 1}) == LoadedDocument(content="x", title="t", metadata={"k": 1})
    assert LoadedDocument("x", "t") != LoadedDocument("x", "u")

    class Duck:
        async def load(self, source):
            return LoadedDocument(source)

    assert isinstance(Duck(), Loader) and isinstance(TextLoader(), Loader)
    assert not isinstance(object(), Loader)
    assert loaders.__all__ == [
        "CSVLoader", "DOCXLoader", "HTMLLoader", "JSONLoader", "LoadedDocument", "Loader", "LoaderRegistry",
        "PDFLoader", "TextLoader", "WebLoader", "XLSXLoader", "default_loader_registry",
    ]


@pytest.mark.parametrize(("cls", "word", "kind"), FILE_LOADERS)
@pytest.mark.parametrize("source", ["", "missing/file.x", "./data//nothing.x", "."])
async def test_not_found_quotes_the_source_as_passed(cls, word, kind, source, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(FileNotFoundError) as info:
        await cls().load(source)
    assert str(info.value) == f"{word} source not found: {source}"


@pytest.mark.parametrize(
    "source", ["notes/./a.md", "notes//a.md", "./notes/a.md", "notes/a.md/", "notes/../notes/a.md", "//x/../y"]
)
async def test_path_text_is_the_pure_path_form(source, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "notes").mkdir()
    (tmp_path / "notes" / "a.md").write_text("hello")
    expected = str(pathlib.PurePosixPath(source))
    if source.startswith("//"):
        with pytest.raises(FileNotFoundError):
            await TextLoader().load(source)
        return
    doc = await TextLoader().load(source)
    assert doc.metadata == {"path": expected, "loader": "text"}
    assert doc.title == "a"


@pytest.mark.parametrize(
    ("name", "data", "content", "title"),
    [
        ("annual.report.txt", b"a\r\nb\rc\n", "a\nb\nc\n", "annual.report"),
        (".notes", b"\xef\xbb\xbfbom kept", "\ufeffbom kept", ".notes"),
        ("empty.md", b"", "", "empty"),
        ("file.", "caf\u00e9 \u2028".encode(), "caf\u00e9 \u2028", "file."),
    ],
)
async def test_text_loader(tmp_path, name, data, content, title):
    (tmp_path / name).write_bytes(data)
    doc = await TextLoader().load(str(tmp_path / name))
    assert (doc.content, doc.title) == (content, title)


@pytest.mark.parametrize("cls", [TextLoader, HTMLLoader, JSONLoader, CSVLoader])
async def test_invalid_utf8_names_the_file_and_the_byte(tmp_path, cls):
    path = tmp_path / "bad.txt"
    path.write_bytes(b"fine\nthen \xff here")
    with pytest.raises(UnicodeDecodeError) as info:
        await cls().load(str(path))
    assert info.value.start == 10 and str(path) in str(info.value)



@pytest.fixture
def unreadable(tmp_path):
    """A regular file this process may not open for reading."""
    if os.geteuid() != 0:
        path = tmp_path / "locked.txt"
        path.write_text("locked")
        path.chmod(0)
        yield str(path)
        path.chmod(0o600)
        return
    path = "/proc/sys/vm/drop_caches"  # write-only, for root too
    try:
        open(path).close()
    except PermissionError:
        yield path
        return
    except OSError:
        pass
    pytest.skip("no regular file here refuses reading")


async def test_unreadable_file_raises_the_os_error(unreadable):
    with pytest.raises(PermissionError) as info:
        await TextLoader().load(unreadable)
    e = info.value
    assert (e.errno, e.strerror, e.filename) == (errno.EACCES, os.strerror(errno.EACCES), unreadable)


async def test_html_loader(tmp_path):
    (tmp_path / "page.html").write_text(
        "<html><head><title>Page Title</title></head><body><nav>menu</nav><article><h1>Head</h1>"
        "<p>Body text</p><script>x()</script></article></body></html>"
    )
    (tmp_path / "untitled.htm").write_text("<body><script>only()</script></body>")
    doc = await HTMLLoader().load(str(tmp_path / "page.html"))
    assert (doc.content, doc.title, doc.metadata["loader"]) == ("Head\nBody text", "Page Title", "html")
    doc = await HTMLLoader().load(str(tmp_path / "untitled.htm"))
    assert (doc.content, doc.title) == ("", "")


@pytest.mark.parametrize(
    "text",
    [
        '{"b": 1, "a": []}',
        '{"x": 123456789012345678901234567890, "s": "caf\u00e9 \\u2028 \\u0001 \\"q\\" \\\\ /"}',
        "[1.50, 1e2, -0.0, 1e16, 1.5e-5, 0.0001, NaN, Infinity, -Infinity, true, false, null, {}]",
        '{"k": 1, "j": 2, "k": 3}',
        '"bare string"',
        "42",
        '{"nested": {"deep": [[], [1, {"z": null}]]}}',
        "[1.50, 1e2, -0.0, 1e16, 1.5e-5, 0.0001, 1e400, -1e400, 5e-324, 1.7976931348623157e308, 0.1, 12345.678e-3]",
        "[-0, -12, 999999999999999999, -999999999999999999, 18446744073709551615, 0E0]",
        "[0.0012345678901234567, 12345678901234567890.5, 1.5e-0000000000000000000007, -2E+00000000000000000002]",
        r'{"\u00e9\t": "\ud83d\ude00 \u0000\u001f\u007f\b\f\n\r\t é \u2029 \/", "": [""]}',
        r'["lone \ud800 surrogate"]',
        "\r\n [ \t1 ,\r\n 2 ]\r\n",
        "[" * 300 + "]" * 300,
    ],
)
async def test_json_loader_writes_back_like_the_standard_library(tmp_path, text):
    (tmp_path / "data.json").write_text(text)
    doc = await JSONLoader().load(str(tmp_path / "data.json"))
    assert doc.content == json.dumps(json.loads(text), indent=2, ensure_ascii=False)
    assert (doc.title, doc.metadata["loader"]) == ("data", "json")


@pytest.mark.parametrize(
    "text",
    [
        # Integers past 64 bits, NaN and nesting past any fixed depth, with repeated keys among them.
        '{"a": 1, "b": [NaN, -Infinity, 1e400], "a": {"n": 123456789012345678901234567890, "n": -0}, "c": 0, "a": []}',
        '{"\\u0061": 1, "a": 18446744073709551616, "\\ud800": 2, "\\ud800": [3]}',
        "[" * 600 + "1" + "]" * 600,
        '{"k": ' * 400 + "[]" + "}" * 400,
        "[" * 5000 + "]" * 5000,
        "1" * 5000,
        # Not JSON: each fault at the place and with the message Python's reader gives.
        "\ufeff[1]",
        "",
        "[1, 2,]",
        '{"a": 1,}',
        '{"a" 1}',
        "{1: 2}",
        "[1 2]",
        "[1, \x00]",
        '["a\x00"]',
        '["caf\u00e9", "\\q"]',
        '"\\ud83d\\u12"',
        '["\u00e9\u00e9\\u12\u00e9"]',
        '\n\n  ["unterminated',
        "[1] [2]",
        "[-]",
        "[1.e5, 2]",
    ],
)
async def test_json_loader_reads_and_refuses_as_the_standard_library(tmp_path, text):
    (tmp_path / "data.json").write_text(text, encoding="utf-8", errors="surrogatepass")
    try:
        expected = json.dumps(json.loads(text), indent=2, ensure_ascii=False)
    except Exception as e:  # noqa: BLE001 - the loader raises whatever the standard library raises
        with pytest.raises(type(e)) as info:
            await JSONLoader().load(str(tmp_path / "data.json"))
        assert str(info.value) == f"{tmp_path / 'data.json'}: {e}"
        if isinstance(e, json.JSONDecodeError):
            assert (info.value.msg, info.value.pos, info.value.lineno, info.value.colno) == (e.msg, e.pos, e.lineno, e.colno)
            assert info.value.doc == text
        return
    assert (await JSONLoader().load(str(tmp_path / "data.json"))).content == expected


@pytest.mark.parametrize("broken", [False, True])
def test_a_long_json_file_is_written_or_refused_off_the_loop(tmp_path, broken):
    # Numbers past 64 bits and NaN, which only Python's reader read before, and a NUL at the end
    # of a long file, which only it refused with its message.
    words = ["123456789012345678901234567890", "NaN", "1.5", '"caf\u00e9"'] * 1_000_000
    text = "[" + ", ".join(words) + (", \x00]" if broken else "]")
    path = tmp_path / "long.json"
    path.write_text(text)
    out = bounded_load(JSONLoader, str(path))
    if broken:
        at = len(text) - 2
        assert out.get("error") == "JSONDecodeError", out
        assert out["message"] == f"{path}: Expecting value: line 1 column {at + 1} (char {at})", out
    else:
        assert out["content"] == len("[\n" + ",\n".join("  " + w for w in words) + "\n]"), out
    # The text (the document, or the error's `doc`) is written by a worker: the loop thread touches
    # next to none of its pages (bench/knowledge_long_loads.py has the loop thread's time for it).
    assert out["text_pages"] > 5000 and out["loop_pages"] < out["text_pages"] / 20, out


@pytest.mark.parametrize("name, data, error", [
    ("deep.json", b"[" * 100_000 + b"]" * 100_000, RecursionError),
    ("digits.json", b'{"n": ' + b"7" * 100_000 + b"}", ValueError),
    ("nul.json", b'{"a": 1}\x00{"b": 2}', json.JSONDecodeError),
    ("broken.json", b'{"a": 1,\n "b": nope}', json.JSONDecodeError),
], ids=["deep", "digits", "nul", "broken"])
async def test_every_json_loader_error_names_the_file(tmp_path, name, data, error):
    path = tmp_path / name
    path.write_bytes(data)
    with pytest.raises(error) as info:
        await JSONLoader().load(str(path))
    assert str(info.value).startswith(f"{path}: ")
    if error is json.JSONDecodeError:  # the reader's own account is kept beside the file's name
        e = info.value
        assert (e.msg, e.pos, e.lineno, e.colno) == {"nul.json": ("Extra data", 8, 1, 9),
                                                   "broken.json": ("Expecting value", 15, 2, 7)}[name]
        assert e.doc == data.decode() and str(e) == f"{path}: {e.msg}: line {e.lineno} column {e.colno} (char {e.pos})"


async def test_json_loader_object_form_and_errors(tmp_path):
    (tmp_path / "o.json").write_text('{"b": 1, "a": []}')
    assert (await JSONLoader().load(str(tmp_path / "o.json"))).content == '{\n  "b": 1,\n  "a": []\n}'
    for name, data in [("bom.json", b"\xef\xbb\xbf{}"), ("empty.json", b""), ("tail.json", b"{} x")]:
        (tmp_path / name).write_bytes(data)
        with pytest.raises(json.JSONDecodeError):
            await JSONLoader().load(str(tmp_path / name))


def dict_reader_text(raw):
    """What csv.DictReader makes of the file, written the loader's way."""
    lines = []
    for record in csv.DictReader(io.StringIO(raw, newline="")):
        parts = []
        for key, value in record.items():
            parts.append(f"{key}: {value}")
        lines.append(", ".join(parts))
    return "\n".join(lines)


@pytest.mark.parametrize(
    "raw",
    [
        "",
        "name,age\n",
        "name,age\nAnn,31\nBob,40\n",
        "name,age\n\nAnn,31\n\nBob,40\n\n",
        "name,age\n,\n",
        "name,age\nCid\n",
        "name,age\nDee,22,x,y\n",
        "a,a\n1,2\n",
        "\nAnn,31\n",
        " name,age \n Ann , 31\n",
        "\ufeffname,age\nAnn,31\n",
        'a,b\n"x,""y""","l1\r\nl2"\r\n',
        "a\r1\r2",
        'a,b\n"q"tail,z\n',
        'a\n"open',
        "a,b,a\n1,2\n",
        "h\nx,it's\n",
        "h\nv,\"w \\ \"\n",
    ],
)
async def test_csv_loader_matches_dict_reader(tmp_path, raw):
    path = tmp_path / "t.csv"
    path.write_bytes(raw.encode())
    doc = await CSVLoader().load(str(path))
    assert doc.content == dict_reader_text(raw)
    assert (doc.title, doc.metadata) == ("t", {"path": str(path), "loader": "csv"})


async def test_xlsx_loader():
    doc = await XLSXLoader().load(fixture("workbook.xlsx"))
    assert doc.content == "# Data\na, 1\nb, \n\n# Notes\n"
    assert (doc.title, doc.metadata["loader"]) == ("workbook", "xlsx")
    doc = await XLSXLoader().load(fixture("types.xlsx"))
    assert doc.content == (
        "# Offset\n, , , \n, , , \n, , x, \n, , , y\n\n"
        "# Types\n3\n2.5\n0.5\n2024-01-05 00:00:00\nTrue\n\n13:05:09\n-7\n\n"
        "# Merged\nx, \n\n"
        "# Hidden\nsecret"
    )


async def test_docx_loader():
    doc = await DOCXLoader().load(fixture("paragraphs.docx"))
    assert doc.content == "Report\n\nSales rose"
    # The body table stands between its neighbours, one line per row with its cells tab-separated; the
    # header's text stays out.
    doc = await DOCXLoader().load(fixture("minutes.2024.docx"))
    assert doc.content == (
        "Overview\nfirst line\nsecond line\nleft\tright \u00b7 caf\u00e9\ncell text\t\nafter the table")
    assert (doc.title, doc.metadata) == ("minutes.2024", {"path": fixture("minutes.2024.docx"), "loader": "docx"})
    assert (await DOCXLoader().load(fixture("table_only.docx"))).content == "only in a table"


def para(text):
    return f"<w:p><w:r><w:t>{text}</w:t></w:r></w:p>" if text else "<w:p/>"


def cell(*blocks):
    return "<w:tc><w:tcPr/>" + "".join(blocks) + "</w:tc>"


def table(*rows):
    """A table of rows, each a list of cells or the markup of a whole row."""
    return "<w:tbl><w:tblPr/>" + "".join(r if isinstance(r, str) else "<w:tr>" + "".join(r) + "</w:tr>"
                                         for r in rows) + "</w:tbl>"


@pytest.mark.parametrize(
    ("body", "content"),
    [
        # Rows in order, between the paragraphs around the table; an empty cell keeps its column.
        (para("before") + table([cell(para("a")), cell(para("b"))], [cell(para("")), cell(para("d"))])
         + para("after"), "before\na\tb\n\td\nafter"),
        # A cell's paragraphs (empty ones left out) and a nested table's cells join with blanks.
        (table([cell(para("one"), para(""), para("two")),
                cell(table([cell(para("inner")), cell(para("x"))]), para("tail"))]), "one two\tinner x tail"),
        # Rows and cells wrapped in content controls are read; a text box inside a cell is not.
        (table("<w:sdt><w:sdtContent><w:tr>" + cell(para("wrapped")) + "</w:tr></w:sdtContent></w:sdt>",
               ["<w:sdt><w:sdtContent>" + cell(para("c")) + "</w:sdtContent></w:sdt>",
                cell('<w:p><w:r><w:t>seen</w:t></w:r><w:r><mc:AlternateContent><mc:Choice><w:txbxContent>'
                     + para("boxed") + "</w:txbxContent></mc:Choice></mc:AlternateContent></w:r></w:p>")]),
         "wrapped\nc\tseen"),
        # Two tables in a row, each with a row of only empty cells.
        (table([cell(para(""))]) + table([cell(para("")), cell(para(""))]), "\n\t"),
    ],
)
async def test_docx_body_tables_keep_their_cell_text(tmp_path, body, content):
    path = zip_with(tmp_path / "tables.docx", {
        "word/document.xml": '<?xml version="1.0"?><w:document xmlns:w="w" xmlns:mc="mc"><w:body>'
                             + body + "<w:sectPr/></w:body></w:document>"})
    assert (await DOCXLoader().load(path)).content == content


async def test_pdf_loader():
    doc = await PDFLoader().load(fixture("report.pdf"))
    assert doc.content == "First page text\n\n\n\nThird page text"
    assert (doc.title, doc.metadata) == ("Quarterly Summary", {"path": fixture("report.pdf"), "loader": "pdf", "pages": 3})
    doc = await PDFLoader().load(fixture("q3.summary.pdf"))
    assert (doc.content, doc.title, doc.metadata["pages"]) == ("Only text here", "q3.summary", 3)


EMBEDDED_FONT_TEXT = "\n\n".join(
    f"Page {n}: café, naïve, Ωmega\nSecond line of page {n}\n\nFooter in a form: déjà vu" for n in range(1, 5))


@pytest.mark.parametrize(
    ("name", "content", "title", "pages"),
    [
        # One compressed TrueType font on every page and in a footer form.
        ("embedded_font.pdf", EMBEDDED_FONT_TEXT, "Embedded Font Manual", 4),
        # The same font in a file whose streams are all encrypted (owner password only).
        ("owner_password.pdf", "\n\n".join(f"Owner-locked page {n}: café" for n in range(1, 4)), "untitled", 3),
    ],
)
async def test_pdf_pages_sharing_an_embedded_font_keep_their_text(name, content, title, pages):
    # Each page reads the font programs and Unicode maps the document decoded once; a second load
    # of the same file gives the same text.
    for _ in range(2):
        doc = await PDFLoader().load(fixture(name))
        assert (doc.content, doc.title, doc.metadata["pages"]) == (content, title, pages)


def pdf_file(path, page_content, info=b""):
    """A one-page PDF in Helvetica with `page_content` as its content stream, and `info` as the body
    of its information dictionary."""
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(page_content), page_content),
        b"<< " + info + b" >>",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info 6 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    path.write_bytes(bytes(out))
    return str(path)


def many_page_pdf(path, texts, broken=(), streams=None):
    """A PDF of one Helvetica page per text; the pages whose numbers (1-based) are in `broken` name a
    content stream that is not in the file, those in `streams` (number: content) draw that content."""
    n = len(texts)
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(n)), n),
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    for i, text in enumerate(texts):
        content = b"%d 0 R" % (9999 if i + 1 in broken else 5 + 2 * i)
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>"
                       b" /Contents " + content + b" >>")
        stream = (streams or {}).get(i + 1, b"BT /F1 12 Tf 72 720 Td (" + text.encode() + b") Tj ET")
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream))
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    path.write_bytes(bytes(out))
    return str(path)


@pytest.mark.parametrize(("count", "broken"), [(7, ()), (70, ()), (131, (1, 40, 131))])
async def test_long_pdfs_keep_every_page_in_order(tmp_path, count, broken):
    # Long documents are read in page ranges side by side; the text must be the one page-by-page
    # reading gives, with each page in its place (a page without content reads as empty; the
    # document's text is stripped at both ends).
    texts = [f"Page {n} of {count}" for n in range(1, count + 1)]
    doc = await PDFLoader().load(many_page_pdf(tmp_path / "long.pdf", texts, broken))
    expected = ["" if n in broken else t for n, t in enumerate(texts, 1)]
    assert (doc.content, doc.metadata["pages"]) == ("\n\n".join(expected).strip(), count)


async def test_a_page_over_the_limit_stops_the_reading_of_a_long_pdf(tmp_path):
    # The page ranges of a long document are read side by side; a page over the reader's bound ends
    # them all, and the error names it.
    texts = [f"Page {n}" for n in range(1, 65)]
    path = many_page_pdf(tmp_path / "long.pdf", texts, streams={40: b"BT /F1 12 Tf " + b"(A) Tj " * 120_000 + b"ET"})
    with pytest.raises(ValueError, match=r": page 40 of the PDF file draws more than 100000 characters"):
        await PDFLoader().load(path)


NO_THREAD_PER_READ_CHILD = """
import asyncio, os, sys, threading
from quarlo.runtime.knowledge.loaders import PDFLoader
path, most, done = sys.argv[1], [0], threading.Event()
def threads():
    return len(os.listdir("/proc/self/task"))
async def reads():
    for _ in range(12):
        await PDFLoader().load(path)
asyncio.run(reads())  # the worker pool and the loop's workers are up from here on
before = threads() + 1  # and the watcher's own thread
def watch():
    while not done.is_set():
        most[0] = max(most[0], threads())
watcher = threading.Thread(target=watch)
watcher.start()
asyncio.run(reads())
done.set()
watcher.join()
print(before, most[0])
"""


def test_reading_long_pdfs_starts_no_thread_per_document(tmp_path):
    # Page ranges run on the process-wide worker pool, which is started once.
    path = many_page_pdf(tmp_path / "long.pdf", [f"Page {n}" for n in range(1, 131)])
    before, most = map(int, run_child(NO_THREAD_PER_READ_CHILD, path).split())
    assert most <= before, (before, most)


@pytest.mark.parametrize(
    ("title", "expected"),
    [
        # PDFDocEncoding, where 0x8D, 0x8E and 0x84 are the curly quotes and the em dash.
        (b"(\\215hi\\216 \\204 ok)", "\u201chi\u201d \u2014 ok"),
        (b"<FEFF00630061006600E9>", "café"),
        (b"(Plain Title)", "Plain Title"),
    ],
)
async def test_pdf_title_text_strings_are_decoded(tmp_path, title, expected):
    path = pdf_file(tmp_path / "titled.pdf", b"BT /F1 12 Tf 72 720 Td (Hello) Tj ET", b"/Title " + title)
    doc = await PDFLoader().load(path)
    assert (doc.content, doc.title) == ("Hello", expected)


DAMAGED_PDF_CHILD = """
import asyncio, json, sys
from quarlo.runtime.knowledge.loaders import PDFLoader
out = {}
for path in sys.argv[1:]:
    try:
        out[path] = ["text", asyncio.run(PDFLoader().load(path)).content]
    except ValueError as e:
        out[path] = ["error", str(e)]
print(json.dumps(out))
"""


def test_damaged_pdfs_with_an_embedded_font_fail_cleanly_or_keep_their_text(tmp_path):
    data = (FIXTURES / "embedded_font.pdf").read_bytes()
    # The largest stream is the font program.
    spans = [(m.end(), data.index(b"endstream", m.end())) for m in re.finditer(rb"(?<!end)stream\r?\n", data)]
    start, end = max(spans, key=lambda span: span[1] - span[0])
    variants = {
        "truncated": data[: len(data) // 2],
        "font_garbled": data[: start + 40] + bytes(b ^ 0x5A for b in data[start + 40 : end - 40]) + data[end - 40 :],
        "font_cut_short": data[: start + 100] + data[end:],
    }
    paths = {}
    for name, body in variants.items():
        (tmp_path / f"{name}.pdf").write_bytes(body)
        paths[name] = str(tmp_path / f"{name}.pdf")
    child = subprocess.run([sys.executable, "-c", DAMAGED_PDF_CHILD, *paths.values()], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    results = json.loads(child.stdout)
    assert results[paths["truncated"]] == ["error", f"{paths['truncated']} is a damaged PDF file that cannot be read"]
    # A broken font program leaves the text to the font's Unicode map.
    assert results[paths["font_garbled"]] == ["text", EMBEDDED_FONT_TEXT]
    assert results[paths["font_cut_short"]] == ["text", EMBEDDED_FONT_TEXT]


# Loads one file in a fresh interpreter whose address space is capped (a regression fails there
# rather than eating the machine) and reports the outcome, the growth of the peak RSS over the load,
# and the pages of memory the loop thread touched first during the load (its minor page faults, with
# transparent huge pages off so that a page is 4 KiB): a text built on the loop thread faults in
# every page of it there, one a worker builds in none of them. A count, not a time: the machine's
# speed and load do not move it.
BOUNDED_LOAD_CHILD = """
import asyncio, ctypes, json, resource, sys
resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
assert ctypes.CDLL(None).prctl(41, 1, 0, 0, 0) == 0  # PR_SET_THP_DISABLE
import quarlo.runtime.knowledge.loaders as loaders
cls, path = getattr(loaders, sys.argv[1]), sys.argv[2]
def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
def faults():
    return resource.getrusage(resource.RUSAGE_THREAD).ru_minflt
async def main():
    before, touched = peak(), faults()
    try:
        doc = await cls().load(path)
        out = {"content": len(doc.content)}
    except Exception as e:
        out = {"error": type(e).__name__, "message": str(e)}
        doc = getattr(e, "doc", "")
    out["loop_pages"] = faults() - touched
    out["growth"] = peak() - before
    out["text_pages"] = len(getattr(doc, "content", doc)) // 4096
    return out
print(json.dumps(asyncio.run(main())))
"""


def bounded_load(cls, path):
    return json.loads(run_child(BOUNDED_LOAD_CHILD, cls.__name__, path))


def flate_pdf(path, page_content):
    """A one-page Helvetica PDF whose content stream is `page_content`, Flate-compressed."""
    data = zlib.compress(page_content, 9)
    pdf_file(path, b"", b"")
    body = pathlib.Path(path).read_bytes()
    # The content stream of pdf_file is object 5; put the compressed one in its place.
    start = body.index(b"5 0 obj\n")
    end = body.index(b"endobj\n", start) + len(b"endobj\n")
    stream = b"5 0 obj\n<< /Length %d /Filter /FlateDecode >>\nstream\n%s\nendstream\nendobj\n" % (len(data), data)
    out = bytearray(body[:start] + stream + body[end:])
    # Rewrite the cross-reference table for the moved objects.
    offsets = [out.index(b"%d 0 obj\n" % n) for n in range(1, 7)]
    xref = out.index(b"xref\n")
    out = out[:xref] + b"xref\n0 7\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size 7 /Root 1 0 R /Info 6 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
    pathlib.Path(path).write_bytes(bytes(out))
    return str(path)


def shared_string_xlsx(path, text, cells):
    """A workbook of one sheet whose `cells` cells of column A all name one shared string."""
    rows = "".join(f'<row r="{i}"><c r="A{i}" s="{i * 7919 % 1000}" t="s"><v>0</v></c></row>' for i in range(1, cells + 1))
    return zip_with(path, {
        "xl/workbook.xml": '<workbook xmlns:r="r"><sheets><sheet name="S" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": '<Relationships>'
        '<Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/>'
        '<Relationship Id="rId2" Type="x/sharedStrings" Target="sharedStrings.xml"/></Relationships>',
        "xl/sharedStrings.xml": f"<sst><si><t>{text}</t></si></sst>",
        "xl/worksheets/sheet1.xml": f"<worksheet><sheetData>{rows}</sheetData></worksheet>",
    })


def sparse_xlsx(path, last):
    """A workbook of one sheet with a value in A1 and one in cell `last`."""
    return zip_with(path, {
        "xl/workbook.xml": '<workbook xmlns:r="r"><sheets><sheet name="S" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": '<Relationships>'
        '<Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml": f'<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c></row>'
        f'<row r="{last[2:]}"><c r="{last}"><v>2</v></c></row></sheetData></worksheet>',
    })


def shared_stream_pdf(path, pages, content):
    """A PDF of `pages` Helvetica pages that all draw the one content stream `content`."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % (5 + i) for i in range(pages)), pages),
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content)]
    objects += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>"
                b" /Contents 4 0 R >>"] * pages
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    path.write_bytes(bytes(out))
    return str(path)


def dense_docx(path, paragraphs):
    """A DOCX body of `paragraphs` empty paragraphs, one in 150 marked with a random id so that the
    part compresses like a real one rather than like a zip bomb."""
    marks = os.urandom(paragraphs // 150 * 4).hex()
    body = "".join("<w:p/>" * 149 + f'<w:p w:rsidR="{marks[i:i + 8]}"/>' for i in range(0, len(marks), 8))
    return zip_with(path, {"word/document.xml": '<w:document xmlns:w="w"><w:body>' + body + "</w:body></w:document>"})


def nested_json(path, arrays, depth):
    """A JSON array of `arrays` empty arrays, each nested `depth` deep."""
    path.write_text("[" + ",".join(["[" * depth + "]" * depth] * arrays) + "]")
    return str(path)


def wide_csv(path, columns, records):
    """A CSV file of `columns` column names over `records` records of one cell."""
    path.write_text(",".join(f"c{i}" for i in range(columns)) + "\n" + "x\n" * records)
    return str(path)


@pytest.mark.parametrize(
    ("cls", "make", "refusal"),
    [
        # 1,500 pages drawing one stream of just under the page's bound of characters: each page is
        # within it, the document's text is about 75 MB from a file of a few hundred KB.
        (PDFLoader, lambda p: shared_stream_pdf(p / "pages.pdf", 1500, b"BT /F1 1 Tf 3 TL 20 780 Td\n"
                                                + (b"(" + b"A" * 800 + b") '\n") * 124 + b"ET"),
         "the PDF file expands to more than 67108864 bytes of text by page "),
        # 10 million empty paragraphs: 60 MB of XML in a file of under 1 MB, a tree of about 700 MB.
        (DOCXLoader, lambda p: dense_docx(p / "dense.docx", 10_000_000),
         "the part word/document.xml would take about "),
        # A header of 10,000 names over 400,000 one-cell records: every line names every column.
        (CSVLoader, lambda p: wide_csv(p / "wide.csv", 10_000, 400_000), "the CSV file expands to more than "),
        # 300 arrays nested 400 deep: each level's lines are indented one step more, so 240 KB of
        # brackets are about 100 MB of text.
        (JSONLoader, lambda p: nested_json(p / "nested.json", 300, 400),
         "the JSON file expands to more than 67108864 bytes of text"),
        # One glyph drawn 400,000 times at one place: one character of text, about 1.3 KB of the PDF
        # reader's layout for each draw.
        (PDFLoader, lambda p: flate_pdf(p / "glyphs.pdf", b"BT /F1 12 Tf (A) Tj 0 0 Td\n" * 400_000),
         "page 1 of the PDF file draws more than 100000 characters, over the reader's limit of 100000 characters a page"),
        # 20,000 cells naming one 10 KB shared string: 200 MB of text from a file of a few hundred KB.
        (XLSXLoader, lambda p: shared_string_xlsx(p / "shared.xlsx", "".join(chr(97 + i * 7 % 26) for i in range(10240)), 20_000),
         "the XLSX workbook expands to more than 67108864 bytes of text, over the reader's limit of 67108864 bytes"),
        # Two cells 60 million places apart: every empty one between them is a separator of text.
        (XLSXLoader, lambda p: sparse_xlsx(p / "sparse.xlsx", "CV600000"),
         "the XLSX workbook expands to more than 67108864 bytes of text"),
    ],
)
def test_documents_that_expand_without_bound_are_refused_in_bounded_memory(tmp_path, cls, make, refusal):
    path = make(tmp_path)
    assert os.path.getsize(path) < 1 << 20
    out = bounded_load(cls, path)
    assert out.get("error") == "ValueError" and out["message"].startswith(path + ": " + refusal), out
    assert out["growth"] < 400 << 20, out


def test_a_long_text_file_is_built_off_the_loop_in_one_copy(tmp_path):
    path = tmp_path / "long.txt"
    line = "plain text of a long file, caf\u00e9\r\n".encode()
    path.write_bytes(line * (48_000_000 // len(line)))
    out = bounded_load(TextLoader, str(path))
    assert out["content"] == (len(line) - 2) * (48_000_000 // len(line)), out
    # The text is the one copy: not the file's bytes and then the text made from them.
    assert out["growth"] < 1.4 * path.stat().st_size, out
    # The loop thread makes the string; a worker writes it, touching its pages first.
    assert out["text_pages"] > 10000 and out["loop_pages"] < out["text_pages"] / 20, out


@pytest.mark.parametrize("tail", ["a", "\u00e9", "\u20ac", "\U0001F600", "\r\n", "\r", "\n\r\n"])
async def test_long_texts_keep_every_character_across_the_pieces_they_are_read_in(tmp_path, tail):
    # A long file is read in pieces of 1 MiB: a character or a CR LF cut by a piece's end is one
    # character, one line end.
    path = tmp_path / "long.txt"
    for pad in range(4):
        data = ("x" * ((1 << 20) - 3 + pad) + tail + "b\r\nc\rd" + tail * 3).encode() * 2
        path.write_bytes(data)
        doc = await TextLoader().load(str(path))
        assert doc.content == data.decode().replace("\r\n", "\n").replace("\r", "\n")
    # A long content made on the worker (CSV lines here) comes out the same way.
    raw = "name,city\n" + "".join(f"n{i}\u00e9,\U0001F600{i}\n" for i in range(120_000))
    (tmp_path / "long.csv").write_text(raw)
    assert (await CSVLoader().load(str(tmp_path / "long.csv"))).content == dict_reader_text(raw)


async def test_a_long_file_that_is_not_utf8_names_the_bad_byte(tmp_path):
    path = tmp_path / "long.txt"
    path.write_bytes("\u00e4".encode() * 600_000 + b"ok\xff")
    with pytest.raises(UnicodeDecodeError) as info:
        await TextLoader().load(str(path))
    e = info.value
    # The error holds the bytes just before the bad one, and says where it stands in the file.
    assert e.object[e.start:e.end] == b"\xff" and len(e.object) < 1 << 17
    assert f"invalid UTF-8 at byte 1200002 of {path}" in str(e)


def zip_with(path, parts):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)
    return str(path)


@pytest.mark.parametrize(
    ("cls", "name", "reason"),
    [
        (PDFLoader, "encrypted.pdf", "encrypted"),
        (PDFLoader, "damaged.pdf", "damaged"),
        (PDFLoader, "paragraphs.docx", "not a PDF"),
        (DOCXLoader, "report.pdf", "not a DOCX file"),
        (XLSXLoader, "paragraphs.docx", "not an XLSX file"),
        (DOCXLoader, "workbook.xlsx", "not a DOCX file"),
    ],
)
async def test_bad_documents_name_the_file_and_reason(cls, name, reason):
    with pytest.raises(ValueError, match=reason) as info:
        await cls().load(fixture(name))
    assert fixture(name) in str(info.value)


async def test_zip_bombs_and_broken_xml_are_refused(tmp_path):
    bomb = zip_with(tmp_path / "bomb.docx", {"word/document.xml": b" " * (8 << 20)})
    with pytest.raises(ValueError, match="zip bomb"):
        await DOCXLoader().load(bomb)
    broken = zip_with(tmp_path / "broken.docx", {"word/document.xml": b"<w:document><w:body><w:p>"})
    with pytest.raises(ValueError, match="not well-formed XML"):
        await DOCXLoader().load(broken)
    entity = zip_with(
        tmp_path / "entity.docx",
        {
            "word/document.xml": b'<?xml version="1.0"?><!DOCTYPE d [<!ENTITY x SYSTEM "file:///etc/passwd">]>'
            b'<w:document xmlns:w="w"><w:body><w:p><w:r><w:t>a&x;b</w:t></w:r></w:p></w:body></w:document>'
        },
    )
    doc = await DOCXLoader().load(entity)
    assert "root:" not in doc.content


# ---- Registry ---------------------------------------------------------------------------------


def test_default_registry_keys_and_shared_instances():
    a, b = default_loader_registry(), default_loader_registry()
    assert sorted(a._by_extension) == ["csv", "docx", "htm", "html", "json", "markdown", "md", "pdf", "txt", "xlsx"]
    assert a._by_extension["txt"] is a._by_extension["md"] is a._by_extension["markdown"]
    assert a._by_extension["html"] is a._by_extension["htm"]
    assert isinstance(a._web, WebLoader)
    assert all(a._by_extension[k] is not b._by_extension[k] for k in a._by_extension)


@pytest.mark.parametrize(
    ("spec", "kind", "source"),
    [
        ({"url": "", "path": "a.txt"}, TextLoader, "a.txt"),
        ({"url": "https://example.com/x", "path": "a.txt"}, WebLoader, "https://example.com/x"),
        ({"url": "HTTPS://Example.com"}, WebLoader, "HTTPS://Example.com"),
        ({"path": "Report.PDF"}, PDFLoader, "Report.PDF"),
        ({"path": pathlib.PurePosixPath("d/x.csv")}, CSVLoader, "d/x.csv"),
        ({"path": "dir.d/notes.md/"}, TextLoader, "dir.d/notes.md/"),
    ],
)
def test_resolve(spec, kind, source):
    loader, got = default_loader_registry().resolve(spec)
    assert isinstance(loader, kind) and got == source


@pytest.mark.parametrize(
    ("spec", "message"),
    [
        ({"url": "ftp://host/x"}, "Only http(s) URLs are supported, got: ftp://host/x"),
        ({"url": "file:///etc/passwd"}, "Only http(s) URLs are supported, got: file:///etc/passwd"),
        ({"url": "example.com"}, "Only http(s) URLs are supported, got: example.com"),
        ({}, "Document spec needs 'content', 'path' or 'url'"),
        ({"url": None, "path": ""}, "Document spec needs 'content', 'path' or 'url'"),
        ({"content": "inline"}, "Document spec needs 'content', 'path' or 'url'"),
        ({"path": "a.txt "}, "No loader for extension '.txt ' (supported: csv, docx, htm, html, json, markdown, md, pdf, txt, xlsx)"),
        ({"path": "archive.tar.gz"}, "No loader for extension '.gz'"),
        ({"path": "README"}, "No loader for extension '.' "),
        ({"path": ".env"}, "No loader for extension '.' "),
    ],
)
def test_resolve_refusals(spec, message):
    with pytest.raises(ValueError) as info:
        default_loader_registry().resolve(spec)
    assert str(info.value).startswith(message)


async def test_custom_registrations_and_load_spec(tmp_path):
    registry = LoaderRegistry()
    with pytest.raises(ValueError, match=r"No loader for extension '\.txt' \(supported: \)"):
        registry.resolve({"path": "a.txt"})
    with pytest.raises(ValueError, match="No web loader registered for 'url' specs"):
        registry.resolve({"url": "http://example.com"})
    with pytest.raises(ValueError, match="Only http"):
        registry.resolve({"url": "ftp://example.com"})
    first, second = TextLoader(), TextLoader()
    registry.register_extension(".MD", first)
    registry.register_extension("..md", second)
    registry.register_extension(".", first)
    assert registry.resolve({"path": "x.md"})[0] is second
    assert registry.resolve({"path": "README"})[0] is first
    (tmp_path / "n.md").write_text("# notes")
    doc = await registry.load_spec({"path": str(tmp_path / "n.md")})
    assert (doc.content, doc.title) == ("# notes", "n")


# ---- Web loader -----------------------------------------------------------------------------------


class PageHandler(Pages):
    hits = []

    def do_GET(self):
        PageHandler.hits.append(self.path)
        if self.path == "/moved":
            self.answer(302, headers=[("Location", "/page")])
        elif self.path == "/page":
            self.answer(200, b"<html><head><title>Web Page</title></head><body><main><p>Main text</p></main></body></html>",
                        "text/html")
        else:
            self.answer(404, b"not found")


@pytest.fixture
def page_server(loopback_server):
    ssrf._allow_addresses_for_testing(["127.0.0.1"])
    PageHandler.hits = []
    yield loopback_server(PageHandler)
    ssrf._clear_testing_seam()


async def test_web_loader_through_the_default_fetcher(page_server):
    loader = WebLoader()
    url = page_server.url("/moved")
    doc = await loader.load(url)
    assert (doc.content, doc.title) == ("Main text", "Web Page")
    assert doc.metadata == {"url": url, "loader": "web", "status_code": 200}
    await loader.load(url)
    assert PageHandler.hits.count("/page") == 2
    with pytest.raises(ValueError, match=r"^Fetch failed or blocked for URL: .*/absent \(SSRF/robots guards"):
        await loader.load(page_server.url("/absent"))


async def test_web_loader_refusals_and_fake_fetchers():
    with pytest.raises(ValueError, match="Blocked"):
        await WebLoader().load("http://10.0.0.1/x")

    class Fetcher:
        def __init__(self, result):
            self.result = result

        async def fetch(self, url):
            return self.result

    doc = await WebLoader(Fetcher({"html": "<p>t</p>"})).load("https://x.test/")
    assert doc.metadata == {"url": "https://x.test/", "loader": "web", "status_code": None}
    for result in ({}, None, {"html": ""}, {"status_code": 200}):
        with pytest.raises(ValueError, match="Fetch failed or blocked"):
            await WebLoader(Fetcher(result)).load("https://x.test/")


# Loads a PDF and a text file in a fresh interpreter and reports what the loads gave and which
# shared objects were mapped before and after.
PDF_READER_CHILD = MAPPED + """
import asyncio, json, sys
from quarlo.runtime.knowledge.loaders import PDFLoader, TextLoader
before = sorted(mapped())
results = []
for _ in range(2):
    try:
        doc = asyncio.run(PDFLoader().load(sys.argv[1]))
        results.append(["text", doc.content, doc.title])
    except ImportError as e:
        results.append(["ImportError", str(e)])
text = asyncio.run(TextLoader().load(sys.argv[2])).content
print(json.dumps({"results": results, "text": text, "before": before, "after": sorted(mapped())}))
"""


def poppler_mapped(names):
    return any(n.startswith(("libpoppler", "libquarlo-pdf")) for n in names)


def test_pdf_reader_is_mapped_on_the_first_read(tmp_path):
    (tmp_path / "notes.txt").write_text("plain notes")
    out = json.loads(run_child(PDF_READER_CHILD, fixture("report.pdf"), tmp_path / "notes.txt"))
    assert out["results"] == [["text", "First page text\n\n\n\nThird page text", "Quarterly Summary"]] * 2
    assert out["text"] == "plain notes"
    assert not poppler_mapped(out["before"]) and poppler_mapped(out["after"])


@pytest.mark.parametrize(
    ("helper", "reason"),
    [
        (None, "cannot open shared object file"),
        # Another helper in its place: a file that is not the PDF reader is refused, not called.
        ("libquarlo-pg.so", "has no entry qo_pdf_reader"),
    ],
)
def test_a_missing_pdf_reader_fails_each_read_with_an_import_error_naming_it(tmp_path, helper, reason):
    root = package_copy(tmp_path / "site", {"libquarlo-pdf.so": helper, "libquarlo-pg.so": "libquarlo-pg.so"})
    (tmp_path / "notes.txt").write_text("plain notes")
    out = json.loads(run_child(PDF_READER_CHILD, fixture("report.pdf"), tmp_path / "notes.txt", path=root))
    for kind, message in out["results"]:
        assert kind == "ImportError"
        assert message.startswith("quarlo cannot load its PDF reader")
        assert f"{root}/quarlo.libs/libquarlo-pdf.so" in message and reason in message and "reinstall quarlo" in message
    assert out["text"] == "plain notes"  # the other loaders are unaffected
    assert not any(n.startswith("libpoppler") for n in out["after"])


# A name whose bytes are not UTF-8, as os.listdir gives it ("n\udcff"), and how a message shows it:
# decoded with the file system encoding, the byte it cannot take as U+FFFD.
UNDECODABLE = os.fsdecode(b"n\xff")


def shown(path):
    return os.fsencode(path).decode(sys.getfilesystemencoding(), "replace")


@pytest.mark.parametrize(("cls", "suffix", "data", "error"), [
    (TextLoader, "txt", b"caf\xe9", UnicodeDecodeError),
    (HTMLLoader, "html", b"<p>\xff</p>", UnicodeDecodeError),
    (CSVLoader, "csv", b"a,b\n\xff,1\n", UnicodeDecodeError),
    (JSONLoader, "json", b'{"a": ', json.JSONDecodeError),
    (PDFLoader, "pdf", b"not a pdf", ValueError),
    (DOCXLoader, "docx", b"not a zip", ValueError),
    (XLSXLoader, "xlsx", b"not a zip", ValueError),
], ids=lambda v: v.__name__ if isinstance(v, type) else None)
async def test_a_failed_load_of_an_undecodable_name_names_the_file(tmp_path, cls, suffix, data, error):
    path = os.path.join(str(tmp_path), f"{UNDECODABLE}.{suffix}")
    with open(os.fsencode(path), "wb") as f:
        f.write(data)
    with pytest.raises(error) as info:
        await cls().load(path)
    text = str(info.value)
    assert shown(path) in text and "\ufffd" in text
    text.encode("utf-8")  # the message is text wherever it goes: no lone surrogate in it


@pytest.mark.parametrize(("cls", "suffix", "source"), [
    (TextLoader, "md", b"# notes\n"),
    (CSVLoader, "csv", b"a,b\n1,2\n"),
    (JSONLoader, "json", b"[1]"),
    (PDFLoader, "pdf", "report.pdf"),
    (DOCXLoader, "docx", "paragraphs.docx"),
    (XLSXLoader, "xlsx", "workbook.xlsx"),
], ids=lambda v: v.__name__ if isinstance(v, type) else None)
async def test_an_undecodable_name_loads_by_its_bytes(tmp_path, cls, suffix, source):
    folder = os.path.join(str(tmp_path), UNDECODABLE)
    os.mkdir(os.fsencode(folder))
    path = os.path.join(folder, f"{UNDECODABLE}.{suffix}")
    data = source if isinstance(source, bytes) else pathlib.Path(fixture(source)).read_bytes()
    with open(os.fsencode(path), "wb") as f:
        f.write(data)
    doc = await cls().load(path)
    assert doc.metadata["path"] == path and doc.content
    if cls is not PDFLoader:
        assert doc.title == UNDECODABLE
