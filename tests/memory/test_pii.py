"""The PII detector on real-looking texts (checked against Python's re running the same patterns),
its confidences, overlaps, character offsets, masking and the masking of records."""
import datetime as dt
import logging
import re

import pytest

from quarlo.memory import pii
from quarlo.memory.backend import InMemoryBackend
from quarlo.memory.intelligence import IntelligenceEngine
from quarlo.memory.pipeline import StoreRequest
from quarlo.memory.pipeline.store import StorePipeline
from quarlo.memory.pii import PIICategory, PIIDetector, PIIMatch, PIIPolicy, mask_record_text
from quarlo.memory.record import MemoryRecord
from quarlo.memory.repositories import MemoryWriteRepository
from quarlo.memory.types import MemoryType

SK = "sk" + "-"          # vendor prefixes, spelt apart so the file itself carries no key
AKIA = "AK" + "IA"
JWT = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U"

# The same patterns for Python's re (Unicode \b and \s by default for str patterns).
REFERENCE = {
    PIICategory.EMAIL: r"[a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,}",
    PIICategory.PHONE: r"(?:\+62|62|0)8[1-9][0-9]{7,10}",
    PIICategory.NIK: r"\b[0-9]{16}\b",
    PIICategory.NPWP: r"\b[0-9]{2}\.[0-9]{3}\.[0-9]{3}\.[0-9]\-[0-9]{3}\.[0-9]{3}\b",
    PIICategory.CREDIT_CARD: r"\b(?:[0-9]{4}[\s\-]?){3}[0-9]{4}\b",
    PIICategory.API_KEY: r"(?:sk-[a-zA-Z0-9\-_]{20,}|api_key[=:]\s*[a-zA-Z0-9\-_]{20,}|apikey[=:]\s*[a-zA-Z0-9\-_]{20,}"
                         r"|AKIA[0-9A-Z]{16})",
    PIICategory.BEARER_TOKEN: r"Bearer\s+eyJ[a-zA-Z0-9\-_]+\.eyJ[a-zA-Z0-9\-_]+",
    PIICategory.JWT_TOKEN: r"\beyJ[a-zA-Z0-9\-_]{10,}\.eyJ[a-zA-Z0-9\-_]{10,}\.[a-zA-Z0-9\-_]+\b",
}


def reference_spans(text, categories=tuple(PIICategory)):
    raw = [(c, m.start(), m.end()) for c in dict.fromkeys(categories) for m in re.finditer(REFERENCE[c], text)]
    raw.sort(key=lambda r: (r[1], -(r[2] - r[1])))
    kept, last = [], -1
    for c, s, e in raw:
        if s >= last:
            kept.append((c, s, e))
            last = e
    return kept


TEXTS = [
    ("email", "Tolong kirim laporan ke budi.santoso+kerja@perusahaan-abc.co.id sebelum Jumat.",
     [("email", "budi.santoso+kerja@perusahaan-abc.co.id", 0.95)]),
    ("phone +62", "WA saya di +6281234567890 ya", [("phone", "+6281234567890", 0.8 + 0.1 + 0.05)]),
    ("phone 08", "Nomor HP: 081298765432.", [("phone", "081298765432", 0.8 + 0.05)]),
    ("phone 62 inside digits", "ref 7062812345678", [("phone", "62812345678", 0.8 + 0.05)]),
    ("nik", "NIK: 3201011234567890 (KTP)", [("nik", "3201011234567890", 0.7)]),
    ("nik low", "NIK 1201011234567890", [("nik", "1201011234567890", 0.4)]),
    ("nik month 13", "NIK 3201131234567890", [("nik", "3201131234567890", 0.4)]),
    ("npwp", "NPWP 01.234.567.8-901.234 terdaftar", [("npwp", "01.234.567.8-901.234", 0.95)]),
    ("card spaces", "Visa 4111 1111 1111 1111 exp 12/27", [("credit_card", "4111 1111 1111 1111", 0.85)]),
    ("card hyphens", "card: 5500-0000-0000-0004", [("credit_card", "5500-0000-0000-0004", 0.85)]),
    ("card nbsp", "kartu 4111\u00a01111\u00a01111\u00a01111", [("credit_card", "4111\u00a01111\u00a01111\u00a01111", 0.85)]),
    ("openai key", "export OPENAI_API_KEY=" + SK + "proj-AbCdEfGhIjKlMnOpQrStUvWx",
     [("api_key", SK + "proj-AbCdEfGhIjKlMnOpQrStUvWx", 0.95)]),
    ("api_key=", "config api_key= abcdefghijklmnopqrstuvwxyz0123 done",
     [("api_key", "api_key= abcdefghijklmnopqrstuvwxyz0123", 0.9)]),
    ("apikey:", "apikey:ABCDEFGHIJKLMNOPQRSTU", [("api_key", "apikey:ABCDEFGHIJKLMNOPQRSTU", 0.9)]),
    ("aws", "aws_access_key_id=" + AKIA + "IOSFODNN7EXAMPLE", [("api_key", AKIA + "IOSFODNN7EXAMPLE", 0.95)]),
    ("upper key words", "API_KEY=abcdefghijklmnopqrstuvwxyz APIKEY=abcdefghijklmnopqrstuvwxyz", []),
    ("jwt", "token " + JWT + " end", [("jwt_token", JWT, 0.9)]),
    ("bearer", "Authorization: Bearer " + JWT,
     [("bearer_token", "Bearer " + JWT.rsplit(".", 1)[0], 0.95)]),
    ("seventeen digits", "nomor 32010112345678901 bukan NIK", []),
    ("digits after accented letter", "é3201011234567890", []),
    ("short phone", "telp 08123456 saja", []),
    ("phone with separators", "telp 0812-3456-7890", []),
    ("nothing", "Rapat besok jam 10 di ruang 3B; bawa laptop.", []),
    ("emoji before email", "\U0001F600\U0001F4E7 kontak: siti@contoh.id, terima kasih",
     [("email", "siti@contoh.id", 0.95)]),
    ("cjk around", "联系人：王小明 wang.xm@example.cn 电话 +6281311112222。",
     [("email", "wang.xm@example.cn", 0.95), ("phone", "+6281311112222", 0.8 + 0.1 + 0.05)]),
    ("several", "ana@contoh.com 3201011234567890 " + AKIA + "ABCDEFGHIJKLMNOP",
     [("email", "ana@contoh.com", 0.95), ("nik", "3201011234567890", 0.7),
      ("api_key", AKIA + "ABCDEFGHIJKLMNOP", 0.95)]),
]


@pytest.mark.parametrize("name, text, expected", TEXTS, ids=[t[0] for t in TEXTS])
def test_detect_finds_what_the_patterns_find(name, text, expected):
    found = PIIDetector().detect(text)
    assert [(m.type.value, m.value, m.confidence) for m in found] == expected
    for m in found:
        assert text[m.start:m.end] == m.value and isinstance(m.type, PIICategory)
    assert [(m.type, m.start, m.end) for m in found] == reference_spans(text)
    assert PIIDetector().has_pii(text) == bool(expected)


FOUND_IN = list(TEXTS)  # the texts and findings above (a later table takes the name)


@pytest.mark.parametrize("filler", ["plain ", "caf\u00e9 ", "\U0001F600 "], ids=["latin1", "ucs2", "ucs4"])
def test_a_long_texts_check_and_findings_agree_with_a_short_ones(filler):
    # Past 65,536 characters the text is scanned apart from the GIL: the answers stay those of the
    # short text, whatever the string's width, and the first category found is the one logged.
    pad = filler * (70_000 // len(filler))
    for name, text, expected in FOUND_IN:
        long = pad + text
        assert PIIDetector().has_pii(long) == bool(expected), name
        got = [(m.type.value, m.value, m.start - len(pad)) for m in PIIDetector().detect(long)]
        assert got == [(m.type.value, m.value, m.start) for m in PIIDetector().detect(text)], name


def test_mask_keeps_text_outside_findings_and_cuts_at_characters():
    d = PIIDetector()
    text = "\U0001F600é ana@contoh.com/bob@contoh.com+6281234567890 ok"
    assert d.mask(text) == "\U0001F600é [REDACTED]/[REDACTED][REDACTED] ok"
    assert d.mask("Bearer " + JWT) == "[REDACTED]." + JWT.rsplit(".", 1)[1]
    plain = "tidak ada data pribadi"
    assert d.mask(plain) is plain
    assert d.mask("") == "" and d.detect("") == [] and not d.has_pii("")


def test_category_selection():
    phone_only = PIIDetector([PIICategory.PHONE])
    assert not phone_only.has_pii("ana@contoh.com")
    assert phone_only.mask("ana@contoh.com") == "ana@contoh.com"
    assert [m.type for m in phone_only.detect("ana@contoh.com 081234567890")] == [PIICategory.PHONE]
    assert PIIDetector([])._categories == list(PIICategory)
    dup = PIIDetector([PIICategory.NIK, PIICategory.EMAIL, PIICategory.NIK])
    assert dup._categories == [PIICategory.NIK, PIICategory.EMAIL, PIICategory.NIK]
    assert list(dup._patterns) == [PIICategory.NIK, PIICategory.EMAIL]
    # Order of the categories decides ties at one span: card before NIK here.
    card_first = PIIDetector([PIICategory.CREDIT_CARD, PIICategory.NIK])
    assert [m.type for m in card_first.detect("3201011234567890")] == [PIICategory.CREDIT_CARD]
    with pytest.raises(ValueError, match="'ssn'"):
        PIIDetector(["ssn"])
    with pytest.raises(TypeError, match="single string"):
        PIIDetector("email")


def test_has_pii_logs_the_first_category_in_table_order(caplog):
    caplog.set_level(logging.DEBUG, logger="quarlo.memory.pii")
    assert PIIDetector().has_pii(JWT + " ana@contoh.com")
    assert caplog.records[-1].getMessage() == "PII found (email) in text"
    caplog.clear()
    PIIDetector().detect("nothing here")
    assert caplog.records[-1].getMessage() == "Detected 0 PII matches in 12 chars"
    assert all("contoh" not in r.getMessage() for r in caplog.records)


def test_confidence_functions_take_text_or_match_objects():
    assert pii._nik_confidence("3201011234567890") == 0.7
    assert pii._email_confidence(re.search(REFERENCE[PIICategory.EMAIL], "x a@b.co")) == 0.95
    assert pii._phone_confidence("081234567890") == pytest.approx(0.85)
    assert pii._api_key_confidence("api_key=" + "x" * 20) == 0.9
    assert {pii._npwp_confidence("x"), pii._bearer_confidence("x"), pii._jwt_confidence("x"),
            pii._credit_card_confidence("x")} == {0.95, 0.9, 0.85}


def test_large_mixed_text_matches_reference():
    chunk = "Halo, kirim ke ana@contoh.co.id 😀 atau telp 081234567890; kartu 4111 1111 1111 1111. 你好 "
    text = chunk * 3000
    found = PIIDetector().detect(text)
    assert [(m.type, m.start, m.end) for m in found] == reference_spans(text)


def test_rejects_non_text():
    with pytest.raises(TypeError, match="text must be str, got bytes"):
        PIIDetector().detect(b"ana@contoh.com")


NOW = dt.datetime(2025, 1, 1)


def make(**kw):
    base = dict(id="m1", content="c", memory_type=MemoryType.FACT, tenant="t", version=1, metadata={},
                created_at=NOW, updated_at=NOW)
    base.update(kw)
    return MemoryRecord(**base)


def test_mask_record_text_masks_every_free_text_field():
    meta = {"owner@contoh.com": "hubungi ana@contoh.com",
            "nested": [{"note": "telp 081234567890", "n": 3, "ok": True, "none": None}],
            "tuple": ("ana@contoh.com",)}
    tags = ["ana@contoh.com", 7, "biasa"]
    rec = make(content="NIK 3201011234567890", metadata=meta, tags=tags, category="ana@contoh.com")
    assert mask_record_text(rec, PIIDetector()) is rec
    assert rec.content == "NIK [REDACTED]"
    assert rec.metadata == {"owner@contoh.com": "hubungi [REDACTED]",
                            "nested": [{"note": "telp [REDACTED]", "n": 3, "ok": True, "none": None}],
                            "tuple": ("ana@contoh.com",)}
    assert rec.tags == ["[REDACTED]", 7, "biasa"] and rec.category == "[REDACTED]"
    # The caller's containers keep their contents.
    assert meta["owner@contoh.com"] == "hubungi ana@contoh.com" and tags[0] == "ana@contoh.com"


def test_mask_record_text_without_pii_and_empty_fields():
    rec = make(content="biasa saja", metadata={"a": "b"}, tags=["x"], category="notes")
    before = (rec.content, dict(rec.metadata), list(rec.tags), rec.category)
    mask_record_text(rec, PIIDetector())
    assert (rec.content, rec.metadata, rec.tags, rec.category) == before
    empty = make(content="ana@contoh.com", category="")
    meta = empty.metadata
    mask_record_text(empty, PIIDetector())
    assert empty.metadata is meta and empty.category == "" and empty.content == "[REDACTED]"


def test_mask_tree_refuses_cycles_without_crashing():
    loop = {}
    loop["self"] = loop
    with pytest.raises(RecursionError):
        pii._mask_tree(loop, PIIDetector())


def test_records_and_enums():
    m = PIIMatch(PIICategory.EMAIL, "a@b.co", 0, 6, 0.95)
    assert m.end - m.start == len(m.value)
    assert [p.value for p in PIIPolicy] == ["allow", "mask", "reject", "audit"]
    assert [c.value for c in PIICategory] == ["email", "phone", "nik", "npwp", "credit_card", "api_key",
                                              "bearer_token", "jwt_token"]


class RecordingMask(PIIDetector):
    """mask recorded and passed to PIIDetector's."""

    def __init__(self):
        super().__init__()
        self.calls = []

    def mask(self, text):
        self.calls.append(("mask", text))
        return super().mask(text)


class RecordingDetect(PIIDetector):
    """detect recorded and passed to PIIDetector's, plus one finding of its own: the word "secret"."""

    def __init__(self):
        super().__init__()
        self.calls = []

    def detect(self, text):
        self.calls.append(("detect", text))
        found = super().detect(text)
        at = text.find("secret")
        if at >= 0:
            found.append(PIIMatch(PIICategory.API_KEY, "secret", at, at + 6, 1.0))
            found.sort(key=lambda m: m.start)
        return found


class DetectAndMask:
    """A stand-in with only the detector's interface, around a PIIDetector."""

    def __init__(self):
        self.inner = PIIDetector()
        self.calls = []

    def detect(self, text):
        self.calls.append(("detect", text))
        return self.inner.detect(text)

    def mask(self, text):
        self.calls.append(("mask", text))
        return self.inner.mask(text)

    def has_pii(self, text):
        return self.inner.has_pii(text)


async def store_masked(detector, **fields):
    backend = InMemoryBackend()
    result = await StorePipeline(MemoryWriteRepository(backend), IntelligenceEngine(), pii=detector).execute(
        StoreRequest(record=make(**fields)))
    assert result.success, result.error
    return await backend.get("m1", tenant="t")


FIELDS = dict(content="mail ana@contoh.com", metadata={"k": ["telp 081234567890", 1]}, tags=["ana@contoh.com", 2],
              category="x ana@contoh.com")
TEXTS = ["mail ana@contoh.com", "telp 081234567890", "ana@contoh.com", "x ana@contoh.com"]


@pytest.mark.parametrize("make_detector, kind", [(RecordingMask, "mask"), (RecordingDetect, "detect"),
                                                 (DetectAndMask, "mask")],
                         ids=["subclass-mask", "subclass-detect", "stand-in"])
async def test_the_store_pipeline_masks_through_the_detectors_own_methods(make_detector, kind):
    expected = await store_masked(PIIDetector(), **FIELDS)
    detector = make_detector()
    stored = await store_masked(detector, **FIELDS)
    assert (stored.content, stored.metadata, stored.tags, stored.category) == (
        expected.content, expected.metadata, expected.tags, expected.category)
    assert [text for name, text in detector.calls if name == kind] == TEXTS


def test_mask_runs_a_subclasss_own_detect():
    detector = RecordingDetect()
    assert detector.mask("a secret for ana@contoh.com") == "a [REDACTED] for [REDACTED]"
    assert detector.mask("nothing here") == "nothing here"
    assert detector.calls == [("detect", "a secret for ana@contoh.com"), ("detect", "nothing here")]
    rec = make(content="the secret")
    assert mask_record_text(rec, RecordingDetect()).content == "the [REDACTED]"
