// The binding of a stateless component class, which the evaluation framework's evaluators and the
// reflection analyzers share (not a Python module of its own): no constructor arguments, the
// read-only properties `name` and `supported_types` (a new list on each read), and one
// `async def <method>(self, context)` whose body never suspends. Each package words the members
// with a ComponentTexts table.
//
// Concurrency: event-loop thread, GIL held. The classes hold no state; one instance serves any
// number of runs at once.
#pragma once

#include <vector>

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::assessment {
namespace py = pybind11;

struct ComponentTexts {
  const char* init_doc;   // of the constructor
  const char* name_doc;   // of `name`
  const char* types_doc;  // of `supported_types`
  const char* method;     // the async method's name
};

// One C++ type per Python class: `Tag` is a type of the binding package's own.
template <typename Tag>
struct Stateless {};

// Binds Stateless<Tag> as `cls_name` of `m`. `run(name, context)` is the method's body: it gets
// the component's fixed name (a str) and the context, and returns the result.
template <typename Tag, class Run>
void BindStateless(py::module_& m, const char* cls_name, const char* doc, const char* name,
                   std::vector<py::object> supported_types, const ComponentTexts& texts, Run run,
                   const char* method_doc) {
  py::class_<Stateless<Tag>> cls(m, cls_name, doc);
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", texts.init_doc);
  py::str name_text(name);
  qo::py::DefPlainProperty(
      cls, "name", [name_text](py::handle) { return py::object(name_text); }, texts.name_doc);
  qo::py::DefPlainProperty(
      cls, "supported_types",
      [members = std::move(supported_types)](py::handle) {
        py::list out;
        for (const py::object& member : members) out.append(member);
        return py::object(out);
      },
      texts.types_doc);
  qo::py::DefAsyncImmediate(
      cls, texts.method,
      qo::py::MakeFast(texts.method,
                       [run, name_text](py::handle, py::handle context) { return run(name_text, context); }),
      "self, context", method_doc);
}

}  // namespace qo::mod::runtime::assessment
