// quarlo.runtime.voice.chunker: SentenceChunker, the streamed reply cut into sentence-sized chunks
// for speech. The cutting is lib/voice/sentence_chunker.hpp; this file converts text both ways,
// keeping every code point (lone surrogates included).
#include "quarlo/runtime/voice/chunker.hpp"

#include <climits>

#include "bridge/bridge.hpp"
#include "lib/voice/sentence_chunker.hpp"

namespace qo::mod::runtime::voice::chunker {

namespace py = pybind11;

namespace {

// Keeps one streaming sentence cutter per Python object and moves text between Python strings and
// its code point buffer. Pieces enter through `push`, which appends and then scans for completed
// chunks; `flush` hands out the remainder when the reply ends. The minimum is held twice, as the
// integer the cutter works with and as the object the caller gave, and the constructor and the
// setter each write both.
struct Chunker {
  qo::voice::SentenceChunker core;
  py::object min_chars;  // as given, for `_min_chars`
};


// push(delta): the hot path, one call per streamed piece, so a plain CPython method that copies the
// piece's code points straight into the chunker.
PyObject* Push(PyObject* self, PyObject* delta) {
  try {
    // A null pointer comes with the Python error already set (InstanceOrNull relies on the same),
    // so returning null passes that error on.
    Chunker* c = qo::py::SelfPtr<Chunker>(self);
    if (c == nullptr) return nullptr;
    if (!PyUnicode_Check(delta)) {
      qo::py::RaiseBuiltin(PyExc_TypeError, "delta must be str, not " + qo::py::TypeName(delta));
    }
    const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(delta));
    // CPython stores a string at the narrowest width that fits its widest code point: "abc" takes
    // the 1-byte branch, a text with an emoji the 4-byte one. A unit is a whole code point at each
    // width, so `n` is right for all three and no surrogate pairs need joining.
    switch (PyUnicode_KIND(delta)) {
      case PyUnicode_1BYTE_KIND: c->core.Append(PyUnicode_1BYTE_DATA(delta), n); break;
      case PyUnicode_2BYTE_KIND: c->core.Append(PyUnicode_2BYTE_DATA(delta), n); break;
      default: c->core.Append(PyUnicode_4BYTE_DATA(delta), n); break;
    }
    std::vector<std::u32string> chunks;
    c->core.Scan(&chunks);
    PyObject* out = PyList_New(static_cast<Py_ssize_t>(chunks.size()));
    if (out == nullptr) return nullptr;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      // PyList_SET_ITEM takes over the reference, hence the release(), and does not drop an old
      // item, which suits the still empty slots of a new list.
      PyList_SET_ITEM(out, static_cast<Py_ssize_t>(i), qo::py::FromCodePoints(chunks[i]).release().ptr());
    }
    return out;
  } catch (...) {
    // The caller is the interpreter's C code, which no C++ exception may cross, so whatever was
    // thrown becomes the current Python error.
    qo::py::SetPythonError(::qo::py::CurrentError());
    return nullptr;
  }
}

void Bind(py::module_& m) {
  m.doc() = "The sentence chunker of the voice turn: a reply arriving in pieces cut into sentence-sized chunks.";
  py::class_<Chunker> cls(
      m, "SentenceChunker",
      "Cuts a reply that arrives as text pieces into sentence-sized chunks, so each can be spoken while the rest "
      "is still being written. A sentence ends at '.', '!', '?' or '\u2026' followed by whitespace, a quote, ')' or "
      "']', or at a line feed; a chunk shorter than `min_chars` code points (after trimming) is held back and "
      "joined with what follows. Each push reads only the text it has not read before.");
  cls.def(py::init([](py::object min_chars) {
            // Braced initializers run left to right, so a minimum that is no int raises TypeError
            // before a Chunker exists.
            Chunker c{qo::voice::SentenceChunker(MinChars(min_chars, "min_chars")), min_chars};
            return c;
          }),
          py::arg("min_chars") = 20);
  // Static because CPython keeps pointing at the method definition for as long as the method
  // exists.
  static PyMethodDef push = {"push", &Push, METH_O,
                             "push($self, delta, /)\n--\n\nAppends a piece of the reply; returns the chunks it "
                             "completed, in reply order (often none)."};
  qo::py::AddMethod(cls, &push);
  cls.def(
      "flush",
      [](Chunker& self) -> py::object {
        bool has_text = false;
        std::u32string rest = self.core.Flush(&has_text);
        if (!has_text) return py::none();
        return qo::py::FromCodePoints(rest);
      },
      "The trimmed rest of the reply as one chunk, however short, or None when only whitespace is left; the "
      "chunker is empty afterwards and takes a new reply.");
  cls.def_property(
      "_buffer", [](const Chunker& self) { return qo::py::FromCodePoints(self.core.buffer()); },
      [](Chunker& self, py::handle text) { self.core.set_buffer(qo::py::CodePoints(text, "_buffer")); },
      "The part of the reply received and not yet given out.");
  cls.def_property(
      "_min_chars", [](const Chunker& self) { return self.min_chars; },
      [](Chunker& self, py::object value) {
        // Conversion comes first: when it raises, the cutter and the stored object both keep their
        // old values and still agree.
        self.core.set_min_chars(MinChars(value, "min_chars"));
        self.min_chars = std::move(value);
      },
      "The least length of a chunk, in code points after trimming.");
  m.attr("__all__") = py::list(py::make_tuple("SentenceChunker"));
}

}  // namespace

// The lower bound passed on is the smallest long long, so a negative minimum is accepted and not
// refused: -5 stays -5.
int64_t MinChars(py::handle value, const char* what) {
  // Any int: 0 or less holds nothing back.
  return qo::py::ReadCount(value, what, LLONG_MIN);
}

}  // namespace qo::mod::runtime::voice::chunker

namespace qo::modules {
void BindRuntimeVoiceChunker(pybind11::module_& m) { qo::mod::runtime::voice::chunker::Bind(m); }
}  // namespace qo::modules
