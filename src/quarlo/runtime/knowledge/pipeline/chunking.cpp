// The chunking steps of the ingest pipeline: the fixed-size, recursive and Markdown header
// chunkers, segment overlap and the semantic split, over the Python-free kernels of lib/text.
//
// The sliced forms read each document and raise its errors at the point the synchronous form does,
// so a request gives the same chunks and the same first error either way; what differs is only
// that the loop runs other tasks between slices (the records are fresh objects nobody else holds
// until the step returns).
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>

#include "bridge/numbers.hpp"
#include "bridge/gil.hpp"
#include "bridge/gc_pause.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_ref.hpp"
#include "bridge/record_untrack.hpp"
#include "bridge/owned_items.hpp"
#include "lib/memory/vector.hpp"
#include "lib/text/chunking.hpp"
#include "quarlo/runtime/knowledge/contracts/models.hpp"
#include "quarlo/runtime/knowledge/pipeline/ingest.hpp"
#include "quarlo/runtime/knowledge/slices.hpp"

namespace qo::mod::runtime::knowledge::pipeline::chunking {
namespace py = pybind11;
using ingest::State;
using ingest::Step;
using qo::mod::runtime::knowledge::contracts::models::KnowledgeChunk;

namespace {

// Documents longer than this (in code points) are split on a worker thread: below it the split
// takes well under a millisecond.
constexpr Py_ssize_t kInlineChars = 1 << 15;
// Records made between two looks at the clock (the collector paused meanwhile).
constexpr std::size_t kBatch = 32;

// ---- Text in code points -------------------------------------------------------------------------

qo::text::Text ToText(py::handle s, const char* what) {
  if (!PyUnicode_Check(s.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be str, not " + qo::py::TypeName(s));
  Py_UCS4* data = PyUnicode_AsUCS4Copy(s.ptr());
  if (data == nullptr) throw py::error_already_set();
  qo::text::Text out(reinterpret_cast<char32_t*>(data), static_cast<std::size_t>(PyUnicode_GET_LENGTH(s.ptr())));
  PyMem_Free(data);
  return out;
}

py::str FromText(qo::text::TextView t) {
  return qo::py::Steal<py::str>(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, t.data(), static_cast<Py_ssize_t>(t.size())));
}

// A str's code units as CPython keeps them (1, 2 or 4 bytes each): one copy on the loop, widened to
// code points on the worker.
struct Units {
  std::string bytes;
  int kind = 1;
};

Units CopyUnits(py::handle s) {
  Units u;
  u.kind = static_cast<int>(PyUnicode_KIND(s.ptr()));
  const char* data = static_cast<const char*>(PyUnicode_DATA(s.ptr()));
  u.bytes.assign(data, static_cast<std::size_t>(PyUnicode_GET_LENGTH(s.ptr())) * static_cast<std::size_t>(u.kind));
  return u;
}

template <class Unit>
qo::text::Text WidenAs(const std::string& bytes) {
  std::size_t n = bytes.size() / sizeof(Unit);
  qo::text::Text out(n, U'\0');
  const Unit* in = reinterpret_cast<const Unit*>(bytes.data());
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char32_t>(in[i]);
  return out;
}

qo::text::Text Widen(const Units& u) {
  if (u.kind == PyUnicode_1BYTE_KIND) return WidenAs<Py_UCS1>(u.bytes);
  if (u.kind == PyUnicode_2BYTE_KIND) return WidenAs<Py_UCS2>(u.bytes);
  return WidenAs<Py_UCS4>(u.bytes);
}

bool IsInt(py::handle v) { return PyLong_Check(v.ptr()) && !PyBool_Check(v.ptr()); }

// ---- Pieces of a str, read in place ---------------------------------------------------------------

// A str's code units where CPython keeps them (1, 2 or 4 bytes each). A str is immutable, so the
// kernels read them without the GIL while someone holds a reference to it.
struct StrUnits {
  int kind = PyUnicode_1BYTE_KIND;
  const void* data = nullptr;
  std::size_t length = 0;
  bool ascii = true;
};

StrUnits UnitsOf(py::handle s) {
  StrUnits u;
  u.kind = static_cast<int>(PyUnicode_KIND(s.ptr()));
  u.data = PyUnicode_DATA(s.ptr());
  u.length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(s.ptr()));
  u.ascii = PyUnicode_IS_ASCII(s.ptr());
  return u;
}

// f(unit) with a value of the code unit type of `kind`.
template <class F>
decltype(auto) ByKind(int kind, F&& f) {
  if (kind == PyUnicode_1BYTE_KIND) return f(Py_UCS1{});
  if (kind == PyUnicode_2BYTE_KIND) return f(Py_UCS2{});
  return f(Py_UCS4{});
}

// The recursive or Markdown header split of the str, with the overlap applied as `_apply_overlap`
// does it (nothing changes for an overlap of 0 or less, or fewer than two pieces). Needs no GIL.
qo::text::Pieces SplitUnits(bool markdown, const StrUnits& u, int64_t max_size, int64_t overlap) {
  return ByKind(u.kind, [&](auto unit) {
    using Unit = decltype(unit);
    std::span<const Unit> text(static_cast<const Unit*>(u.data), u.length);
    qo::text::Pieces pieces = markdown ? qo::text::MarkdownHeaderSplitParts(text, max_size)
                                       : qo::text::RecursiveSplitParts(text, max_size);
    if (overlap > 0 && pieces.size() >= 2) pieces = qo::text::OverlapParts(text, pieces, overlap);
    return pieces;
  });
}

// The class of the characters of `units` (OR of the code points): what PyUnicode_New needs to make
// the canonical str of them.
template <class Unit>
uint32_t OrOf(const Unit* units, std::size_t n) {
  uint32_t bits = 0;
  for (std::size_t i = 0; i < n; ++i) bits |= static_cast<uint32_t>(units[i]);
  return bits;
}

Py_UCS4 MaxCharOf(uint32_t bits) {
  if (bits < 0x80) return 0x7F;
  if (bits < 0x100) return 0xFF;
  if (bits < 0x10000) return 0xFFFF;
  return 0x10FFFF;
}

// Copies n code units of `from` (starting at `begin`) to `to` at `at`. REQUIRES: `to` is a fresh str
// wide enough for them.
void CopyInto(PyObject* to, std::size_t at, const StrUnits& from, std::size_t begin, std::size_t n) {
  ByKind(from.kind, [&](auto src_unit) {
    using S = decltype(src_unit);
    const S* src = static_cast<const S*>(from.data) + begin;
    ByKind(static_cast<int>(PyUnicode_KIND(to)), [&](auto dst_unit) {
      using D = decltype(dst_unit);
      D* dst = static_cast<D*>(PyUnicode_DATA(to)) + at;
      if constexpr (std::is_same_v<S, D>) {
        std::memcpy(dst, src, n * sizeof(S));
      } else {
        for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<D>(src[i]);
      }
    });
  });
}

// One piece as a str: a substring of `text` when it is one part of it, else the parts put together
// in one new str of the narrowest width that holds them.
py::object MakePiece(py::handle text, const StrUnits& u, std::span<const qo::text::Part> parts) {
  if (parts.size() == 1 && !parts[0].literal) {
    return qo::py::Steal(PyUnicode_Substring(text.ptr(), static_cast<Py_ssize_t>(parts[0].begin),
                                      static_cast<Py_ssize_t>(parts[0].end)));
  }
  std::size_t length = 0;
  uint32_t bits = 0;
  for (const qo::text::Part& p : parts) {
    length += p.size();
    if (!p.literal && !u.ascii) {
      bits |= ByKind(u.kind, [&](auto unit) {
        using Unit = decltype(unit);
        return OrOf(static_cast<const Unit*>(u.data) + p.begin, p.size());
      });
    }
  }
  PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(length), MaxCharOf(bits));
  if (s == nullptr) throw py::error_already_set();
  auto out = py::reinterpret_steal<py::object>(s);
  int kind = static_cast<int>(PyUnicode_KIND(s));
  void* data = PyUnicode_DATA(s);
  std::size_t at = 0;
  for (const qo::text::Part& p : parts) {
    if (p.literal) {
      for (std::size_t i = p.begin; i < p.end; ++i) {
        PyUnicode_WRITE(kind, data, static_cast<Py_ssize_t>(at++), static_cast<Py_UCS4>(qo::text::kLiterals[i]));
      }
    } else {
      CopyInto(s, at, u, p.begin, p.size());
      at += p.size();
    }
  }
  return out;
}

py::list MakePieces(py::handle text, const qo::text::Pieces& pieces) {
  StrUnits u = UnitsOf(text);
  py::list out(pieces.size());
  for (std::size_t k = 0; k < pieces.size(); ++k) PyList_SET_ITEM(out.ptr(), k, MakePiece(text, u, pieces[k]).release().ptr());
  return out;
}

// The split of a str for the synchronous steps: the kernel runs without the GIL for a long text (the
// caller's reference keeps the str alive), so the host's other threads go on meanwhile.
py::list SplitStr(bool markdown, py::handle text, py::handle max_size) {
  if (!PyUnicode_Check(text.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, "text must be str, not " + qo::py::TypeName(text));
  int64_t limit = SplitterCount(max_size, "max_size");
  StrUnits u = UnitsOf(text);
  qo::text::Pieces pieces;
  if (u.length > static_cast<std::size_t>(kInlineChars)) {
    qo::py::ReleasedGil nogil;
    pieces = SplitUnits(markdown, u, limit, 0);
  } else {
    pieces = SplitUnits(markdown, u, limit, 0);
  }
  if (pieces.size() == 1 && pieces.parts.size() == 1 && pieces.parts[0].begin == 0 && pieces.parts[0].end == u.length) {
    py::list same(1);  // the text itself, as it came
    same[0] = text;
    return same;
  }
  return MakePieces(text, pieces);
}

// `segment` with the last `overlap` characters of `prev` and one space in front; `segment` itself
// when `prev` is empty.
py::object OverlapOne(py::handle prev, py::handle segment, int64_t overlap) {
  for (py::handle s : {prev, segment}) {
    if (!PyUnicode_Check(s.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, "segment must be str, not " + qo::py::TypeName(s));
  }
  StrUnits p = UnitsOf(prev), g = UnitsOf(segment);
  std::size_t take = std::min<std::size_t>(p.length, static_cast<std::size_t>(overlap));
  if (take == 0) return py::reinterpret_borrow<py::object>(segment);
  std::size_t from = p.length - take;
  Py_UCS4 max_char = PyUnicode_MAX_CHAR_VALUE(segment.ptr());
  if (PyUnicode_MAX_CHAR_VALUE(prev.ptr()) > max_char) {
    uint32_t bits = ByKind(p.kind, [&](auto unit) {
      using Unit = decltype(unit);
      return OrOf(static_cast<const Unit*>(p.data) + from, take);
    });
    max_char = std::max(max_char, MaxCharOf(bits));
  }
  PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(take + 1 + g.length), max_char);
  if (s == nullptr) throw py::error_already_set();
  auto out = py::reinterpret_steal<py::object>(s);
  CopyInto(s, 0, p, from, take);
  PyUnicode_WRITE(PyUnicode_KIND(s), PyUnicode_DATA(s), static_cast<Py_ssize_t>(take), ' ');
  CopyInto(s, take + 1, g, 0, g.length);
  return out;
}

// ---- Documents and chunk records ----------------------------------------------------------------

struct Document {
  py::object text, id, title, metadata;
};

Document ReadDocument(py::handle doc, py::handle request) {
  Document d;
  py::object get = qo::py::Attr(doc, "get");
  d.text = get("content", "");
  PyObject* id = PyDict_Check(doc.ptr()) ? PyDict_GetItemString(doc.ptr(), "id") : nullptr;
  if (id != nullptr) {
    d.id = py::reinterpret_borrow<py::object>(id);
  } else if (!PyDict_Check(doc.ptr()) && qo::py::Truthy(doc.attr("__contains__")("id"))) {
    d.id = get("id");
  } else {
    py::handle uuid4 = qo::py::Imported(qo::py::ImportName::kUuidUuid4);
    d.id = py::str(uuid4());
  }
  d.title = get("title", qo::py::Attr(request, "source_title"));
  d.metadata = get("metadata");
  return d;
}

py::dict ChunkMetadata(const Document& d) {
  py::dict meta;
  if (!d.metadata.is_none() && qo::py::Truthy(d.metadata)) {
    py::object copied = qo::py::Steal(PyDict_New());
    if (PyDict_Merge(copied.ptr(), d.metadata.ptr(), 1) != 0) throw py::error_already_set();
    meta = py::reinterpret_borrow<py::dict>(copied);
  }
  meta["doc_id"] = d.id;
  return meta;
}

py::dict Copy(const py::dict& base) {
  return qo::py::Steal<py::dict>(PyDict_Copy(base.ptr()));
}

py::str ChunkId(py::handle source_id, py::handle doc_id, long index) {
  return py::str("{}:{}:{}").format(source_id, doc_id, index);
}

// "{source_id}:{doc_id}:" once per document, and the chunk id as that and the index: what ChunkId
// gives, as format() of an int is its decimal text.
py::str IdPrefix(py::handle source_id, py::handle doc_id) { return py::str("{}:{}:").format(source_id, doc_id); }

py::object IdAt(const py::str& prefix, long index) {
  py::str number{py::int_(index)};
  return qo::py::Steal(PyUnicode_Concat(prefix.ptr(), number.ptr()));
}

double CosineOf(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return 0.0;
  double dot = qo::memory::Dot(a, b), na = qo::memory::Norm(a), nb = qo::memory::Norm(b);
  if (na == 0.0 || nb == 0.0) return 0.0;
  return dot / (na * nb);
}

std::vector<double> Floats(py::handle v) {
  std::vector<double> out;
  for (py::handle x : v) {
    // TypeError for what is no number
    const double d = PyFloat_CheckExact(x.ptr()) ? PyFloat_AS_DOUBLE(x.ptr())
                     : *qo::py::ReadNumber(x, "embedding", qo::py::kAsReal);
    out.push_back(d);
  }
  return out;
}

// A list of strs of `texts`, made a slice at a time.
qo::py::Task<py::object> FromTextsSliced(std::shared_ptr<std::vector<qo::text::Text>> texts) {
  py::list out(texts->size());
  for (std::size_t i = 0; i < texts->size(); ++i) {
    out[i] = FromText((*texts)[i]);
    co_await knowledge::SlicePass();
  }
  co_return out;
}

// `_apply_overlap` of the built-in class for `execute`: the same segments, made a slice at a time.
qo::py::Task<py::object> OverlapSliced(py::object segments, py::object overlap) {
  int64_t n = SplitterCount(overlap, "overlap");
  if (n <= 0 || py::len(segments) < 2) co_return segments;
  // A copy of the list: other tasks may change the caller's list while this one yields.
  auto items = qo::py::Steal<py::list>(PySequence_List(segments.ptr()));
  py::list out(items.size());
  out[0] = items[0];
  for (std::size_t i = 1; i < items.size(); ++i) {
    out[i] = OverlapOne(items[i - 1], items[i], n);
    co_await knowledge::SlicePass();
  }
  co_return out;
}

// The start of every fixed_size window over `text`, whose length in code points lands in `length`.
// TypeError when the content is not a str; ValueError when size - overlap and size give no step.
std::vector<std::size_t> FixedWindowStarts(py::handle text, int64_t size, int64_t overlap, Py_ssize_t& length) {
  if (!PyUnicode_Check(text.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "content must be str, not " + qo::py::TypeName(text));
  }
  length = PyUnicode_GET_LENGTH(text.ptr());
  try {
    return qo::text::WindowStarts(static_cast<std::size_t>(length), size, overlap);
  } catch (const std::invalid_argument&) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "fixed_size chunking needs a positive chunk_size, got chunk_size=" +
                                               std::to_string(size) + ", chunk_overlap=" + std::to_string(overlap));
  }
}

}  // namespace

int64_t SplitterCount(py::handle v, const char* what) {
  if (!IsInt(v)) qo::py::RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be int, not " + qo::py::TypeName(v));
  return *qo::py::ReadCount(v, what, qo::py::kNoFloor, qo::py::NumberReading{});  // past 64 bits: the largest, beyond any text's length
}

py::object NewChunk(py::handle id, py::handle content, py::handle source_id, py::handle title, long index,
                    py::dict metadata) {
  KnowledgeChunk c;
  c.id = py::reinterpret_borrow<py::object>(id);
  c.content = py::reinterpret_borrow<py::object>(content);
  c.source_id = py::reinterpret_borrow<py::object>(source_id);
  c.source_title = py::reinterpret_borrow<py::object>(title);
  c.chunk_index = py::int_(index);
  static py::handle zero = qo::py::Steal(PyFloat_FromDouble(0.0)).release();  // one score object for every new chunk
  c.score = py::reinterpret_borrow<py::object>(zero);
  c.citation = py::none();
  c.metadata.Set(metadata);
  py::object chunk = qo::py::NewInstance(std::move(c));
  // A splitter makes thousands of these at a time, and they live until the run stores their
  // enriched forms: tracked, they would fill the young generations and make collections run often.
  qo::py::UntrackIfOwnedAtomic(chunk, /*decoded=*/true);
  return chunk;
}

py::list Chunk(py::handle self, py::handle request, py::handle) {
  py::object strategy = qo::py::Attr(request, "chunk_strategy");
  py::object source_id = qo::py::Attr(request, "source_id");
  py::object size_obj = qo::py::Attr(request, "chunk_size");
  py::object overlap_obj = qo::py::Attr(request, "chunk_overlap");
  std::string name = PyUnicode_Check(strategy.ptr()) ? qo::py::Utf8(strategy) : std::string();
  py::list chunks;
  long index = 0;
  for (py::handle doc : qo::py::Attr(request, "documents")) {
    Document d = ReadDocument(doc, request);
    if (name == "fixed_size") {
      int64_t size = SplitterCount(size_obj, "chunk_size"), overlap = SplitterCount(overlap_obj, "chunk_overlap");
      Py_ssize_t length = 0;
      std::vector<std::size_t> starts = FixedWindowStarts(d.text, size, overlap, length);
      // Fresh records of fresh windows and maps: no cycle among them, so no collection while they are made.
      qo::py::GcPause pause;
      for (std::size_t start : starts) {
        auto s = static_cast<Py_ssize_t>(start);
        Py_ssize_t end = s + std::min<Py_ssize_t>(length - s, static_cast<Py_ssize_t>(std::max<int64_t>(size, 0)));
        if (end <= s) break;
        py::object window = qo::py::Steal(PyUnicode_Substring(d.text.ptr(), s, end));
        if (!window) throw py::error_already_set();
        py::dict meta = ChunkMetadata(d);
        meta["original_offset"] = py::int_(s);
        chunks.append(NewChunk(ChunkId(source_id, d.id, index), window, source_id, d.title, index, meta));
        ++index;
      }
    } else if (name == "recursive" || name == "markdown_header") {
      py::object segments =
          Step(self, name == "recursive" ? "_recursive_split" : "_markdown_header_split")(d.text, size_obj);
      segments = Step(self, "_apply_overlap")(segments, overlap_obj);
      for (py::handle seg : segments) {
        chunks.append(NewChunk(ChunkId(source_id, d.id, index), seg, source_id, d.title, index, ChunkMetadata(d)));
        ++index;
      }
    } else {
      // "custom" (or a name the request validation let through): the whole document, with its metadata.
      chunks.append(NewChunk(ChunkId(source_id, d.id, index), d.text, source_id, d.title, index, ChunkMetadata(d)));
      ++index;
    }
  }
  return chunks;
}

qo::py::Task<py::object> ChunkSliced(py::object self, py::object request) {
  py::object documents = qo::py::Attr(request, "documents");
  if (!PyList_CheckExact(documents.ptr()) && !PyTuple_CheckExact(documents.ptr())) {
    co_return Chunk(self, request, py::none());
  }
  py::object strategy = qo::py::Attr(request, "chunk_strategy");
  py::object source_id = qo::py::Attr(request, "source_id");
  py::object size_obj = qo::py::Attr(request, "chunk_size");
  py::object overlap_obj = qo::py::Attr(request, "chunk_overlap");
  std::string name = PyUnicode_Check(strategy.ptr()) ? qo::py::Utf8(strategy) : std::string();
  bool fixed = name == "fixed_size", markdown = name == "markdown_header";
  bool split = name == "recursive" || markdown;
  // A copy of the list: other tasks may change the request's list while this one yields.
  py::list docs = qo::py::Steal<py::list>(PySequence_List(documents.ptr()));
  if (!docs) throw py::error_already_set();
  py::list chunks;
  long index = 0;
  for (std::size_t k = 0; k < docs.size(); ++k) {
    py::object doc = docs[k];
    Document d = ReadDocument(doc, request);
    if (fixed) {
      int64_t size = SplitterCount(size_obj, "chunk_size"), overlap = SplitterCount(overlap_obj, "chunk_overlap");
      Py_ssize_t length = 0;
      std::vector<std::size_t> starts = FixedWindowStarts(d.text, size, overlap, length);
      Py_ssize_t width = static_cast<Py_ssize_t>(std::max<int64_t>(size, 0));
      std::size_t count = 0;
      // The end of a window is its start plus the width, cut at the text's end (without overflowing).
      auto end_of = [&](std::size_t start) {
        auto s = static_cast<Py_ssize_t>(start);
        return s + std::min(length - s, width);
      };
      while (count < starts.size() && end_of(starts[count]) > static_cast<Py_ssize_t>(starts[count])) {
        ++count;
      }
      if (count == 0) continue;
      py::dict base = ChunkMetadata(d);
      py::str prefix = IdPrefix(source_id, d.id);
      for (std::size_t i = 0; i < count;) {
        {
          // Fresh records of fresh windows and maps: no cycle among them.
          qo::py::GcPause pause;
          for (std::size_t stop = std::min(count, i + kBatch); i < stop; ++i) {
            auto s = static_cast<Py_ssize_t>(starts[i]);
            py::object window =
                qo::py::Steal(PyUnicode_Substring(d.text.ptr(), s, end_of(starts[i])));
            if (!window) throw py::error_already_set();
            py::dict meta = Copy(base);
            meta["original_offset"] = py::int_(s);
            chunks.append(NewChunk(IdAt(prefix, index), window, source_id, d.title, index, meta));
            ++index;
          }
        }
        co_await knowledge::SlicePass();
      }
    } else if (split) {
      py::list (*splitter)(py::handle, py::handle, py::handle) = markdown ? &MarkdownHeaderSplit : &RecursiveSplit;
      // The split's own TypeError for a text or size of the wrong type, where `_recursive_split` raises it.
      if (!PyUnicode_Check(d.text.ptr()) || !IsInt(size_obj)) splitter(self, d.text, size_obj);
      int64_t max_size = SplitterCount(size_obj, "max_size");
      int64_t overlap = SplitterCount(overlap_obj, "overlap");
      StrUnits units = UnitsOf(d.text);
      qo::text::Pieces pieces;
      if (units.length <= static_cast<std::size_t>(kInlineChars)) {
        pieces = SplitUnits(markdown, units, max_size, overlap);
      } else {
        // The worker reads the str in place; `kept` holds it for the job should this task be cancelled
        // (the job's copy is then the last one, and lets go of the str under the GIL).
        auto kept = std::make_shared<qo::py::OwnedRefNoGil>(py::reinterpret_borrow<py::object>(d.text));
        auto job = [kept, units, markdown, max_size, overlap] { return SplitUnits(markdown, units, max_size, overlap); };
        pieces = co_await qo::py::ToThreadCancellable(job);
        kept->reset();
      }
      if (pieces.size() == 0) continue;
      py::dict base = ChunkMetadata(d);
      py::str prefix = IdPrefix(source_id, d.id);
      for (std::size_t i = 0; i < pieces.size();) {
        {
          qo::py::GcPause pause;
          for (std::size_t stop = std::min(pieces.size(), i + kBatch); i < stop; ++i) {
            py::object content = MakePiece(d.text, units, pieces[i]);
            chunks.append(NewChunk(IdAt(prefix, index), content, source_id, d.title, index, Copy(base)));
            ++index;
          }
        }
        co_await knowledge::SlicePass();
      }
    } else {
      // "custom" (or a name the request validation let through): the whole document, with its metadata.
      chunks.append(NewChunk(ChunkId(source_id, d.id, index), d.text, source_id, d.title, index, ChunkMetadata(d)));
      ++index;
    }
    co_await knowledge::SlicePass();
  }
  co_return chunks;
}

py::list RecursiveSplit(py::handle, py::handle text, py::handle max_size) { return SplitStr(false, text, max_size); }

py::list MarkdownHeaderSplit(py::handle, py::handle text, py::handle max_size) { return SplitStr(true, text, max_size); }

py::object ApplyOverlap(py::handle, py::handle segments, py::handle overlap) {
  int64_t n = SplitterCount(overlap, "overlap");
  if (n <= 0 || py::len(segments) < 2) return py::reinterpret_borrow<py::object>(segments);
  py::tuple items = qo::py::FastCopy(segments.ptr(), "segments must be a sequence");
  if (!items) throw py::error_already_set();
  Py_ssize_t count = PySequence_Fast_GET_SIZE(items.ptr());
  PyObject** item = PySequence_Fast_ITEMS(items.ptr());
  py::list out(count);
  PyList_SET_ITEM(out.ptr(), 0, py::reinterpret_borrow<py::object>(item[0]).release().ptr());
  for (Py_ssize_t i = 1; i < count; ++i) PyList_SET_ITEM(out.ptr(), i, OverlapOne(item[i - 1], item[i], n).release().ptr());
  return out;
}

qo::py::Task<py::object> SemanticSplit(py::object self, py::object text, py::object max_size,
                                       py::object breakpoint_distance) {
  ingest::Ingest& s = State(self);
  if (s.embedder.is_none()) co_return Step(self, "_recursive_split")(text, max_size);
  auto sentences = std::make_shared<std::vector<qo::text::Text>>();
  if (PyUnicode_Check(text.ptr()) && PyUnicode_GET_LENGTH(text.ptr()) > kInlineChars) {
    auto units = std::make_shared<const Units>(CopyUnits(text));
    auto job = [units] { return qo::text::Sentences(Widen(*units)); };
    *sentences = co_await qo::py::ToThreadCancellable(job);
  } else {
    *sentences = qo::text::Sentences(ToText(text, "text"));
  }
  if (sentences->size() <= 1) co_return Step(self, "_recursive_split")(text, max_size);
  int64_t cap = SplitterCount(max_size, "max_size");
  const double breakpoint = *qo::py::ReadNumber(breakpoint_distance, "breakpoint_distance", qo::py::kAsReal);
  py::object texts = co_await FromTextsSliced(sentences);
  py::list vectors(co_await qo::py::Await(qo::py::Attr(s.embedder, "batch")(texts)));
  if (vectors.size() < sentences->size()) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "the embedder returned " + std::to_string(vectors.size()) +
                                               " vectors for " + std::to_string(sentences->size()) + " sentences");
  }
  auto vecs = std::make_shared<std::vector<std::vector<double>>>();
  vecs->reserve(sentences->size());
  // A list no one else holds gives each vector up once it is read: the embedder's lists of float
  // objects go at once instead of staying for the collector's young passes to walk.
  const bool own_vectors = Py_REFCNT(vectors.ptr()) == 1;
  for (std::size_t i = 0; i < sentences->size(); ++i) {
    vecs->push_back(Floats(vectors[i]));
    if (own_vectors && PyList_SetItem(vectors.ptr(), static_cast<Py_ssize_t>(i), Py_NewRef(Py_None)) != 0) {
      throw py::error_already_set();
    }
    co_await knowledge::SlicePass();
  }
  // The sentence texts and their vectors (a float object per dimension) are freed a slice at a time.
  co_await knowledge::Release(std::move(vectors));
  co_await knowledge::Release(std::move(texts));
  auto group = [sentences, vecs, cap, breakpoint] {
    std::vector<qo::text::Text>& all = *sentences;
    std::vector<qo::text::Text> segments;
    qo::text::Text current = all[0];
    for (std::size_t i = 1; i < all.size(); ++i) {
      double distance = 1.0 - CosineOf((*vecs)[i - 1], (*vecs)[i]);
      auto candidate = static_cast<int64_t>(current.size() + 1 + all[i].size());
      if (distance >= breakpoint || candidate > cap) {
        segments.push_back(std::move(current));
        current = all[i];
      } else {
        current += U' ';
        current += all[i];
      }
    }
    segments.push_back(std::move(current));
    all.clear();  // freed here, off the loop when this runs on a worker
    vecs->clear();
    return segments;
  };
  auto segments = std::make_shared<std::vector<qo::text::Text>>();
  if (sentences->size() * (vecs->empty() ? 1 : (*vecs)[0].size() + 1) <= static_cast<std::size_t>(kInlineChars)) {
    *segments = group();
  } else {
    *segments = co_await qo::py::ToThreadCancellable(group);
  }
  py::object out = co_await FromTextsSliced(segments);
  co_return out;
}

qo::py::Task<py::object> SemanticChunk(py::object self, py::object request, py::object) {
  py::object source_id = qo::py::Attr(request, "source_id");
  py::object size = qo::py::Attr(request, "chunk_size");
  py::object overlap = qo::py::Attr(request, "chunk_overlap");
  py::list chunks;
  long index = 0;
  py::list documents(qo::py::Attr(request, "documents"));
  bool builtin = ingest::IsBuiltin(self);
  for (py::handle doc : qo::py::ItemsCopy(documents)) {
    Document d = ReadDocument(doc, request);
    py::object segments = co_await qo::py::Await(Step(self, "_semantic_split")(d.text, size));
    if (builtin) {
      segments = co_await OverlapSliced(segments, overlap);
    } else {
      segments = Step(self, "_apply_overlap")(segments, overlap);
    }
    for (py::handle seg : segments) {
      chunks.append(NewChunk(ChunkId(source_id, d.id, index), seg, source_id, d.title, index, ChunkMetadata(d)));
      ++index;
      co_await knowledge::SlicePass();
    }
  }
  co_return chunks;
}

double Cosine(py::handle a, py::handle b) { return CosineOf(Floats(a), Floats(b)); }

}  // namespace qo::mod::runtime::knowledge::pipeline::chunking
