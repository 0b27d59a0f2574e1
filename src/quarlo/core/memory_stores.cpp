#include "quarlo/core/memory_stores.hpp"

#include <string>

#include "bridge/names.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::core::memory_stores {

namespace {

constexpr Builtin kBuiltins[] = {
    {"memory", "quarlo.memory.backend", "InMemoryBackend", qo::py::ImportName::kInMemoryBackend, nullptr},
    {"sqlite", "quarlo.memory.backend.sqlite", "SQLiteBackend", qo::py::ImportName::kSQLiteBackend, "path"},
    {"redis", "quarlo.memory.backend.redis", "RedisBackend", qo::py::ImportName::kRedisBackend, "url"},
    {"postgres", "quarlo.memory.backend.postgres", "PostgresBackend", qo::py::ImportName::kPostgresBackend, "dsn"},
    {"qdrant", "quarlo.memory.backend.qdrant", "QdrantBackend", qo::py::ImportName::kQdrantBackend, "url"},
};

// Whether the initializer of `cls` has a parameter named `url` (a **kwargs collector is no such
// parameter); false when its signature cannot be read.
bool NamesUrl(py::handle cls) {
  py::object init = qo::py::AttrOr(cls, "__init__", Py_None);
  if (init.is_none()) return false;
  py::handle signature = qo::py::Imported(qo::py::ImportName::kInspectSignature);
  try {
    return qo::py::Contains(signature(init).attr("parameters"), py::str("url"));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
    return false;
  }
}

// The builtin store `cls` derives from (the nearest in its method resolution order), or null.
const Builtin* BuiltinParent(py::handle cls) {
  py::object mro = qo::py::AttrOr(cls, "__mro__", Py_None);
  if (!PyTuple_Check(mro.ptr())) return nullptr;
  for (py::handle base : py::reinterpret_borrow<py::tuple>(mro)) {
    for (const Builtin& b : kBuiltins) {
      // Named as the builtin is first, so only a module already loaded is looked at.
      if (!qo::py::IsText(qo::py::AttrOr(base, "__module__", Py_None), b.module) ||
          !qo::py::IsText(qo::py::AttrOr(base, "__name__", Py_None), b.cls)) {
        continue;
      }
      if (base.ptr() == qo::py::Imported(b.row).ptr()) return &b;
    }
  }
  return nullptr;
}

}  // namespace

std::span<const Builtin> Builtins() { return kBuiltins; }

const Builtin* FindBuiltin(py::handle spec) {
  if (!PyUnicode_Check(spec.ptr())) return nullptr;
  std::string s = py::str(spec);
  for (const Builtin& b : kBuiltins) {
    if (s == b.name) return &b;
  }
  return nullptr;
}

py::object UrlKwarg(py::handle spec) {
  const Builtin* b = FindBuiltin(spec);
  if (b == nullptr) return py::str("url");
  return b->url_arg != nullptr ? py::object(py::str(b->url_arg)) : py::object(py::none());
}

py::object UrlArgumentFor(py::handle spec, py::handle cls) {
  if (FindBuiltin(spec) != nullptr || !PyType_Check(cls.ptr()) || NamesUrl(cls)) return UrlKwarg(spec);
  const Builtin* parent = BuiltinParent(cls);
  if (parent == nullptr) return py::str("url");
  return parent->url_arg != nullptr ? py::object(py::str(parent->url_arg)) : py::object(py::none());
}

}  // namespace qo::mod::core::memory_stores
