// quarlo.tools.base: Tool, the abstract class every executable tool implements: a name, a
// description and an asynchronous execute, plus declared schemas, annotations, a mandatory-use flag
// and required permissions with fresh defaults on every read.
#include "bridge/bridge.hpp"

namespace qo::modules {

// Builds the abstract class Tool from three required members and five defaults. The name,
// description and execute members are declared abstract, and the other properties get a getter
// that answers for any subclass that does not override it. Each getter ignores the instance it is
// given, so a default cannot depend on the tool's state. The built-in tools derive from this
// class, replace input_schema along with the three abstract members, and inherit the rest.
void BindToolsBase(py::module_& m) {
  m.doc() = "The tool interface.";
  py::object tool = qo::py::MakeAbstractClass(
      m, "Tool",
      "A tool: name, description, input and output schemas, and an asynchronous execute.\n\n"
      "Subclasses supply `name`, `description` and `execute(**kwargs)`; the other members have defaults.");
  qo::py::AbstractProperty(tool, "name", "The tool's name, unique in a registry.");
  qo::py::AbstractProperty(tool, "description", "What the tool does, for a model choosing tools.");
  qo::py::AbstractAsyncMethod(tool, "execute", "self, **kwargs", "Runs the tool with its named arguments.");
  qo::py::DefPlainProperty(tool, "input_schema",
                           py::cpp_function(
                               [](py::handle) {
                                 // A new dict on each read: a caller that adds a property to the
                                 // result changes its own copy, not the default that other tools
                                 // answer with.
                                 py::dict schema;
                                 schema["type"] = "object";
                                 // Present but empty, so a reader can walk the properties without
                                 // first testing for the key.
                                 schema["properties"] = py::dict();
                                 return schema;
                               },
                               py::name("input_schema")),
                           "The JSON schema of execute's named arguments (default: an object without properties).");
  qo::py::DefPlainProperty(tool, "output_schema",
                           py::cpp_function(
                               [](py::handle) {
                                 // Unlike the input default, this one has no "properties" key: it
                                 // says that the result is an object and nothing about its fields.
                                 py::dict schema;
                                 schema["type"] = "object";
                                 return schema;
                               },
                               py::name("output_schema")),
                           "The JSON schema of execute's result (default: an object).");
  // Also a fresh dict per read, so writing into tool.annotations is lost unless a subclass keeps a
  // dict of its own.
  qo::py::DefPlainProperty(tool, "annotations",
                           py::cpp_function([](py::handle) { return py::dict(); }, py::name("annotations")),
                           "Further facts about the tool.");
  qo::py::DefPlainProperty(tool, "required", py::cpp_function([](py::handle) { return false; }, py::name("required")),
                           "True when an agent must call this tool before it answers.");
  // The default is an empty list, which names no permission at all.
  qo::py::DefPlainProperty(tool, "required_permissions",
                           py::cpp_function([](py::handle) { return py::list(); }, py::name("required_permissions")),
                           "Permission strings a caller must hold to run the tool.");
  qo::py::FinishAbstractClass(tool);
}

}  // namespace qo::modules
