// quarlo.runtime.knowledge.citation: the default citation generator, which copies a chunk's
// identity (source id, source title, chunk index) into a new Citation in the requested format.
//
// Concurrency: event loop thread, GIL held; stateless.
#include "quarlo/runtime/knowledge/contracts/models.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::knowledge::citation {

namespace py = pybind11;
using qo::mod::runtime::knowledge::contracts::models::Citation;
using qo::mod::runtime::knowledge::contracts::models::KnowledgeChunk;

namespace {

// Turns a chunk into a citation by copying three fields and leaving the rest None. Chunks of the
// exact C++ type are read directly and other objects through their Python attributes, and both
// paths fill the same Citation. Binding loads the contracts module first, then ties the class to
// the generator interface.
struct Generator {};

// AsExactly matches KnowledgeChunk itself, so an instance of a subclass takes the attribute path
// and its overridden properties are respected. An object lacking one of the three attributes
// raises.
py::object Generate(py::handle, py::handle chunk, py::object format) {
  Citation c;
  if (const auto* k = qo::py::AsExactly<KnowledgeChunk>(chunk)) {
    c.source_id = k->source_id;
    c.source_title = k->source_title;
    c.chunk_index = k->chunk_index;
  } else {
    c.source_id = qo::py::Attr(chunk, "source_id");
    c.source_title = qo::py::Attr(chunk, "source_title");
    c.chunk_index = qo::py::Attr(chunk, "chunk_index");
  }
  // Set explicitly because a default-constructed py::object holds a null pointer, which is not
  // Python's None.
  c.page = py::none();
  c.section = py::none();
  c.url = py::none();
  c.accessed_at = py::none();
  c.format = std::move(format);
  return qo::py::NewInstance(std::move(c));
}

void Bind(py::module_& m) {
  m.doc() = "The default citation generator, CitationGeneratorImpl.";
  // Comes before the interface lookup on the next line, which relies on that module being loaded.
  qo::py::ImportModule("quarlo.runtime.knowledge.contracts.models");
  py::object interface = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kCitationGenerator));
  py::class_<Generator> cls(m, "CitationGeneratorImpl",
                            "The default citation generator: a new Citation holding the chunk's source id, source "
                            "title and chunk index and the requested format. Stateless.");
  cls.def(py::init<>());
  cls.def_property_readonly("name", [](py::handle) { return py::str("default"); }, "Always \"default\".");
  cls.def("generate", &Generate, py::arg("chunk"), py::arg("format") = "inline",
          "A new Citation of `chunk` (source_id, source_title, chunk_index) with `format` as given; page, section, "
          "url and accessed_at stay None. The chunk is not changed.");
  // The class was declared without a base, so its link to the interface is made here.
  qo::py::RegisterImplementation(interface, cls);
  m.attr("__all__") = py::list(py::make_tuple("CitationGeneratorImpl"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::citation

namespace qo::modules {
void BindRuntimeKnowledgeCitation(pybind11::module_& m) { qo::mod::runtime::knowledge::citation::Bind(m); }
}  // namespace qo::modules
