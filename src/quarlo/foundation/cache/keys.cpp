// quarlo.foundation.cache.keys: the cache key builder.
#include "quarlo/foundation/cache/keys.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include "bridge/names.hpp"
#include "lib/cache/keys.hpp"
#include "lib/json/json.hpp"

namespace qo::mod::foundation::cache::keys {
namespace py = pybind11;
using namespace ::qo::mod::foundation;
namespace {

// Converts a plain JSON value; nullopt when something needs CPython's own encoder (other types,
// keys that are not str, integers beyond 64 bits, very deep nesting).
std::optional<qo::Json> ToJson(py::handle v, int depth) {
  if (depth > 200) return std::nullopt;
  PyObject* o = v.ptr();
  if (o == Py_None) return qo::Json(nullptr);
  if (o == Py_True) return qo::Json(true);
  if (o == Py_False) return qo::Json(false);
  if (PyUnicode_Check(o)) return qo::Json(qo::py::Utf8(v));
  if (PyLong_CheckExact(o)) {
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow != 0) return std::nullopt;
    return qo::Json(static_cast<int64_t>(n));
  }
  if (PyFloat_CheckExact(o)) return qo::Json(PyFloat_AS_DOUBLE(o));
  if (PyList_Check(o) || PyTuple_Check(o)) {
    qo::Json arr = qo::Json::array();
    for (py::handle item : py::reinterpret_borrow<py::sequence>(v)) {
      auto node = ToJson(item, depth + 1);
      if (!node) return std::nullopt;
      arr.push_back(std::move(*node));
    }
    return arr;
  }
  if (PyDict_Check(o)) {
    qo::Json obj = qo::Json::object();
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(o, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) return std::nullopt;
      auto node = ToJson(value, depth + 1);
      if (!node) return std::nullopt;
      obj[qo::py::Utf8(key)] = std::move(*node);
    }
    return obj;
  }
  return std::nullopt;
}

struct CacheKeyGenerator {};

const char kScopeLetters[] = {'g', 't', 's', 'r'};
const char* kScopeNames[] = {"GLOBAL", "TENANT", "SESSION", "REQUEST"};

char ScopeLetter(py::handle scope) {
  py::handle scope_cls = qo::py::Imported(qo::py::ImportName::kCacheScope);
  for (int i = 0; i < 4; ++i) {
    py::object member = scope_cls.attr(kScopeNames[i]);
    if (scope.ptr() == member.ptr()) return kScopeLetters[i];
  }
  // A text equal to a member's value finds the same letter, as a dictionary lookup by member would.
  for (int i = 0; i < 4; ++i) {
    py::object member = scope_cls.attr(kScopeNames[i]);
    int eq = PyObject_RichCompareBool(scope.ptr(), member.ptr(), Py_EQ);
    if (eq < 0) throw py::error_already_set();
    if (eq == 1 && PyObject_Hash(scope.ptr()) == PyObject_Hash(member.ptr())) return kScopeLetters[i];
  }
  qo::py::Raise(PyExc_KeyError, scope);
}

}  // namespace
}  // namespace qo::mod::foundation::cache::keys

namespace qo::mod::foundation {

std::string SortedJsonText(py::handle value) {
  if (auto node = ::qo::mod::foundation::cache::keys::ToJson(value, 0)) {
    qo::json::DumpOptions options;
    options.sort_keys = true;
    return qo::json::Dumps(*node, options);
  }
  static py::handle dumps = qo::py::Imported(qo::py::ImportName::kJsonDumps);
  return py::cast<std::string>(dumps(value, py::arg("sort_keys") = true));
}

std::string HashText(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "make_hash_key expects str content, got " + qo::py::TypeName(text));
  }
  return Sha256Hex(qo::py::Utf8Strict(text, "make_hash_key content"));
}

}  // namespace qo::mod::foundation

namespace qo::modules {

void BindFoundationCacheKeys(py::module_& m) {
  using namespace qo::mod::foundation;
  using namespace ::qo::mod::foundation::cache::keys;
  py::module_::import("quarlo.foundation.cache.policy");

  py::class_<CacheKeyGenerator> cls(m, "CacheKeyGenerator",
                                    "Builds the cache keys the provider, retrieval and knowledge caches share.");
  cls.def(py::init<>());
  cls.attr("RETRIEVAL_NAMESPACE_ROOT") = py::str(std::string(qo::kRetrievalNamespaceRoot));
  cls.def_static(
      "make_key",
      [](py::object policy, py::object parts) {
        char letter = ScopeLetter(policy.attr("scope"));
        std::string ns = py::cast<std::string>(policy.attr("namespace"));
        std::vector<std::string> owned;
        std::size_t i = 0;
        for (py::handle part : parts) {
          if (!PyUnicode_Check(part.ptr())) {
            qo::py::RaiseBuiltin(PyExc_TypeError, "sequence item " + std::to_string(i) + ": expected str instance, " +
                                                      qo::py::TypeName(part) + " found");
          }
          owned.push_back(py::cast<std::string>(part));
          ++i;
        }
        std::vector<std::string_view> views(owned.begin(), owned.end());
        std::string key = qo::MakePolicyKey(letter, ns, views, 1);
        py::object version = policy.attr("version");
        int above = PyObject_RichCompareBool(version.ptr(), py::int_(1).ptr(), Py_GT);
        if (above < 0) throw py::error_already_set();
        if (above == 1) key += ":v" + qo::py::Str(version);
        return key;
      },
      py::arg("policy"), py::arg("parts"),
      "The policy key: scope letter, \":\", namespace, \":\", the parts joined with \":\", and \":v<version>\" "
      "when the version is above 1. Nothing is escaped.");
  cls.def_static(
      "retrieval_namespace_prefix",
      [](py::object ns) {
        if (!PyUnicode_Check(ns.ptr())) HashText(ns);
        return qo::RetrievalNamespacePrefix(qo::py::Utf8Strict(ns, "namespace"));
      },
      py::arg("namespace"), "\"kr:query:\", the SHA-256 digest of the namespace, and \":\" (74 characters).");
  cls.def_static("make_hash_key", &HashText, py::arg("content"),
                 "The SHA-256 digest of the UTF-8 encoded content, as 64 lower-case hexadecimal digits.");
  m.def(
      "_dumps_sorted", [](py::handle value) { return SortedJsonText(value); }, py::arg("value"),
      "json.dumps(value, sort_keys=True), written in C++ for plain JSON values.");
  m.attr("__all__") = py::list(py::make_tuple("CacheKeyGenerator"));
}

}  // namespace qo::modules
