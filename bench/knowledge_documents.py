"""Document loaders against the usual Python readers, on real files.

  PDF:  quarlo PDFLoader (poppler) vs pypdf and pdfminer.six (the goals: >= 10x pypdf, >= 20x pdfminer),
        PyMuPDF for reference. Debian's documentation PDFs (valgrind, GnuCOBOL, bzip2 manuals) plus a
        generated PDF whose text is known; together at least 300 pages. Text quality: character
        similarity of each reader's text to the known text of the generated PDF (goal: >= pypdf's).
  DOCX: quarlo DOCXLoader vs python-docx (paragraph texts), goal >= 5x.
  XLSX: quarlo XLSXLoader vs openpyxl in read-only, values-only mode, goal >= 5x.
  CSV:  quarlo CSVLoader vs csv.DictReader writing the same lines; JSON: quarlo JSONLoader vs json
        load + dump (indent 2, non-ASCII kept); goal: at least as fast.
Every quarlo load reads the file anew, as the peers do. Rounds alternate between the readers of a format
(the one that goes first changing every round), and every round checks the outputs: DOCX, XLSX, CSV and
JSON texts equal to the peer's; quarlo's PDF texts the same as in its first round (pdfminer's vary from run
to run), and each reader's text of the generated PDF scored against the known text. Figures: best and median of the rounds; ratios of medians.
"""
import asyncio
import csv
import difflib
import gzip
import json
import os
import random
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from _peers import alternate  # noqa: E402

from quarlo.runtime.knowledge.loaders import CSVLoader, DOCXLoader, JSONLoader, PDFLoader, XLSXLoader  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
DEBIAN_PDFS = [
    "/usr/share/doc/valgrind/valgrind_manual.pdf.gz",
    "/usr/share/doc/gnucobol3/gnucobol.pdf.gz",
    "/usr/share/doc/bzip2/manual.pdf.gz",
]
WORDS = ("kernel memory page table scheduler thread process signal socket buffer driver module device "
         "interrupt register queue lock file inode block cache network packet route bridge timer clock").split()


def sentences(rng, n):
    return [" ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 12))).capitalize() + "." for _ in range(n)]


def make_files(tmp):
    rng = random.Random(3)
    from reportlab.pdfgen import canvas

    pdfs = []
    for path in DEBIAN_PDFS:
        if os.path.exists(path):
            out = os.path.join(tmp, os.path.basename(path)[:-3])
            with gzip.open(path) as src, open(out, "wb") as dst:
                shutil.copyfileobj(src, dst)
            pdfs.append(out)
    known_pages = []
    generated = os.path.join(tmp, "generated.pdf")
    c = canvas.Canvas(generated)
    for _ in range(60):
        lines = sentences(rng, 40)
        y = 800
        for line in lines:
            c.drawString(40, y, line)
            y -= 19
        known_pages.append("\n".join(lines))
        c.showPage()
    c.save()
    pdfs.append(generated)

    import docx
    import openpyxl

    d = docx.Document()
    for s in sentences(rng, 20000):
        d.add_paragraph(s)
    docx_path = os.path.join(tmp, "big.docx")
    d.save(docx_path)
    wb = openpyxl.Workbook()
    ws = wb.active
    for i in range(50000):
        ws.append([i, rng.random(), rng.choice(WORDS), f"row {i}", i % 7 == 0])
    xlsx_path = os.path.join(tmp, "big.xlsx")
    wb.save(xlsx_path)
    csv_path = os.path.join(tmp, "big.csv")
    with open(csv_path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["id", "name", "value", "note"])
        for i in range(200000):
            w.writerow([i, rng.choice(WORDS), rng.random(), "quoted, \"text\" caf\u00e9"])
    json_path = os.path.join(tmp, "big.json")
    with open(json_path, "w") as f:
        json.dump([{"id": i, "name": rng.choice(WORDS), "v": rng.random(), "tags": ["a", "\u00e9"]}
                   for i in range(100000)], f)
    return pdfs, generated, known_pages, docx_path, xlsx_path, csv_path, json_path


def versus(ours, theirs, rounds=ROUNDS):
    """Alternating rounds of quarlo's reader and the peer's, their outputs checked equal every round:
    ((best, median) for quarlo, (best, median) for the peer, quarlo's output)."""
    seen = {}

    def check(results):
        assert results["quarlo"] == results["peer"], "quarlo and the peer read different texts"
        seen["out"] = results["quarlo"]

    times = alternate({"quarlo": ours, "peer": theirs}, rounds, check)
    return times["quarlo"], times["peer"], seen["out"]


def figure(times):
    return f"best {times[0] * 1e3:.1f} ms, median {times[1] * 1e3:.1f} ms"


def similarity(text, known):
    """Share of the known text's characters that the reader gives back in order: a longest-common-
    subsequence match over the words (white space ignored), weighted by word length."""
    a, b = text.split(), known.split()
    matcher = difflib.SequenceMatcher(None, a, b, autojunk=False)
    matched = sum(sum(len(w) for w in b[m.b:m.b + m.size]) for m in matcher.get_matching_blocks())
    return matched / max(1, sum(len(w) for w in b))


def main():
    import fitz
    import pypdf
    from pdfminer.high_level import extract_text as pdfminer_text

    run = asyncio.new_event_loop().run_until_complete
    with tempfile.TemporaryDirectory() as tmp:
        pdfs, generated, known, docx_path, xlsx_path, csv_path, json_path = make_files(tmp)
        pages = sum(len(pypdf.PdfReader(p).pages) for p in pdfs)
        readers = {
            "quarlo": lambda p: run(PDFLoader().load(p)).content,
            "pypdf": lambda p: "\n\n".join(pg.extract_text() or "" for pg in pypdf.PdfReader(p).pages),
            "pdfminer": lambda p: pdfminer_text(p),
            "pymupdf": lambda p: "\n\n".join(pg.get_text() for pg in fitz.open(p)),
        }
        first, last = {}, {}

        def same_as_first(results):
            # pdfminer's layout pass does not give the same text from run to run, so only quarlo's text is
            # held to its first round; every reader's last text is scored.
            assert first.setdefault("quarlo", results["quarlo"]) == results["quarlo"], "quarlo read the PDFs differently"
            last.update(results)

        cases = {name: (lambda read=read: [read(p) for p in pdfs]) for name, read in readers.items()}
        totals = alternate(cases, ROUNDS, same_as_first)
        known_text = "\n\n".join(known)
        quality = {name: similarity(last[name][pdfs.index(generated)], known_text) for name in readers}
        print(f"PDF text, {len(pdfs)} files, {pages} pages, {ROUNDS} rounds; quarlo's text the same every round")
        for name in readers:
            print(f"  {name:9s} best {totals[name][0] * 1e3:9.1f} ms  median {totals[name][1] * 1e3:9.1f} ms  "
                  f"similarity to the known text {quality[name]:.4f}")
        speed = lambda name: totals[name][1] / totals["quarlo"][1]  # noqa: E731
        print(f"  speed-up vs pypdf {speed('pypdf'):.1f}x (goal >= 10), vs pdfminer {speed('pdfminer'):.1f}x "
              f"(goal >= 20), vs pymupdf {speed('pymupdf'):.2f}x (reference), medians; "
              f"quality {'>=' if quality['quarlo'] >= quality['pypdf'] else '<'} pypdf's")

        import docx
        import openpyxl

        q, p, _ = versus(lambda: run(DOCXLoader().load(docx_path)).content,
                         lambda: "\n".join(par.text for par in docx.Document(docx_path).paragraphs))
        print(f"DOCX, 20,000 paragraphs: quarlo {figure(q)}; python-docx {figure(p)}; outputs matched every round; "
              f"speed-up {p[1] / q[1]:.1f}x (goal >= 5)")

        def openpyxl_rows():
            wb = openpyxl.load_workbook(xlsx_path, read_only=True, data_only=True)
            out = []
            for ws in wb.worksheets:
                out.append(ws.title)
                out.extend(", ".join("" if v is None else str(v) for v in row) for row in ws.iter_rows(values_only=True))
            wb.close()
            return out[1:]

        # The loader's first line names the sheet its own way; the rows must be the same.
        q, p, _ = versus(lambda: run(XLSXLoader().load(xlsx_path)).content.splitlines()[1:], openpyxl_rows)
        print(f"XLSX, 50,000 rows x 5: quarlo {figure(q)}; openpyxl read-only {figure(p)}; outputs matched every "
              f"round; speed-up {p[1] / q[1]:.1f}x (goal >= 5)")

        def dict_reader():
            with open(csv_path, newline="", encoding="utf-8") as f:
                return "\n".join(", ".join(f"{k}: {v}" for k, v in row.items()) for row in csv.DictReader(f))

        q, p, _ = versus(lambda: run(CSVLoader().load(csv_path)).content, dict_reader)
        print(f"CSV, 200,000 rows: quarlo {figure(q)}; csv.DictReader {figure(p)}; outputs matched every round; "
              f"ratio {p[1] / q[1]:.2f} (goal >= 1)")

        def std_json():
            with open(json_path, encoding="utf-8") as f:
                return json.dumps(json.load(f), indent=2, ensure_ascii=False)

        q, p, _ = versus(lambda: run(JSONLoader().load(json_path)).content, std_json)
        print(f"JSON, 100,000 objects: quarlo {figure(q)}; json {figure(p)}; outputs matched every round; "
              f"ratio {p[1] / q[1]:.2f} (goal >= 1)")


if __name__ == "__main__":
    main()
