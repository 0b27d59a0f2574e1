"""TF-IDF fit and embed: quarlo's TFIDFEmbedding against scikit-learn's TfidfVectorizer, in one run.

Corpus: the first 30,000 paragraphs (blank-line separated, at least three words) of the text files
Debian packages install under /usr/share/doc (copyright files and gzipped changelogs), read in sorted
order. Work measured: fit a 128-word vocabulary with its idf table over the corpus, then turn every
document into its L2-normalised TF-IDF vector.

quarlo: `await e.fit(corpus)` then `await e.batch(corpus)`, giving a Python list of 128-float lists.
Peer (a): TfidfVectorizer(max_features=128).fit_transform(corpus), scikit-learn's usual setup, giving a
scipy sparse matrix (no Python lists are built). Peer (b): the same vectorizer with quarlo's
tokenisation (whitespace split, tokens of two or more characters, lower-cased) as a Python tokenizer.

How the tokenisation differs: quarlo splits on Unicode whitespace only and keeps punctuation attached
("cat," and "cat" are two tokens); scikit-learn's default pattern (?u)\\b\\w\\w+\\b takes runs of two or
more word characters and drops punctuation. scikit-learn also picks the vocabulary by total term count
and smooths idf as ln((1+n)/(1+df))+1; quarlo picks by document frequency with ln(n/(df+1))+1.
Each figure is the best of interleaved rounds, in milliseconds. Goal: quarlo at least 5x faster than (a).
"""
import asyncio
import time

from sklearn.feature_extraction.text import TfidfVectorizer

from _peers import doc_paragraphs
from quarlo.embedding.tfidf import TFIDFEmbedding

DOCS = 30_000
ROUNDS = 5
DIMS = 128


def corpus(limit=DOCS):
    return doc_paragraphs(limit, min_words=3)
    return out


def quarlo_tokens(text):
    return [t for t in text.split() if len(t) >= 2]


async def run_quarlo(docs):
    e = TFIDFEmbedding(DIMS)
    t0 = time.perf_counter()
    await e.fit(docs)
    vectors = await e.batch(docs)
    elapsed = time.perf_counter() - t0
    assert len(vectors) == len(docs) and len(vectors[0]) == DIMS
    return elapsed


def run_sklearn(docs, **options):
    v = TfidfVectorizer(max_features=DIMS, **options)
    t0 = time.perf_counter()
    matrix = v.fit_transform(docs)
    elapsed = time.perf_counter() - t0
    assert matrix.shape == (len(docs), DIMS)
    return elapsed


async def main():
    docs = corpus()
    print(f"corpus: {len(docs)} documents, {sum(map(len, docs)) / 1e6:.1f} MB of text from /usr/share/doc")
    best = {"quarlo": float("inf"), "sklearn": float("inf"), "sklearn_ws": float("inf")}
    for _ in range(ROUNDS):
        best["quarlo"] = min(best["quarlo"], await run_quarlo(docs))
        best["sklearn"] = min(best["sklearn"], run_sklearn(docs))
        best["sklearn_ws"] = min(best["sklearn_ws"], run_sklearn(docs, tokenizer=quarlo_tokens, token_pattern=None))
    q = best["quarlo"] * 1e3
    print(f"quarlo TFIDFEmbedding fit + batch (dense lists):            {q:8.1f} ms")
    print(f"(a) sklearn TfidfVectorizer fit_transform (sparse matrix):  {best['sklearn'] * 1e3:8.1f} ms"
          f"   quarlo is {best['sklearn'] * 1e3 / q:.1f}x faster")
    print(f"(b) sklearn with quarlo's whitespace tokenisation:          {best['sklearn_ws'] * 1e3:8.1f} ms"
          f"   quarlo is {best['sklearn_ws'] * 1e3 / q:.1f}x faster")


if __name__ == "__main__":
    asyncio.run(main())
