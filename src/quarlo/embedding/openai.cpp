// quarlo.embedding.openai: embeddings through an OpenAI-compatible service, an injected provider or
// an injected function. The adapter does no HTTP itself; the default provider runs each exchange
// on a worker thread.
#include "bridge/bridge.hpp"
#include "bridge/class.hpp"
#include "bridge/plain.hpp"
#include "bridge/instance.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::embedding::openai {
namespace py = pybind11;
using qo::py::Task;

// The operations the adapter forwards to; the provider object itself is not kept.
struct Adapter {
  // Only reported back to Python: it is not passed to the provider, the function or the built
  // client.
  int64_t dimensions = 1536;
  // Takes one text and returns an awaitable. Every path through Make sets it, so Embed and Batch
  // call it without a null check.
  py::object embed_fn;
  py::object embed_many_fn;  // null: none
};

// Chooses the source in a fixed order: `embed_fn`, then `provider`, then a provider built here.
// With both of the first two given, `provider` is ignored; `api_key`, `model` and `base_url`
// matter only on the last path. The width is read first, so a bad one is refused before anything
// is built.
Adapter Make(py::object api_key, py::object model, py::object dimensions, py::object base_url, py::object provider,
             py::object embed_fn) {
  Adapter a;
  a.dimensions = qo::py::ReadCount(dimensions, "dimensions", qo::py::kNoFloor);
  if (!embed_fn.is_none()) {
    // `embed_many_fn` stays null here, so a batch calls the function once per text.
    a.embed_fn = embed_fn;
    return a;
  }
  if (!provider.is_none()) {
    // The attribute is read once, at construction; replacing `embed` on the provider later does
    // not reach this adapter.
    a.embed_fn = provider.attr("embed");
    // The batch operation stands for one `embed` per text: taken only where the class that defines
    // it defines `embed` too, so a subclass's own `embed` sees every text.
    if (qo::py::OptionalOperationFits(provider, "embed_many", {"embed"})) {
      a.embed_many_fn = qo::py::AttrOr(provider, "embed_many", Py_None);
      // None becomes a null handle because Batch tests the handle itself, and a handle to None
      // counts as set.
      if (a.embed_many_fn.is_none()) a.embed_many_fn = py::object();
    }
    return a;
  }
  py::object cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kOpenAICompatibleProvider));
  py::object built = cls(py::arg("api_key") = api_key, py::arg("base_url") = base_url, py::arg("embedding_model") = model);
  a.embed_fn = built.attr("embed");
  a.embed_many_fn = built.attr("embed_many");
  return a;
}

// The local `fn` keeps its own reference to the callable in the coroutine while the call is
// awaited. The result is passed on unconverted.
Task<py::object> Embed(py::object self, py::object text) {
  py::object fn = self.cast<Adapter&>().embed_fn;
  py::object awaitable = fn(text);
  py::object vector = co_await qo::py::Await(std::move(awaitable));
  co_return vector;
}

// For ["a", "b"], a many-texts operation gets one call with both. Without one, "a" is awaited
// before "b" is started, which keeps the vectors in input order; if "b" raises, the error ends the
// batch and the vector of "a" is not returned.
Task<py::object> Batch(py::object self, py::object texts) {
  Adapter& a = self.cast<Adapter&>();
  py::list items(texts);
  // Answered here, so neither operation is called for an empty input.
  if (items.empty()) co_return py::list();
  if (a.embed_many_fn) {
    py::object awaitable = a.embed_many_fn(texts);
    py::object vectors = co_await qo::py::Await(std::move(awaitable));
    // Returned as it came: the number of vectors is not compared with the number of texts.
    co_return vectors;
  }
  py::object fn = a.embed_fn;
  py::list out;
  for (py::handle text : items) {
    py::object awaitable = fn(text);
    py::object vector = co_await qo::py::Await(std::move(awaitable));
    out.append(vector);
  }
  co_return out;
}

}  // namespace qo::mod::embedding::openai

namespace qo::modules {

void BindEmbeddingOpenai(py::module_& m) {
  namespace oa = qo::mod::embedding::openai;
  m.doc() = "Embeddings through an OpenAI-compatible embeddings service, an injected provider or a function.";
  // Builds the alias Callable[[str], Awaitable[List[float]]]. `str` and `float` are reached as the
  // types of empty instances.
  m.attr("EmbedCallable") = qo::py::Imported(qo::py::ImportName::kTypingCallable)[py::make_tuple(
      py::list(py::make_tuple(py::type::of(py::str()))),
      qo::py::Imported(qo::py::ImportName::kTypingAwaitable)[qo::py::Imported(
          qo::py::ImportName::kTypingList)[py::type::of(py::float_())]])];
  // Both callables are listed for the garbage collector, since a closure or bound method can lead
  // back to the adapter and form a cycle that reference counting alone does not free. Another
  // py::object member would need listing too.
  py::class_<oa::Adapter> cls(m, "OpenAIEmbedding",
                              qo::py::GcMembers<oa::Adapter, &oa::Adapter::embed_fn, &oa::Adapter::embed_many_fn>(),
                              "Embeds through `embed_fn` if given, else an injected `provider` (its `embed`, and "
                              "`embed_many` for batches when it has one defined beside its `embed`), else an "
                              "OpenAICompatibleProvider built for `model` at `base_url` with `api_key`.");
  // The names must follow the parameter order of Make. All six parameters are py::object, so a
  // swapped pair would still compile.
  cls.def(py::init(&oa::Make), py::arg("api_key") = "", py::arg("model") = "text-embedding-3-small",
          py::arg("dimensions") = 1536, py::arg("base_url") = py::none(), py::kw_only(), py::arg("provider") = py::none(),
          py::arg("embed_fn") = py::none());
  cls.def_property_readonly("dimensions", [](const oa::Adapter& a) { return a.dimensions; },
                            "The declared vector width (not checked against the service's vectors).");
  cls.def_property_readonly("_dimensions", [](const oa::Adapter& a) { return a.dimensions; });
  cls.def_property_readonly("_embed_fn", [](const oa::Adapter& a) { return a.embed_fn; });
  // Turns the null handle that stands for "none" into a real None, as a null handle is no Python
  // value.
  cls.def_property_readonly("_embed_many_fn", [](const oa::Adapter& a) -> py::object {
    return a.embed_many_fn ? a.embed_many_fn : py::none();
  });
  qo::py::DefAsync(cls, "embed", [](py::object self, py::object text) { return oa::Embed(self, text); },
                   "self, text: str", "The vector of one text, as the embedding operation returns it.");
  qo::py::DefAsync(cls, "batch", [](py::object self, py::object texts) { return oa::Batch(self, texts); },
                   "self, texts: list[str]",
                   "One vector per text: one many-texts call when available, else one call per text in order.");
  cls.def_property_readonly("needs_corpus_fit", [](const oa::Adapter&) { return false; }, "False: no corpus fit is needed.");
  cls.def_property_readonly("is_fitted", [](const oa::Adapter&) { return true; }, "True: always ready.");
  qo::py::DefSignature(cls, "__init__", "self, api_key='', model='text-embedding-3-small', dimensions=1536, base_url=None, *, provider=None, embed_fn=None");
  // Registering makes isinstance and issubclass accept the class without inheritance, which is why
  // the readiness properties are defined on it directly.
  py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kEmbeddingProvider)).attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("OpenAIEmbedding"));
}

}  // namespace qo::modules
