// quarlo.embedding.tfidf: the TF-IDF embedder, fitted over a corpus, with its JSON model file. The
// work (tokenising, counting, vectors, the file) is the qo_embedding kernel; large inputs go to a
// worker thread, small ones run in line.
#include <cmath>
#include <memory>

#include "lib/embedding/tfidf.hpp"
#include "bridge/gil.hpp"
#include "bridge/bridge.hpp"
#include "bridge/gc_pause.hpp"
#include "bridge/plain.hpp"
#include "bridge/names.hpp"

namespace qo::mod::embedding::tfidf {
namespace py = pybind11;
using qo::py::Task;

// Inputs up to this many bytes are embedded in line: a worker-thread hop would cost more.
constexpr size_t kInlineBytes = 64 * 1024;

// Exposes a shared TF-IDF model to Python as one class. Python arguments are first checked and
// copied into C++ strings, the model then works on those copies, and its vectors come back as
// lists of floats. `fit`, `embed` and `batch` do this through the coroutines Fit and EmbedAll,
// while `save` and `load` run synchronously with the GIL released and turn the kernel's file
// errors into Python exceptions. All calls on one embedder share its model, so a fit or load
// changes what later embeddings return.
struct Embedder {
  // Shared rather than owned outright: each coroutine and worker job holds its own reference, so
  // the model outlives the Python object if that is dropped while work is pending.
  std::shared_ptr<qo::embedding::TfidfModel> model;
};

using Texts = std::shared_ptr<std::vector<std::string>>;

// The vocabulary is saved as JSON and read back as str: text must be valid UTF-8.
std::string Utf8(py::handle text, const char* what) { return qo::py::Utf8Strict(text, what); }

// Copies an iterable of str into a vector that a worker thread can read without touching Python
// objects. `*bytes` receives the total UTF-8 size, which the callers compare with kInlineBytes:
// ["ab", "é"] gives 2 + 2 = 4.
Texts ToTexts(py::handle texts, const char* what, size_t* bytes) {
  auto out = std::make_shared<std::vector<std::string>>();
  // A str is itself iterable, so without this test "abc" would be taken as the three texts "a",
  // "b" and "c".
  if (PyUnicode_Check(texts.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be a list of str, got a single str");
  }
  *bytes = 0;
  size_t i = 0;
  // Only a reservation size: an iterable that cannot tell its length, such as a generator, yields
  // the default 0 and the vector grows as needed. A negative result means a Python exception is
  // already set.
  Py_ssize_t hint = PyObject_LengthHint(texts.ptr(), 0);
  if (hint < 0) throw py::error_already_set();
  out->reserve(static_cast<size_t>(hint));
  std::string spill;
  for (py::handle t : texts) {
    if (PyUnicode_Check(t.ptr())) {
      const std::string_view text = qo::py::Utf8View(t, spill);
      // The view is accepted only while `spill` is still empty; otherwise the item goes on to the
      // strict conversion below, as one that is not a str does.
      if (spill.empty()) {
        // Makes a copy, so the text no longer depends on the Python string or on later changes to
        // the caller's list.
        out->emplace_back(text);
        *bytes += text.size();
        ++i;
        continue;
      }
    }
    // Built only for an item that was not accepted, so good input pays nothing for it. The third
    // item of a corpus is labelled "corpus[2]".
    std::string label = std::string(what) + "[" + std::to_string(i) + "]";
    Utf8(t, label.c_str());  // raises the error naming the item
  }
  return out;
}

// Most components of a TF-IDF vector are zero: they share one float object (floats are immutable),
// which saves an allocation per component.
py::list ToList(const std::vector<double>& v) {
  // Created on the first call and never released, so no static destructor touches a Python object
  // at process exit, when the interpreter may already be gone.
  static PyObject* zero = qo::py::Steal(PyFloat_FromDouble(0.0)).release().ptr();  // leaked on purpose
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(v.size()));
  if (list == nullptr) throw py::error_already_set();
  // `out` owns the list from here on, while `list` is a plain alias for the C macros. If a later
  // step throws, `out` frees the list, and slots not yet filled are null, which list deallocation
  // accepts.
  py::list out = py::reinterpret_steal<py::list>(list);
  for (size_t i = 0; i < v.size(); ++i) {
    // -0.0 == 0.0 is true in C++, so the sign bit is tested too and a negative zero keeps its
    // sign. For {0.0, -0.0, 0.5} the first slot gets the shared object and the other two get new
    // floats.
    PyObject* f = (v[i] == 0.0 && !std::signbit(v[i])) ? Py_NewRef(zero) : PyFloat_FromDouble(v[i]);
    if (f == nullptr) throw py::error_already_set();
    // The macro takes over the reference without counting it, which is why the shared zero needs
    // Py_NewRef above.
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), f);
  }
  return out;
}

// One vector per text, fitting an unfitted model over `texts` first (atomically, in the kernel).
Task<py::object> EmbedAll(std::shared_ptr<qo::embedding::TfidfModel> model, Texts texts, size_t bytes, bool single) {
  std::vector<std::vector<double>> vectors;
  if (bytes <= kInlineBytes) {
    vectors = model->EmbedAll(*texts, true);
  } else {
    // Captures both pointers by value, so the model and the texts stay alive for as long as the
    // job exists, whatever happens to the coroutine's own copies.
    auto job = [model, texts] { return model->EmbedAll(*texts, true); };
    vectors = co_await qo::py::ToThread(job);
  }
  // `embed` passes exactly one text and wants the bare vector, not a list holding one vector.
  if (single) co_return ToList(vectors.at(0));
  qo::py::GcPause pause;  // the lists hold floats only: no cycle can form through them
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(vectors.size()));
  if (list == nullptr) throw py::error_already_set();
  py::list out = py::reinterpret_steal<py::list>(list);
  // release() gives up the row's reference and the macro stores it in the outer list, so each row
  // ends with one owner. If ToList throws, `out` frees the rows built so far.
  for (size_t i = 0; i < vectors.size(); ++i) PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), ToList(vectors[i]).release().ptr());
  co_return out;
}

Task<py::object> Fit(std::shared_ptr<qo::embedding::TfidfModel> model, Texts corpus, size_t bytes) {
  if (bytes <= kInlineBytes) {
    model->Fit(*corpus);
  } else {
    // As in EmbedAll, the job holds its own references to the model and the corpus while it runs.
    auto job = [model, corpus] { model->Fit(*corpus); };
    co_await qo::py::ToThread(job);
  }
  co_return py::none();
}

// The first embed() of an unfitted embedder fits the vocabulary to that one text for good; say so,
// since vectors of later texts then share few or no words with it.
void WarnSingleTextFit() {
  py::handle logger = qo::py::Once([&] { return qo::py::HostLogger("quarlo.embedding.tfidf"); });
  qo::py::LogWarning(logger,
      "TFIDFEmbedding.embed() on an unfitted embedder fits the vocabulary to that single text; fit() or batch() "
      "over a corpus first for meaningful vectors");
}

// Calling OSError with errno, text and file name lets Python choose the subclass: errno 2 (ENOENT)
// becomes a FileNotFoundError whose `filename` is the path.
[[noreturn]] void RaiseFileError(const qo::embedding::FileError& e) {
  py::object exc = py::reinterpret_borrow<py::object>(PyExc_OSError)(e.error_number(), py::str(e.what()), e.path());
  qo::py::ThrowException(exc);
}

// Maps each kind of unreadable model file to the Python exception a caller would expect:
// JSONDecodeError, TypeError, KeyError or UnicodeDecodeError. Cases that break out of the switch
// end in the ValueError at the bottom, so the function never returns.
[[noreturn]] void RaiseModelFileError(const qo::embedding::ModelFileError& e, const std::string& path) {
  using Kind = qo::embedding::ModelFileError::Kind;
  switch (e.kind()) {
    case Kind::kJson: {
      // A json.JSONDecodeError whose text names the file and the position; the document itself is
      // not kept (doc is empty), pos/lineno/colno locate the fault in the file.
      py::handle decode_error = qo::py::Imported(qo::py::ImportName::kJsonJSONDecodeError);
      std::string message = "TF-IDF model file " + qo::py::Repr(py::str(path)) + " is not valid JSON: " + e.what() +
                            " (line " + std::to_string(e.line()) + " column " + std::to_string(e.column()) +
                            ", byte " + std::to_string(e.offset()) + ")";
      // The instance is made through `__new__` alone because JSONDecodeError's own constructor
      // works out line and column from the document text, which is not kept here. The kernel's
      // positions are set by hand instead.
      py::object exc = qo::py::Steal(
          PyObject_CallMethod(decode_error.ptr(), "__new__", "O", decode_error.ptr()));
      // ValueError's initialiser sets `args` to the message, which makes it the exception's
      // printed text.
      py::reinterpret_borrow<py::object>(PyExc_ValueError).attr("__init__")(exc, message);
      exc.attr("msg") = message;
      exc.attr("doc") = py::str("");
      exc.attr("pos") = e.offset();
      exc.attr("lineno") = e.line();
      exc.attr("colno") = e.column();
      qo::py::ThrowException(exc);
    }
    case Kind::kNotObject:
      qo::py::RaiseBuiltin(PyExc_TypeError, std::string(e.what()) + " (" + path + ")");
    case Kind::kMissingKey:
      qo::py::Raise(py::reinterpret_borrow<py::object>(PyExc_KeyError),
                    py::str("TF-IDF model file " + path + " has no \"" + e.what() + "\" table"));
    case Kind::kNotUtf8: {
      // The host's own decoder finds the first bad byte and says what is wrong with it; the reason
      // gets the file's name.
      const std::string& bytes = e.bytes();
      PyObject* decoded = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
      // Python accepted the bytes after all, so there is no decode error to copy; the result is
      // dropped and the general ValueError below reports the file.
      if (decoded != nullptr) {
        Py_DECREF(decoded);
        break;
      }
      // Takes the pending Python error and clears the indicator, so the Python calls that follow
      // do not run with an exception set.
      py::error_already_set failed;
      // Decoding can also fail for other reasons, such as lack of memory; those errors pass
      // through unchanged.
      if (!failed.matches(PyExc_UnicodeDecodeError)) throw failed;
      py::object found = failed.value();
      std::string reason = "TF-IDF model file " + qo::py::Repr(qo::py::FromUtf8(path)) + " is not UTF-8 text (" +
                           qo::py::Utf8(found.attr("reason")) + ")";
      // The range of bad bytes is carried over to the new exception. For the bytes 61 62 FF the
      // decoder reports start 2 and end 3, and the new error points at the same byte.
      Py_ssize_t start = 0, end = 0;
      if (PyUnicodeDecodeError_GetStart(found.ptr(), &start) != 0 || PyUnicodeDecodeError_GetEnd(found.ptr(), &end) != 0) {
        throw py::error_already_set();
      }
      py::object exc = qo::py::Steal(PyUnicodeDecodeError_Create(
          "utf-8", bytes.data(), static_cast<Py_ssize_t>(bytes.size()), start, end, reason.c_str()));
      if (!exc) throw py::error_already_set();
      qo::py::ThrowException(exc);
    }
    case Kind::kBadValue:
      break;
  }
  qo::py::RaiseBuiltin(PyExc_ValueError, "TF-IDF model file " + path + ": " + e.what());
}

// Accepts whatever os.fspath does: str, bytes or a path object. Bytes that are not UTF-8 survive
// the decoding as lone surrogates (FF becomes U+DCFF), which have no valid UTF-8 form, so the
// strict conversion at the end decides on them and names "path" in its error.
std::string PathText(py::handle path) {
  py::handle fspath = qo::py::Imported(qo::py::ImportName::kOsFspath);
  py::object p = fspath(path);
  if (!PyUnicode_Check(p.ptr())) p = p.attr("decode")("utf-8", "surrogateescape");
  return Utf8(p, "path");
}

}  // namespace qo::mod::embedding::tfidf

namespace qo::modules {

// Defines the class, its methods and their signatures, then registers it. The lambdas do only the
// Python side, meaning argument conversion and error translation, and leave the computing to the
// model.
void BindEmbeddingTfidf(py::module_& m) {
  namespace tf = qo::mod::embedding::tfidf;
  using tf::Embedder;
  m.doc() = "The TF-IDF embedder: vocabulary and inverse document frequencies fitted over a corpus, L2-normalised "
            "vectors, and a JSON model file.";
  py::class_<Embedder> cls(
      m, "TFIDFEmbedding",
      "Embeds text by TF-IDF over a vocabulary of the `dimensions` words found in the most texts of the corpus it "
      "was fitted on. Tokens are whitespace-separated pieces of at least two characters, lower-cased (Unicode full "
      "mapping); punctuation stays attached. Until fitted, the first `embed` or `batch` fits over its own input.");
  cls.def(py::init([](py::object dimensions) {
            return Embedder{std::make_shared<qo::embedding::TfidfModel>(qo::py::ReadCount(dimensions, "dimensions", qo::py::kNoFloor))};
          }),
          py::arg("dimensions") = 128);
  cls.def_property_readonly("dimensions", [](const Embedder& e) { return e.model->dimensions(); },
                            "The configured vector length (and the most words the vocabulary holds).");
  cls.def_property_readonly("needs_corpus_fit", [](const Embedder&) { return true; }, "Always True.");
  cls.def_property_readonly("is_fitted", [](const Embedder& e) { return e.model->fitted(); },
                            "True after fit, load, or the first embed or batch.");
  cls.def_property_readonly("_dimensions", [](const Embedder& e) { return e.model->dimensions(); });
  cls.def_property_readonly("_fitted", [](const Embedder& e) { return e.model->fitted(); });
  cls.def_property_readonly(
      "_vocab",
      [](const Embedder& e) {
        py::dict d;
        // The dict is built from the model's table on each access, so editing it in Python does
        // not alter the model.
        for (const auto& v : e.model->tables().vocab) d[py::str(v.word)] = v.index;
        return d;
      },
      "A new dict: vocabulary word to component index.");
  cls.def_property_readonly(
      "_idf",
      [](const Embedder& e) {
        py::dict d;
        for (const auto& v : e.model->tables().idf) d[py::str(v.word)] = v.idf;
        return d;
      },
      "A new dict: every counted word to its inverse document frequency.");
  qo::py::DefAsync(cls, "fit",
                   [](py::object self, py::object corpus) {
                     size_t bytes = 0;
                     // The corpus is copied before the coroutine is created, so a caller that
                     // changes its list while awaiting does not affect the fit.
                     tf::Texts texts = tf::ToTexts(corpus, "corpus", &bytes);
                     return tf::Fit(self.cast<Embedder&>().model, texts, bytes);
                   },
                   "self, corpus: list[str]",
                   "Fits the vocabulary and idf table over `corpus`, replacing the earlier tables.");
  qo::py::DefAsync(cls, "embed",
                   [](py::object self, py::object text) {
                     auto texts = std::make_shared<std::vector<std::string>>();
                     texts->push_back(tf::Utf8(text, "text"));
                     size_t bytes = texts->back().size();
                     auto model = self.cast<Embedder&>().model;
                     // This test only decides whether to log. Whether a fit takes place is settled
                     // later, inside the model's EmbedAll.
                     if (!model->fitted()) tf::WarnSingleTextFit();
                     return tf::EmbedAll(model, texts, bytes, true);
                   },
                   "self, text: str",
                   "The vector of `text` (`dimensions` floats); an unfitted embedder first fits over this text alone.");
  qo::py::DefAsync(cls, "batch",
                   [](py::object self, py::object texts) {
                     size_t bytes = 0;
                     tf::Texts list = tf::ToTexts(texts, "texts", &bytes);
                     return tf::EmbedAll(self.cast<Embedder&>().model, list, bytes, false);
                   },
                   "self, texts: list[str]",
                   "One vector per text, in order; an unfitted embedder first fits over `texts`.");
  cls.def(
      "_tokenize",
      [](const Embedder&, py::object text) {
        std::vector<std::string> tokens;
        qo::embedding::Tokenize(tf::Utf8(text, "text"), tokens);
        return tokens;
      },
      py::arg("text"), "The tokens of `text`.");
  cls.def(
      "_tfidf_vector",
      [](const Embedder& e, py::object text) {
        std::vector<std::string> one{tf::Utf8(text, "text")};
        // Passing false turns off the implicit fit that `embed` and `batch` ask for with true.
        return tf::ToList(e.model->EmbedAll(one, false).at(0));
      },
      py::arg("text"), "The vector of `text` under the current tables (no implicit fit).");
  cls.def(
      "save",
      [](const Embedder& e, py::object path) {
        // Converted before the GIL is released, since reading the path calls into Python.
        std::string p = tf::PathText(path);
        try {
          // Declared inside the try block so that unwinding destroys it, and the GIL is held
          // again, before a handler builds the Python exception.
          qo::py::ReleasedGil release;
          e.model->Save(p);
        } catch (const qo::embedding::FileError& err) {
          tf::RaiseFileError(err);
        }
      },
      py::arg("path"),
      "Writes the vocabulary and idf table to `path` as JSON, through a temporary file renamed into place.");
  cls.def(
      "load",
      [](const Embedder& e, py::object path) {
        std::string p = tf::PathText(path);
        // Load can fail in two ways: the file cannot be read (FileError) or its content is
        // unusable (ModelFileError). Both handlers run after `release` is destroyed, as in `save`.
        try {
          qo::py::ReleasedGil release;
          e.model->Load(p);
        } catch (const qo::embedding::FileError& err) {
          tf::RaiseFileError(err);
        } catch (const qo::embedding::ModelFileError& err) {
          tf::RaiseModelFileError(err, p);
        }
      },
      py::arg("path"),
      "Replaces the tables with those of a file written by save() and marks the embedder fitted. A file whose "
      "vocabulary does not fit this embedder's dimensions is refused (ValueError) and nothing changes.");
  qo::py::DefSignature(cls, "__init__", "self, dimensions=128");
  qo::py::DefSignature(cls, "_tokenize", "self, text");
  qo::py::DefSignature(cls, "_tfidf_vector", "self, text");
  qo::py::DefSignature(cls, "save", "self, path");
  qo::py::DefSignature(cls, "load", "self, path");
  py::object provider = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kEmbeddingProvider));
  // Comes after the methods and signatures, so the provider receives the finished class. An
  // exception here leaves the function before `__all__` is set.
  provider.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("TFIDFEmbedding"));
}

}  // namespace qo::modules
