// quarlo.embedding.sentence_transformer: embeddings from a local sentence-embedding model. The
// runtime is optional: construction never fails for want of it, and a vector asked of an adapter
// without a model raises a RuntimeError that says what is missing. Inference runs on worker threads.
#include "bridge/numbers.hpp"
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"
#include "bridge/class.hpp"
#include "bridge/plain.hpp"
#include "bridge/instance.hpp"
#include "bridge/names.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::embedding::sentence_transformer {
namespace py = pybind11;
using qo::py::Task;

// Puts a blocking model object with an `encode` method behind the async embedder interface. Make
// settles at construction whether there is a model, and every encoding passes through
// RequireModel, which returns it or raises. `embed` and `batch` look up `_encode_one` and
// `_encode_many` on the instance and run them on a worker thread. The loader function,
// `load_optional_model` and the availability flag are read by name from the module's globals, so
// the binder has to set `g_globals` before an adapter is made.
struct Adapter {
  std::string model_name;
  py::object model;  // null: none
  // True only when the runtime's class was found but loading gave no model; it selects the error
  // text in RequireModel.
  bool load_failed = false;
  // Empty means that the model is asked for its width.
  std::optional<int64_t> dimensions;
};

::qo::mod::module_globals::ModuleGlobals g_globals;  // this module, for _ST_AVAILABLE and load_optional_model

// The runtime's sentence-model class, or None when the runtime is missing (remembered for the process).
py::object LoadClass() {
  py::object flag = g_globals.Get("_ST_AVAILABLE");
  // The flag has three states: None before the first try, then True or False. Only False skips the
  // import; None and True both go on to it.
  if (flag.ptr() == Py_False) return py::none();
  py::object cls = qo::py::ImportOptional("sentence_transformers", "SentenceTransformer");
  if (!cls) {
    g_globals.Put("_ST_AVAILABLE", py::bool_(false));
    return py::none();
  }
  g_globals.Put("_ST_AVAILABLE", py::bool_(true));
  return cls;
}

// Ends in one of three states. An injected model is used and nothing is loaded; without one, a
// missing runtime leaves `model` null and `load_failed` false; a runtime whose load yields None
// leaves `model` null and `load_failed` true. In the last two the adapter still exists and raises
// only when a model is needed.
Adapter Make(std::string model_name, py::object model, py::object dimensions) {
  Adapter a;
  // Read before a model is loaded: a bad width is refused without the load's cost.
  if (!dimensions.is_none()) a.dimensions = qo::py::ReadCount(dimensions, "dimensions", qo::py::kNoFloor);
  a.model_name = model_name;
  if (!model.is_none()) a.model = model;
  // Called through the module's global and not as LoadClass directly, so a replacement set on the
  // module takes effect.
  py::object cls = a.model ? py::none() : g_globals.Get("_load_sentence_transformer_cls")();
  if (!cls.is_none()) {
    py::str name(model_name);
    // Wraps the constructor so that `load_optional_model` decides when to run it and can add
    // keyword arguments; the model name is already bound.
    py::cpp_function build([cls, name](py::kwargs kwargs) { return cls(name, **kwargs); });
    std::string what = "embedding model " + qo::py::Repr(name);
    py::object loaded = g_globals.Get("load_optional_model")(build, py::arg("what") = what);
    if (!loaded.is_none()) a.model = loaded;
    a.load_failed = !a.model;
  }
  return a;
}

// Returns an owning reference, so the model stays alive through the call made on it. The two
// messages separate a load that failed from a runtime that is not there.
py::object RequireModel(const Adapter& a) {
  if (a.model) return a.model;
  if (a.load_failed) {
    qo::py::RaiseBuiltin(PyExc_RuntimeError,
                         "sentence-transformers is installed but the embedding model " +
                             qo::py::Repr(py::str(a.model_name)) +
                             " could not be loaded (see the logged cause -- commonly no network for the first "
                             "download, a corrupt HuggingFace cache, or too little memory). Semantic embeddings are "
                             "unavailable; fix the load or configure a different embedder rather than searching "
                             "without them.");
  }
  qo::py::RaiseBuiltin(PyExc_RuntimeError, "sentence-transformers required: pip install \"quarlo[embeddings]\"");
}

// PySequence_List makes a new list even from a list, whereas py::list(x) would share an x that
// already is one.
py::list NewList(py::handle iterable) {
  PyObject* list = PySequence_List(iterable.ptr());
  if (list == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::list>(list);
}

// An array with `tolist` is converted by it, so its elements become plain Python numbers; a value
// without it, such as a tuple (0.1, 0.2), becomes [0.1, 0.2] with its elements unchanged.
py::list ToList(py::handle value) {
  PyObject* tolist = PyObject_GetAttrString(value.ptr(), "tolist");
  if (tolist == nullptr) {
    // Only AttributeError means "no tolist"; another error raised by the lookup goes on to the
    // caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    // The pending error must be cleared before further Python calls are made.
    PyErr_Clear();
    return NewList(value);
  }
  // PyObject_GetAttrString returns a new reference, so it is stolen here; borrowing would leak it.
  py::object converted = py::reinterpret_steal<py::object>(tolist)();
  return NewList(converted);
}

py::list EncodeOne(const Adapter& a, py::object text) { return ToList(RequireModel(a).attr("encode")(text)); }

// Encodes all texts in one call and converts row by row: a 3 by 4 matrix becomes three lists of
// four numbers, in the order of the model's rows.
py::list EncodeMany(const Adapter& a, py::object texts) {
  py::object rows = RequireModel(a).attr("encode")(texts);
  py::list out;
  for (py::handle row : rows) out.append(ToList(row));
  return out;
}

Task<py::object> Batch(py::object self, py::object texts) {
  // Comes before the model is needed, so an empty batch gives [] even without one. It needs a
  // sized input: a generator has no len() and raises TypeError.
  if (py::len(texts) == 0) co_return py::list();
  // Looked up on the instance, so a subclass's own `_encode_many` is used.
  py::object fn = self.attr("_encode_many");
  auto task = qo::py::CallOnWorker(fn, py::make_tuple(texts));
  py::object result = co_await std::move(task);
  co_return result;
}

}  // namespace qo::mod::embedding::sentence_transformer

namespace qo::modules {

void BindEmbeddingSentenceTransformer(py::module_& m) {
  namespace st = qo::mod::embedding::sentence_transformer;
  m.doc() = "Embeddings from a local sentence-embedding model (optional runtime: sentence-transformers).";
  st::g_globals.Set(m);
  // LoadClass reads this flag on its first call, so it must exist by then; None stands for "not
  // tried yet".
  m.attr("_ST_AVAILABLE") = py::none();
  // Placed among this module's names because Make fetches it from there.
  qo::py::ImportNames(m, "quarlo.foundation.model_loading", {"load_optional_model"});
  m.def("_load_sentence_transformer_cls", &st::LoadClass,
        "The runtime's SentenceTransformer class, or None when the runtime is missing (then never looked up again).");
  py::class_<st::Adapter> cls(m, "SentenceTransformerEmbedding", qo::py::GcMembers<st::Adapter, &st::Adapter::model>(),
                              "Embeds with a local sentence-embedding model: the injected `model`, or the model "
                              "`model_name` loaded at construction when the runtime is installed. Without a model, "
                              "embed raises RuntimeError saying why.");
  cls.def(py::init(&st::Make), py::arg("model_name") = "all-MiniLM-L6-v2", py::kw_only(), py::arg("model") = py::none(),
          py::arg("dimensions") = py::none());
  cls.def_property_readonly("_model_name", [](const st::Adapter& a) { return a.model_name; });
  cls.def_property_readonly("_model", [](const st::Adapter& a) -> py::object { return a.model ? a.model : py::none(); });
  cls.def_property_readonly("_load_failed", [](const st::Adapter& a) { return a.load_failed; });
  cls.def_property_readonly("_dimensions", [](const st::Adapter& a) { return a.dimensions; });
  cls.def_property_readonly(
      "dimensions",
      [](const st::Adapter& a) -> int64_t {
        // Tests whether a width was given, not its value, so a configured one is returned without
        // a model. Otherwise a missing model makes this read raise RuntimeError.
        if (a.dimensions) return *a.dimensions;
        py::object answer = st::RequireModel(a).attr("get_sentence_embedding_dimension")();
        // int() of the model's answer, as the model gives it
        return *qo::py::ReadCount(answer, "get_sentence_embedding_dimension()", qo::py::kNoFloor, qo::py::kAsInt);
      },
      "The configured dimension, else the model's own (asked at every read).");
  cls.def("_require_model", [](const st::Adapter& a) { return st::RequireModel(a); },
          "The model, or RuntimeError saying why there is none.");
  cls.def_static("_to_list", [](py::object value) { return st::ToList(value); }, py::arg("value"),
                 "value.tolist() as a new list when it has one, else its elements.");
  cls.def("_encode_one", [](const st::Adapter& a, py::object text) { return st::EncodeOne(a, text); }, py::arg("text"),
          "The vector of one text (blocking).");
  cls.def("_encode_many", [](const st::Adapter& a, py::object texts) { return st::EncodeMany(a, texts); },
          py::arg("texts"), "The vectors of the texts, from one encode call (blocking).");
  qo::py::DefAsync(cls, "embed",
                   [](py::object self, py::object text) {
                     // `_encode_one` calls RequireModel itself, so a missing model is found on the
                     // worker and not when the task is set up.
                     return qo::py::CallOnWorker(self.attr("_encode_one"), py::make_tuple(text));
                   },
                   "self, text: str", "The vector of one text, computed on a worker thread.");
  qo::py::DefAsync(cls, "batch", [](py::object self, py::object texts) { return st::Batch(self, texts); },
                   "self, texts: list[str]", "One vector per text, from one encode call on a worker thread.");
  cls.def_property_readonly("needs_corpus_fit", [](const st::Adapter&) { return false; }, "False: no corpus fit is needed.");
  // Speaks of corpus fitting only and is True even without a model; `_model` and `_load_failed`
  // show that state.
  cls.def_property_readonly("is_fitted", [](const st::Adapter&) { return true; }, "True: always ready.");
  qo::py::DefSignature(cls, "__init__", "self, model_name='all-MiniLM-L6-v2', *, model=None, dimensions=None");
  qo::py::DefSignature(cls, "_require_model", "self");
  qo::py::DefSignature(cls, "_encode_one", "self, text");
  qo::py::DefSignature(cls, "_encode_many", "self, texts");
  qo::py::DefSignature(m, "_load_sentence_transformer_cls", "");
  py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kEmbeddingProvider)).attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("SentenceTransformerEmbedding"));
}

}  // namespace qo::modules
