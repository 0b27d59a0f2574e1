// quarlo.foundation.cache.keys: the cache key builder.
#include "quarlo/foundation/cache/keys.hpp"

#include <string_view>
#include <vector>

#include "bridge/names.hpp"
#include "lib/cache/keys.hpp"

namespace qo::mod::foundation::cache::keys {
namespace py = pybind11;
using namespace ::qo::mod::foundation;
namespace {

// Turns a cache policy, a list of texts or a namespace into the text keys that caches store under.
// `make_key` maps the policy's scope to one letter through `ScopeLetter`, checks and collects the
// parts, and appends the version itself. The two digest helpers share `HashText`, which accepts
// only a `str`. The struct holds no state and the methods that build keys are static, so they can
// be called on the class without an instance.
struct CacheKeyGenerator {};

// Parallel to `kScopeNames`: the same index gives a scope's letter and its member name, so index 2
// pairs `s` with `SESSION`. A new scope needs an entry in both arrays and a higher bound in both
// loops of `ScopeLetter`.
const char kScopeLetters[] = {'g', 't', 's', 'r'};
const char* kScopeNames[] = {"GLOBAL", "TENANT", "SESSION", "REQUEST"};

// Tries identity with all four members first, which settles the usual case of a real enum member
// without running any Python comparison. Only then does it fall back to equality, and a scope that
// matches neither way ends in a `KeyError` carrying the scope itself.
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
    // A negative result means the comparison itself raised, and that Python error is passed on
    // instead of being taken for "not equal".
    if (eq < 0) throw py::error_already_set();
    if (eq == 1 && PyObject_Hash(scope.ptr()) == PyObject_Hash(member.ptr())) return kScopeLetters[i];
  }
  qo::py::Raise(PyExc_KeyError, scope);
}

}  // namespace
}  // namespace qo::mod::foundation::cache::keys

namespace qo::mod::foundation {

// Sorted keys make the text independent of insertion order: `{"b": 1, "a": 2}` and `{"a": 2, "b":
// 1}` both give `{"a": 2, "b": 1}`.
std::string SortedJsonText(py::handle value) { return qo::py::DumpJson(value, {.sort_keys = true}); }

// The type is checked first so that the error names `make_hash_key` and the type received. The
// strict encoding then refuses text with lone surrogates instead of hashing a substitute.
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
  // Loads the module that defines `CacheScope`, which `ScopeLetter` looks up by member name.
  qo::py::ImportModule("quarlo.foundation.cache.policy");

  py::class_<CacheKeyGenerator> cls(m, "CacheKeyGenerator",
                                    "Builds the cache keys the provider, retrieval and knowledge caches share.");
  cls.def(py::init<>());
  cls.attr("RETRIEVAL_NAMESPACE_ROOT") = py::str(std::string(qo::kRetrievalNamespaceRoot));
  cls.def_static(
      "make_key",
      [](py::object policy, py::object parts) {
        // The scope is resolved before the namespace and parts are looked at, so an unknown scope
        // is reported even when the parts are wrong too.
        char letter = ScopeLetter(policy.attr("scope"));
        std::string ns = py::cast<std::string>(policy.attr("namespace"));
        // A text (or bytes) where the list goes would be walked one character at a time, each its own
        // part: refused before anything is read.
        if (PyUnicode_Check(parts.ptr()) || PyBytes_Check(parts.ptr()) || PyByteArray_Check(parts.ptr())) {
          qo::py::RaiseBuiltin(PyExc_TypeError,
                               "make_key parts must be a list of str, not a " + qo::py::TypeName(parts) + ": pass [text]");
        }
        std::vector<std::string> owned;
        // Position of the current part, kept for the error text: `["a", 3]` reports item 1 and
        // type `int`.
        std::size_t i = 0;
        for (py::handle part : parts) {
          if (!PyUnicode_Check(part.ptr())) {
            qo::py::RaiseBuiltin(PyExc_TypeError, "sequence item " + std::to_string(i) + ": expected str instance, " +
                                                      qo::py::TypeName(part) + " found");
          }
          owned.push_back(py::cast<std::string>(part));
          ++i;
        }
        // The views point into the strings of `owned`, so they are taken only after the last
        // `push_back`; a later reallocation would leave them dangling. `owned` must also outlive
        // the key building below.
        std::vector<std::string_view> views(owned.begin(), owned.end());
        // The version is passed as 1 here and the suffix is added below from the Python value.
        // With scope `TENANT`, namespace `kb`, parts `["a", "b"]` and version 2 the result is
        // `t:kb:a:b:v2`; with version 1 it is `t:kb:a:b`. Since nothing is escaped, the single
        // part `a:b` gives that same key.
        std::string key = qo::MakePolicyKey(letter, ns, views, 1);
        py::object version = policy.attr("version");
        // Compared as Python objects, so the version is not narrowed to a C++ integer. Versions of
        // 1 and below all give a key without a suffix.
        int above = PyObject_RichCompareBool(version.ptr(), py::int_(1).ptr(), Py_GT);
        if (above < 0) throw py::error_already_set();
        if (above == 1) key += ":v" + qo::py::Str(version);
        return key;
      },
      py::arg("policy"), py::arg("parts"),
      "The policy key: scope letter, \":\", namespace, \":\", the parts joined with \":\", and \":v<version>\" "
      "when the version is above 1. Nothing is escaped. TypeError for parts that are a str or bytes "
      "rather than a list of str.");
  cls.def_static(
      "retrieval_namespace_prefix",
      [](py::object ns) {
        // Called only for the `TypeError` it raises on a value that is not a `str`; the message
        // therefore speaks of `make_hash_key`.
        if (!PyUnicode_Check(ns.ptr())) HashText(ns);
        // The length is fixed whatever the namespace: 9 characters of root, 64 of digest and 1
        // colon make 74.
        return qo::RetrievalNamespacePrefix(qo::py::Utf8Strict(ns, "namespace"));
      },
      py::arg("namespace"), "\"kr:query:\", the SHA-256 digest of the namespace, and \":\" (74 characters).");
  cls.def_static("make_hash_key", &HashText, py::arg("content"),
                 "The SHA-256 digest of the UTF-8 encoded content, as 64 lower-case hexadecimal digits.");
  m.def(
      "_dumps_sorted", [](py::handle value) { return SortedJsonText(value); }, py::arg("value"),
      "json.dumps(value, sort_keys=True), by the bridge's JSON writer.");
  m.attr("__all__") = py::list(py::make_tuple("CacheKeyGenerator"));
}

}  // namespace qo::modules
