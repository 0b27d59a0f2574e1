// quarlo.memory.candidate: ScoringCandidate, the light form of a memory that scorers rank before the
// full record is built (by calling its _hydrate) for the hits that are kept.
#include "bridge/bridge.hpp"

namespace qo::mod::memory::candidate {

namespace py = pybind11;

namespace {

void Bind(py::module_& m) {
  m.doc() = "The scoring candidate: id, content, type, creation time and importance, with a record builder.";
  py::dict ns;
  ns["__slots__"] = py::make_tuple("id", "content", "type", "created_at", "importance_score", "_hydrate");
  py::object cls = qo::py::MakePlainClass(
      m, "ScoringCandidate", py::make_tuple(), ns,
      "The light form of a memory while candidates are scored: id, content, type, created_at and "
      "importance_score, and _hydrate, a callable that builds the full MemoryRecord. Arguments by name only. "
      "Equality and hash are by identity. Nothing is validated or converted: importance_score is kept as given.");
  // A store may leave a candidate it built out of the cyclic collector (it then refers to nothing
  // the collector tracks): a value assigned later that the collector tracks puts it back in.
  PyTypeObject* exact = reinterpret_cast<PyTypeObject*>(cls.ptr());
  qo::py::DefEagerFunction(
      cls, "__setattr__",
      py::cpp_function([](py::object self, py::object name, py::object value) {
        if (PyObject_GenericSetAttr(self.ptr(), name.ptr(), value.ptr()) < 0) throw py::error_already_set();
        if (!PyObject_GC_IsTracked(self.ptr()) && PyObject_IS_GC(value.ptr()) && PyObject_GC_IsTracked(value.ptr())) {
          PyObject_GC_Track(self.ptr());
        }
      }),
      "self, name, value", nullptr);
  qo::py::DefEagerFunction(
      cls, "__init__",
      py::cpp_function([exact](py::object self, py::object id, py::object content, py::object type,
                               py::object created_at, py::object importance_score, py::object hydrate) {
        // The class's own instances are tracked while they are built: their slots are set directly.
        // A subclass's go through its own __setattr__, if it has one.
        const bool direct = Py_TYPE(self.ptr()) == exact;
        auto set = [&](const char* name, const py::object& value) {
          if (!direct) return py::setattr(self, name, value);
          py::str key(name);
          if (PyObject_GenericSetAttr(self.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
        };
        set("id", id);
        set("content", content);
        set("type", type);
        set("created_at", created_at);
        set("importance_score", importance_score);
        set("_hydrate", hydrate);
      }),
      "self, *, id, content, type, created_at, importance_score, hydrate", nullptr);
  qo::py::DefEagerFunction(cls, "__repr__",
                       py::cpp_function([](py::object self) {
                         return py::str("ScoringCandidate(id=" + qo::py::Repr(self.attr("id")) + ")");
                       }),
                       "self", nullptr);
  py::object getter = qo::py::MakeEagerFunction(py::cpp_function([](py::object self) { return self.attr("type"); }),
                                            "memory_type", "ScoringCandidate.memory_type",
                                            py::str(m.attr("__name__")).cast<std::string>().c_str(), "self",
                                            "The memory type, as a MemoryRecord names it: the object in `type`.");
  qo::py::DefPlainProperty(cls, "memory_type", getter, nullptr);  // the getter's docstring is the property's
  m.attr("__all__") = py::list(py::make_tuple("ScoringCandidate"));
}

}  // namespace

}  // namespace qo::mod::memory::candidate

namespace qo::modules {
void BindMemoryCandidate(pybind11::module_& m) { qo::mod::memory::candidate::Bind(m); }
}  // namespace qo::modules
