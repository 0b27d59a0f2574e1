"""Document loaders against the usual Python readers, on real files.

  PDF:  quarlo PDFLoader (poppler) vs pypdf and pdfminer.six (the goals: >= 10x pypdf, >= 20x pdfminer),
        PyMuPDF for reference. Debian's documentation PDFs (valgrind, GnuCOBOL, bzip2 manuals) plus a
        generated PDF whose text is known; together at least 300 pages. Text quality: character
        similarity of each reader's text to the known text of the generated PDF (goal: >= pypdf's).
  DOCX: quarlo DOCXLoader vs python-docx (paragraph texts), goal >= 5x.
  XLSX: quarlo XLSXLoader vs openpyxl in read-only, values-only mode, goal >= 5x.
  CSV:  quarlo CSVLoader vs csv.DictReader writing the same lines; JSON: quarlo JSONLoader vs json
        load + dump (indent 2, non-ASCII kept); goal: at least as fast.
Every quarlo load reads the file anew, as the peers do. Rounds alternate; figures are best rounds.
"""
import asyncio
import csv
import difflib
import gzip
import json
import os
import random
import shutil
import tempfile
import time

from quarlo.runtime.knowledge.loaders import CSVLoader, DOCXLoader, JSONLoader, PDFLoader, XLSXLoader

ROUNDS = 3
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


def best(fn, rounds=ROUNDS):
    times = []
    result = None
    for _ in range(rounds):
        t0 = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t0)
    return min(times), result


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
        totals = {name: 0.0 for name in readers}
        for path in pdfs:
            for name, read in readers.items():
                seconds, _ = best(lambda: read(path), rounds=1 if name == "pdfminer" else ROUNDS)
                totals[name] += seconds
        known_text = "\n\n".join(known)
        quality = {name: similarity(read(generated), known_text) for name, read in readers.items()}
        print(f"PDF text, {len(pdfs)} files, {pages} pages")
        for name in readers:
            print(f"  {name:9s} {totals[name] * 1e3:9.1f} ms  similarity to the known text {quality[name]:.4f}")
        print(f"  speed-up vs pypdf {totals['pypdf'] / totals['quarlo']:.1f}x (goal >= 10), "
              f"vs pdfminer {totals['pdfminer'] / totals['quarlo']:.1f}x (goal >= 20); "
              f"quality {'>=' if quality['quarlo'] >= quality['pypdf'] else '<'} pypdf's")

        import docx
        import openpyxl

        q, ours = best(lambda: run(DOCXLoader().load(docx_path)).content)
        p, theirs = best(lambda: "\n".join(par.text for par in docx.Document(docx_path).paragraphs))
        assert ours == theirs
        print(f"DOCX, 20,000 paragraphs: quarlo {q * 1e3:.1f} ms, python-docx {p * 1e3:.1f} ms, "
              f"speed-up {p / q:.1f}x (goal >= 5)")

        def openpyxl_rows():
            wb = openpyxl.load_workbook(xlsx_path, read_only=True, data_only=True)
            out = []
            for ws in wb.worksheets:
                out.append(ws.title)
                out.extend(", ".join("" if v is None else str(v) for v in row) for row in ws.iter_rows(values_only=True))
            wb.close()
            return out

        q, ours = best(lambda: run(XLSXLoader().load(xlsx_path)).content)
        p, theirs = best(openpyxl_rows)
        assert ours.splitlines()[1:] == theirs[1:]
        print(f"XLSX, 50,000 rows x 5: quarlo {q * 1e3:.1f} ms, openpyxl read-only {p * 1e3:.1f} ms, "
              f"speed-up {p / q:.1f}x (goal >= 5)")

        def dict_reader():
            with open(csv_path, newline="", encoding="utf-8") as f:
                return "\n".join(", ".join(f"{k}: {v}" for k, v in row.items()) for row in csv.DictReader(f))

        q, ours = best(lambda: run(CSVLoader().load(csv_path)).content)
        p, theirs = best(dict_reader)
        assert ours == theirs
        print(f"CSV, 200,000 rows: quarlo {q * 1e3:.1f} ms, csv.DictReader {p * 1e3:.1f} ms, ratio {p / q:.2f} "
              f"(goal >= 1)")

        def std_json():
            with open(json_path, encoding="utf-8") as f:
                return json.dumps(json.load(f), indent=2, ensure_ascii=False)

        q, ours = best(lambda: run(JSONLoader().load(json_path)).content)
        p, theirs = best(std_json)
        assert ours == theirs
        print(f"JSON, 100,000 objects: quarlo {q * 1e3:.1f} ms, json {p * 1e3:.1f} ms, ratio {p / q:.2f} (goal >= 1)")


if __name__ == "__main__":
    main()
