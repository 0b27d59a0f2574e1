"""PII scanning of 10 MB of mixed text: quarlo's PIIDetector.detect against Python's re.

The peer runs the same eight patterns with re.finditer over the same str (Unicode \\b and \\s, as
str patterns have by default), computes the same confidences, then sorts and sweeps the findings
into the same non-overlapping list: the detector's work written in plain Python. Both results are
checked equal once. Rounds alternate; each figure is the best of three, in milliseconds. Goal: >= 5x.
"""
import random
import re
import time

from quarlo.memory.pii import PIICategory, PIIDetector

PATTERNS = [
    (PIICategory.EMAIL, re.compile(r"[a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,}")),
    (PIICategory.PHONE, re.compile(r"(?:\+62|62|0)8[1-9][0-9]{7,10}")),
    (PIICategory.NIK, re.compile(r"\b[0-9]{16}\b")),
    (PIICategory.NPWP, re.compile(r"\b[0-9]{2}\.[0-9]{3}\.[0-9]{3}\.[0-9]\-[0-9]{3}\.[0-9]{3}\b")),
    (PIICategory.CREDIT_CARD, re.compile(r"\b(?:[0-9]{4}[\s\-]?){3}[0-9]{4}\b")),
    (PIICategory.API_KEY, re.compile(r"(?:sk-[a-zA-Z0-9\-_]{20,}|api_key[=:]\s*[a-zA-Z0-9\-_]{20,}"
                                     r"|apikey[=:]\s*[a-zA-Z0-9\-_]{20,}|AKIA[0-9A-Z]{16})")),
    (PIICategory.BEARER_TOKEN, re.compile(r"Bearer\s+eyJ[a-zA-Z0-9\-_]+\.eyJ[a-zA-Z0-9\-_]+")),
    (PIICategory.JWT_TOKEN, re.compile(r"\beyJ[a-zA-Z0-9\-_]{10,}\.eyJ[a-zA-Z0-9\-_]{10,}\.[a-zA-Z0-9\-_]+\b")),
]


def confidence(cat, v):
    if cat is PIICategory.EMAIL:
        return min(0.7 + (0.15 if "." in v.rsplit("@", 1)[-1] else 0) + (0.1 if len(v) > 5 else 0), 1.0)
    if cat is PIICategory.PHONE:
        return min(0.8 + (0.1 if v.startswith("+62") else 0) + (0.05 if len(v) >= 10 else 0), 1.0)
    if cat is PIICategory.NIK:
        return 0.7 if 30 <= int(v[:2]) <= 99 and int(v[4:6]) <= 12 else 0.4
    if cat is PIICategory.API_KEY:
        return 0.95 if v.startswith(("sk-", "AKIA")) else 0.9
    return {PIICategory.NPWP: 0.95, PIICategory.CREDIT_CARD: 0.85, PIICategory.BEARER_TOKEN: 0.95,
            PIICategory.JWT_TOKEN: 0.9}[cat]


def python_detect(text):
    raw = [(cat, m.start(), m.end(), confidence(cat, m.group())) for cat, rx in PATTERNS for m in rx.finditer(text)]
    raw.sort(key=lambda r: (r[1], -(r[2] - r[1])))
    kept, last = [], -1
    for r in raw:
        if r[1] >= last:
            kept.append(r)
            last = r[2]
    return kept


def corpus(size=10_000_000):
    rng = random.Random(7)
    words = ("rapat besok jam sepuluh di ruang tiga laporan keuangan kuartal Kunde Straße naïve café 東京 会議 "
             "résumé project update the quick brown fox 😀 données privées").split()
    pii = ["ana.putri@contoh.co.id", "+6281234567890", "081298765432", "3201011234567890", "01.234.567.8-901.234",
           "4111 1111 1111 1111", "sk" + "-proj-AbCdEfGhIjKlMnOpQrStUv", "AK" + "IAIOSFODNN7EXAMPLE",
           "Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.sig", "order 20240117 qty 12"]
    parts, n = [], 0
    while n < size:
        piece = rng.choice(pii) if rng.random() < 0.03 else rng.choice(words)
        parts.append(piece)
        n += len(piece) + 1
    return " ".join(parts)[:size]


def main():
    text = corpus()
    detector = PIIDetector()
    ours = [(m.type, m.start, m.end, m.confidence) for m in detector.detect(text)]
    assert ours == python_detect(text), "results differ"
    best = {"quarlo": float("inf"), "re": float("inf")}
    for _ in range(3):
        t0 = time.perf_counter()
        detector.detect(text)
        best["quarlo"] = min(best["quarlo"], time.perf_counter() - t0)
        t0 = time.perf_counter()
        python_detect(text)
        best["re"] = min(best["re"], time.perf_counter() - t0)
    print(f"text: {len(text):,} characters, {len(ours):,} findings")
    print(f"PIIDetector.detect:           {best['quarlo'] * 1e3:8.1f} ms")
    print(f"Python re (same patterns):    {best['re'] * 1e3:8.1f} ms")
    print(f"ratio (re / quarlo):          {best['re'] / best['quarlo']:8.1f}x   goal >= 5x")


if __name__ == "__main__":
    main()
