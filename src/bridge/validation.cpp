/*
 * Gathers refused fields as Python dicts and reports them in one exception: Add appends an entry,
 * and Raise renders the collected list into the message and attaches that list to the exception.
 */
#include "bridge/validation.hpp"

#include "bridge/error.hpp"
#include "bridge/imports.hpp"

namespace qo::py {

py::handle ValidationErrorClass() {
  return Once([] {
    py::dict ns;
    ns["__module__"] = "quarlo.errors.base";
    ns["__doc__"] =
        "A validated record refused its input. The text lists every refused field with its location; "
        "`errors` holds them as dicts with 'type', 'loc', 'msg' and 'input', and `title` names the record.";
    // Class-level default, one list shared by every instance that Raise did not fill in.
    ns["errors"] = py::list();
    ns["title"] = "";
    py::object type = ImportAttr("builtins", "type")("ValidationError",
                                                     py::make_tuple(py::handle(PyExc_ValueError)), ns);
    return type;
  });
}

void FieldErrors::Add(py::tuple loc, const char* type, py::object msg, py::handle input) {
  py::dict e;
  e["type"] = type;
  e["loc"] = loc;
  e["msg"] = msg;
  e["input"] = input;
  entries_.append(e);
}

py::str FieldErrors::Render(std::string_view title) const {
  const size_t n = py::len(entries_);
  py::list lines;
  lines.append(py::str(std::to_string(n) + " validation error" + (n == 1 ? "" : "s") + " for " + std::string(title)));
  for (py::handle entry : entries_) {
    py::list parts;
    // str.join takes only strings, so an index in the location is converted first: ("items", 0,
    // "x") with message "bad" renders as "  items.0.x: bad".
    for (py::handle part : entry["loc"]) parts.append(py::str(part));
    lines.append(py::str("  {}: {}").attr("format")(py::str(".").attr("join")(parts), entry["msg"]));
  }
  return py::str("\n").attr("join")(lines);
}

void FieldErrors::Raise(std::string_view title) const {
  py::object exc = ValidationErrorClass()(Render(title));
  exc.attr("title") = py::str(std::string(title));
  // Hides the class default on this instance; the list is not copied, so a later Add would show in
  // the exception too.
  exc.attr("errors") = entries_;
  ThrowException(exc);
}

}  // namespace qo::py
