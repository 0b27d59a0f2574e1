// quarlo.runtime.prompt.transformers.pipeline: the transformer registry and the pipeline that runs
// the applicable transformers in priority order.
//
// Concurrency: event loop thread, GIL held. transform never suspends.
#include "bridge/names.hpp"
#include "quarlo/runtime/prompt/stages.hpp"
#include "quarlo/runtime/prompt/text_forms.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::runtime::prompt::transformers::pipeline {
namespace {

namespace py = pybind11;
namespace text_forms = qo::mod::runtime::prompt::text_forms;

// Registering a name again keeps its slot in the dict, and that slot breaks ties between equal
// priorities.
struct Registry {
  py::object transformers;  // dict: name -> transformer, in first-registration order
};

struct Pipeline {
  // Shared with the caller and read on each run, so later registrations count from the next
  // transform call. It may be any Python object that offers the two listing methods.
  py::object registry;
};

// Copies the dict's values, reads their priorities and sorts. With a at 60, b at 10 and c at 60
// registered in that order, the result is b, a, c.
std::vector<py::object> All(const Registry& r) {
  static PyObject* priority = qo::py::Name("priority");
  std::vector<py::object> items, priorities;
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(r.transformers.ptr(), &pos, &key, &value)) items.push_back(py::reinterpret_borrow<py::object>(value));
  // A second pass, because reading an attribute can run Python code that changes the dict, which
  // must not happen during PyDict_Next. By now items owns its references.
  for (const auto& t : items) priorities.push_back(qo::py::Attr(t, priority));
  text_forms::SortByPriority(items, priorities);
  return items;
}

// Filters the sorted list, so the priority order carries over. The test is Python's `in`: an empty
// collection holds nothing and leaves its transformer out, whereas ShouldApply reads the same
// value as no limit.
std::vector<py::object> ForCapability(const Registry& r, py::handle capability) {
  static PyObject* caps_name = qo::py::Name("applicable_capabilities");
  std::vector<py::object> kept;
  for (auto& t : All(r)) {
    py::object caps = qo::py::Attr(t, caps_name);
    bool keep = caps.is_none();
    if (!keep) {
      int has = PySequence_Contains(caps.ptr(), capability.ptr());
      if (has < 0) throw py::error_already_set();
      keep = has == 1;
    }
    if (keep) kept.push_back(std::move(t));
  }
  return kept;
}

// Threads the prompt through the selected transformers, giving each the text accepted so far. With
// no candidates, the prompt object itself comes back with an empty list.
py::object Transform(py::handle self, py::handle prompt, py::handle context, py::handle capability) {
  static PyObject* should_apply = qo::py::Name("should_apply");
  static PyObject* transform = qo::py::Name("transform");
  static PyObject* name_attr = qo::py::Name("name");
  static PyObject* all_name = qo::py::Name("all");
  static PyObject* list_name = qo::py::Name("list_for_capability");
  Pipeline& p = qo::py::Self<Pipeline>(self);
  // None and any false value, such as an empty string, select the full list.
  bool by_capability = !capability.is_none() && qo::py::Truthy(capability);
  std::vector<py::object> candidates;
  // The C++ functions run directly only when AsUnpatched yields the record. Otherwise the
  // registry's Python methods are called, and their list is taken in the order it comes, without
  // another sort.
  if (const Registry* r = qo::py::AsUnpatched<Registry>(p.registry)) {
    candidates = by_capability ? ForCapability(*r, capability) : All(*r);
  } else {
    py::object listed = by_capability ? qo::py::Attr(p.registry, list_name)(capability) : qo::py::Attr(p.registry, all_name)();
    // Candidates are owned before a transformer runs, so registering or unregistering during the
    // run leaves this pass unchanged.
    for (py::handle t : listed) candidates.push_back(py::reinterpret_borrow<py::object>(t));
  }
  py::object current = py::reinterpret_borrow<py::object>(prompt);
  py::list applied;
  for (const auto& t : candidates) {
    // Outside the try, so an error from should_apply ends the run instead of skipping the
    // transformer. The capability filter above doesn't replace this test: a transformer has to
    // pass both.
    if (!qo::py::Truthy(qo::py::Attr(t, should_apply)(context))) continue;
    try {
      py::object result = qo::py::Attr(t, transform)(current, context);
      // Equality, not identity, decides whether the text changed: an equal new str is dropped and
      // its transformer isn't listed. The same object counts as equal at once.
      int same = PyObject_RichCompareBool(result.ptr(), current.ptr(), Py_EQ);
      if (same < 0) throw py::error_already_set();
      if (same == 0) {
        current = result;
        applied.append(qo::py::Attr(t, name_attr));
      }
    } catch (py::error_already_set& e) {
      // KeyboardInterrupt and others outside Exception still stop the run. When the transform call
      // itself fails, current keeps the previous text for the next transformer.
      if (!e.matches(PyExc_Exception)) throw;
      // The transformer is skipped, as the contract says. Its error text may quote the prompt, so
      // it is logged at DEBUG only.
      py::object text = py::str(e.value());
      py::object name = py::str(qo::py::TypeName(t));
      try {
        name = qo::py::Attr(t, name_attr);
      } catch (py::error_already_set& inner) {
        if (!inner.matches(PyExc_Exception)) throw;
      }
      qo::py::LogDebug("quarlo.runtime.prompt.transformers.pipeline", "Transformer %s failed: %s", name, text);
    }
  }
  return py::make_tuple(current, applied);
}

}  // namespace
}  // namespace qo::mod::runtime::prompt::transformers::pipeline

namespace qo::mod::runtime::prompt::stages {
// Gives the stages namespace an entry point, since the implementation sits in an unnamed namespace
// that other translation units can't reach.
py::object Transform(py::handle pipeline, py::handle prompt, py::handle context, py::handle capability) {
  return qo::mod::runtime::prompt::transformers::pipeline::Transform(pipeline, prompt, context, capability);
}
}  // namespace qo::mod::runtime::prompt::stages

namespace qo::modules {

void BindRuntimePromptTransformersPipeline(py::module_& m) {
  namespace tp = qo::mod::runtime::prompt::transformers::pipeline;
  namespace text_forms = qo::mod::runtime::prompt::text_forms;
  m.doc() = "The prompt transformer registry and pipeline.";
  py::class_<tp::Registry> reg(m, "PromptTransformerRegistry", "Prompt transformers by name, in registration order.",
                               qo::py::GcMembers<tp::Registry, &tp::Registry::transformers>());
  reg.def(py::init([] {
    tp::Registry r;
    r.transformers = py::dict();
    return r;
  }));
  py::setattr(reg, "__signature__", qo::py::ClassSignature(""));
  qo::py::DefFunction(
      reg, "register",
      [](py::handle self, py::handle transformer) {
        static PyObject* name = qo::py::Name("name");
        // Read once, at registration: a transformer whose name changes later stays under its old
        // key.
        py::object key = qo::py::Attr(transformer, name);
        if (PyDict_SetItem(qo::py::Self<tp::Registry>(self).transformers.ptr(), key.ptr(), transformer.ptr()) < 0) {
          throw py::error_already_set();
        }
        return py::object(py::none());
      },
      "self, transformer: PromptTransformer",
      "Stores `transformer` under its name, replacing one stored under that name (the name keeps its place).");
  qo::py::DefFunction(
      reg, "unregister",
      [](py::handle self, py::handle name) {
        PyObject* d = qo::py::Self<tp::Registry>(self).transformers.ptr();
        // Looks before deleting, because PyDict_DelItem raises KeyError for an absent key. The
        // WithError form lets an unhashable name raise rather than pass as unknown.
        PyObject* found = PyDict_GetItemWithError(d, name.ptr());
        if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
        if (found != nullptr && PyDict_DelItem(d, name.ptr()) < 0) throw py::error_already_set();
        return py::object(py::none());
      },
      "self, name: str", "Removes the transformer stored under `name`; an unknown name is ignored.");
  qo::py::DefFunction(
      reg, "all", [](py::handle self) { return py::object(text_forms::ToList(tp::All(qo::py::Self<tp::Registry>(self)))); },
      "self", "A new list of every transformer by ascending priority; equal priorities keep registration order.");
  qo::py::DefFunction(
      reg, "list_for_capability",
      [](py::handle self, py::handle capability) {
        return py::object(text_forms::ToList(tp::ForCapability(qo::py::Self<tp::Registry>(self), capability)));
      },
      "self, capability: str",
      "A new list, in the order of all(), of the transformers whose applicable_capabilities is None or holds "
      "`capability`.");
  qo::py::DefPlainProperty(
      reg, "_transformers",
      [](py::handle self) {
        // The proxy follows the live dict: later registrations show through it, but it can't be
        // written to.
        return py::object(qo::py::Imported(qo::py::ImportName::kTypesMappingProxyType)(
            qo::py::Self<tp::Registry>(self).transformers));
      },
      "A read-only view of the transformers by name.");

  py::class_<tp::Pipeline> cls(m, "PromptTransformerPipeline",
                               "Runs the applicable transformers in priority order, each on the previous output.",
                               qo::py::GcMembers<tp::Pipeline, &tp::Pipeline::registry>());
  cls.def(py::init([](py::object registry) {
            tp::Pipeline p;
            p.registry = std::move(registry);
            return p;
          }),
          py::arg("registry"));
  py::setattr(cls, "__signature__", qo::py::ClassSignature("registry: PromptTransformerRegistry"));
  qo::py::DefPlainProperty(cls, "_registry", [](py::handle self) { return qo::py::Self<tp::Pipeline>(self).registry; },
                       "The transformer registry (shared).");
  qo::py::DefAsyncImmediate(cls, "transform", qo::py::MakeFast("transform", &tp::Transform),
                            "self, prompt: str, context: Any, capability: str | None = None",
                            "Runs the transformers; returns (text, names of the transformers that changed it).");
  m.attr("__all__") = py::list(py::make_tuple("PromptTransformerRegistry", "PromptTransformerPipeline"));
}

}  // namespace qo::modules
