// quarlo.plugins.permission: the engine's permission policy for plugins, the access checks of a
// plugin's network hosts and secret names, and the in-memory plugin secret store.
//
// Hosts and host patterns are compared case-folded and without a trailing dot (the matcher lives
// in lib/plugins/host_match), so "Example.com." cannot slip past a rule written for "example.com";
// a pattern that names a port covers only that port, one without a port covers every port;
// "*.example.com" covers example.com and the hosts below it, not "evilexample.com" unless the
// pattern is written without the dot.
//
// Concurrency: event-loop thread (any GIL holder); the checks are pure, nothing takes a lock.
#include <memory>
#include <string>
#include <vector>

#include "bridge/names.hpp"
#include "bridge/bridge.hpp"
#include "bridge/class.hpp"
#include "bridge/new_instance.hpp"
#include "bridge/numbers.hpp"
#include "bridge/record.hpp"
#include "bridge/reexport.hpp"
#include "bridge/validation.hpp"
#include "bridge/values.hpp"
#include "bridge/owned_items.hpp"
#include "lib/plugins/host_match.hpp"


namespace qo::mod::plugins::permission {
namespace {
namespace py = pybind11;


// Builds the engine's policy from keywords, answers whether a plugin may reach a host or use a
// secret, and holds secret values. MakePolicy validates keyword by keyword and raises once with
// all the errors it gathered. The two checks read the manifest's permissions and the policy by
// attribute, stop at the first rule that refuses, and return a Decision naming that rule. Both
// reach their lists through Lookup, whose process-wide cache is the only state they share; Covered
// and Lists add the compiled form they need on first use. The secret store stands apart: callers
// must ask the check themselves before reading from it.
struct Policy {
  py::object mode, allow_network, allow_filesystem, allow_subprocess, allow_inter_plugin, allowed_hosts,
      allowed_secrets, allowed_databases, overrides;
};

struct Decision {
  py::object allowed, reason, action, resource;
};

// Returns a bool object, or a null object after adding an error to `errors`; the caller must raise
// before using a null. Strings are lowercased but not trimmed, so "Yes" gives True while " yes" is
// refused. The bool test comes first because Python's bool is a subclass of int and would
// otherwise take the integer path.
py::object Bool(py::handle v, const char* field, qo::py::FieldErrors& errors) {
  if (PyBool_Check(v.ptr())) return py::reinterpret_borrow<py::object>(v);
  if (PyLong_Check(v.ptr())) {
    const long long n = qo::py::ReadCount(v, field, qo::py::kNoFloor);  // an int: 0 and 1 are the flag's values
    if (n == 0 || n == 1) return py::bool_(n == 1);
  }
  if (PyUnicode_Check(v.ptr())) {
    std::string s = py::cast<std::string>(py::str(v).attr("lower")());
    for (const char* t : {"true", "yes", "on", "1", "t", "y"}) if (s == t) return py::bool_(true);
    for (const char* f : {"false", "no", "off", "0", "f", "n"}) if (s == f) return py::bool_(false);
  }
  // Whatever matched no form above ends here: the int 2 passes the integer test but is neither 0
  // nor 1, and the float 1.0 is neither an int nor a string.
  errors.Add(py::make_tuple(field), "bool_parsing", py::str("Input should be a valid boolean"), v);
  return py::object();
}

// Checks the type only and hands back the caller's own object; a wrong type gives a null object
// plus an error, as in Bool.
py::object Str(py::handle v, const char* field, qo::py::FieldErrors& errors) {
  if (PyUnicode_Check(v.ptr())) return py::reinterpret_borrow<py::object>(v);
  errors.Add(py::make_tuple(field), "string_type", py::str("Input should be a valid string"), v);
  return py::object();
}

// Accepts a list or tuple and copies it into a new list, so later edits to the caller's list do
// not reach the policy. A bare string is refused although Python could iterate over it character
// by character.
py::object StrList(py::handle v, const char* field, qo::py::FieldErrors& errors) {
  if (!PyList_Check(v.ptr()) && !PyTuple_Check(v.ptr())) {
    errors.Add(py::make_tuple(field), "list_type", py::str("Input should be a valid list"), v);
    return py::object();
  }
  py::list out;
  Py_ssize_t i = 0;
  bool ok = true;
  for (py::handle item : v) {
    if (!PyUnicode_Check(item.ptr())) {
      // The index goes into the error's location and the loop carries on, so ["a", 3, None]
      // reports positions 1 and 2 in one go.
      errors.Add(py::make_tuple(field, i), "string_type", py::str("Input should be a valid string"), item);
      ok = false;
    }
    out.append(item);
    ++i;
  }
  return ok ? py::object(out) : py::object();
}

// Starts from a complete set of defaults and overwrites only the fields whose keyword was given.
// Unknown keywords are ignored because nothing looks them up.
Policy MakePolicy(py::kwargs kw) {
  qo::py::FieldErrors errors;
  // The values follow the declaration order of Policy's fields, so a new field must go to the same
  // place in both. The containers are created on each call, which keeps two default policies from
  // sharing a list.
  Policy p{qo::py::Imported(qo::py::ImportName::kPluginSecurityMode).attr("PERMISSIVE"), py::bool_(true), py::str("read_write"),
           py::bool_(false), py::bool_(true), py::list(), py::list(), py::list(), py::dict()};
  // A null object means the keyword is absent. The `if` tests below look at that null pointer and
  // not at Python truth, so allow_network=False still counts as given, and an explicit None goes
  // to the validator instead of selecting the default.
  auto get = [&](const char* name) -> py::object {
    if (!kw.contains(name)) return py::object();
    return kw[name];
  };
  if (py::object v = get("mode")) {
    try {
      // Calling the enum class accepts a member or its value, so "strict" becomes the STRICT
      // member. A Python error raised by the call becomes a field error, which lets the remaining
      // fields still be checked.
      p.mode = qo::py::Imported(qo::py::ImportName::kPluginSecurityMode)(v);
    } catch (py::error_already_set&) {
      errors.Add(py::make_tuple("mode"), "enum",
                 py::str("Input should be 'permissive', 'strict' or 'sandbox'"), v);
    }
  }
  if (py::object v = get("allow_network")) p.allow_network = Bool(v, "allow_network", errors);
  if (py::object v = get("allow_filesystem")) p.allow_filesystem = Str(v, "allow_filesystem", errors);
  if (py::object v = get("allow_subprocess")) p.allow_subprocess = Bool(v, "allow_subprocess", errors);
  if (py::object v = get("allow_inter_plugin")) p.allow_inter_plugin = Bool(v, "allow_inter_plugin", errors);
  if (py::object v = get("allowed_hosts")) p.allowed_hosts = StrList(v, "allowed_hosts", errors);
  if (py::object v = get("allowed_secrets")) p.allowed_secrets = StrList(v, "allowed_secrets", errors);
  if (py::object v = get("allowed_databases")) p.allowed_databases = StrList(v, "allowed_databases", errors);
  if (py::object v = get("overrides")) {
    if (!PyDict_Check(v.ptr())) {
      errors.Add(py::make_tuple("overrides"), "dict_type", py::str("Input should be a valid dictionary"), v);
    } else {
      // Calling the dict type makes a shallow copy. Converting with py::dict alone would keep a
      // reference to the caller's own dict, and later changes to it would show in the policy.
      p.overrides = py::dict(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyDict_Type))(v));
    }
  }
  // Has to run before the return: a field that failed validation holds a null object at this
  // point, and no such policy may reach Python.
  if (!errors.empty()) errors.Raise("PermissionPolicy");
  return p;
}

py::object NewDecision(bool allowed, py::object reason, const char* action, py::handle resource) {
  static PyObject* network = qo::py::Name("network");
  static PyObject* secret = qo::py::Name("secret");
  // Only the first letter of `action` is examined: "network" starts with 'n' and everything else
  // becomes "secret". A third kind of action needs its own branch here.
  py::object act = py::reinterpret_borrow<py::object>(action[0] == 'n' ? network : secret);
  return qo::py::NewInstance(Decision{py::bool_(allowed), std::move(reason), act,
                                      py::reinterpret_borrow<py::object>(resource)});
}

// Compiled forms of the pattern and name lists the checks meet, keyed by the lists' elements
// (identity: str objects are immutable), so that repeated checks against one manifest or policy
// compile nothing. A small round-robin cache; its references keep the keyed strings alive.
struct Compiled {
  // These are owning references. Without them a freed string's address could be reused by a
  // different string, which would then match this entry.
  std::vector<py::object> key;
  // Null until Covered first needs it, just as `names` is null until Lists runs, so a list of
  // secret names is never compiled as host patterns.
  std::unique_ptr<qo::plugins::HostPatterns> hosts;
  py::object names;  // a frozenset of the elements, or null when one is unhashable
};
constexpr size_t kCacheSize = 32;

// Never destroying the vector also means that no Python reference is released after the
// interpreter has shut down.
std::vector<Compiled>& Cache() {
  static auto* cache = new std::vector<Compiled>();  // leaked: lives as long as the module
  return *cache;
}

// Finds or creates the entry for the list's present elements. Editing a list needs no
// invalidation, because the changed elements simply form another key. The returned reference holds
// only until the next Lookup, which may grow the vector or overwrite the slot.
Compiled& Lookup(py::handle list) {
  py::tuple seq = qo::py::FastCopy(list.ptr(), "expected a list");
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
  PyObject** items = PySequence_Fast_ITEMS(seq.ptr());
  std::vector<Compiled>& cache = Cache();
  for (Compiled& c : cache) {
    if (c.key.size() != static_cast<size_t>(n)) continue;
    bool same = true;
    // Compares addresses, not text. Two equal but separate strings miss each other, which costs a
    // second compilation but never gives a wrong match.
    for (Py_ssize_t i = 0; i < n && same; ++i) same = c.key[static_cast<size_t>(i)].ptr() == items[i];
    if (same) return c;
  }
  Compiled fresh;
  fresh.key.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) fresh.key.push_back(py::reinterpret_borrow<py::object>(items[i]));
  static size_t next = 0;
  if (cache.size() < kCacheSize) {
    cache.push_back(std::move(fresh));
    return cache.back();
  }
  // With 32 entries present, the 33rd distinct list takes slot 0, the 34th slot 1, and so on,
  // however recently a slot was used. The whole entry is replaced, so no compiled form of the old
  // list remains under the new key.
  Compiled& slot = cache[next];
  next = (next + 1) % kCacheSize;
  slot = std::move(fresh);
  return slot;
}

bool Covered(py::handle patterns, const std::u32string& host) {
  Compiled& c = Lookup(patterns);
  if (!c.hosts) {
    std::vector<std::u32string> texts;
    texts.reserve(c.key.size());
    for (const py::object& p : c.key) texts.push_back(qo::py::CodePoints(p, "host pattern"));
    // Assigned only after every pattern has been converted, so an exception on the way leaves
    // `hosts` null and the next call starts again.
    c.hosts = std::make_unique<qo::plugins::HostPatterns>(texts);
  }
  return c.hosts->Covers(host);
}

py::object CheckNetworkHost(py::object perms, py::object policy, py::object host) {
  if (!py::bool_(perms.attr("network"))) {
    return NewDecision(false, py::str("network access not declared"), "network", host);
  }
  if (!py::bool_(policy.attr("allow_network"))) {
    return NewDecision(false, py::str("network not allowed by policy"), "network", host);
  }
  // Converted once for both lists, and only after both switches have passed.
  std::u32string h = qo::py::CodePoints(host, "host");
  py::object declared = perms.attr("network_hosts");
  // An empty declared list skips this rule, so a plugin that declares network access without
  // naming hosts is limited by the policy alone.
  if (py::len(declared) > 0 && !Covered(declared, h)) {
    return NewDecision(false, py::str("host '{}' not in plugin manifest").attr("format")(host), "network", host);
  }
  py::object allowed = policy.attr("allowed_hosts");
  if (py::len(allowed) > 0 && !Covered(allowed, h)) {
    return NewDecision(false, py::str("host '{}' not allowed by engine policy").attr("format")(host), "network", host);
  }
  return NewDecision(true, py::str(""), "network", host);
}

// Exact membership, with no case folding or wildcards. It uses the cached frozenset where possible
// and otherwise compares element by element.
bool Lists(py::handle list, py::handle name) {
  Compiled& c = Lookup(list);
  if (!c.names) {
    PyObject* set = PyFrozenSet_New(list.ptr());
    if (set == nullptr) {
      // The pending Python error must be cleared before further calls into the interpreter.
      // `names` stays null, so the loop below decides.
      PyErr_Clear();  // an unhashable element: compare one by one
    } else {
      c.names = py::reinterpret_steal<py::object>(set);
    }
  }
  // Only an exact str takes the set: a str subclass may define its own equality or hash, which the
  // loop honours through ==.
  if (c.names && PyUnicode_CheckExact(name.ptr())) {
    int found = PySet_Contains(c.names.ptr(), name.ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
  }
  for (const py::object& item : c.key) {
    int eq = PyObject_RichCompareBool(item.ptr(), name.ptr(), Py_EQ);
    if (eq < 0) throw py::error_already_set();
    if (eq) return true;
  }
  return false;
}

// Unlike declared hosts, an empty list of declared secrets refuses every name; only the policy's
// list is skipped when empty. The comparison is exact, so declaring "API_KEY" does not cover
// "api_key".
py::object CheckSecretAccess(py::object perms, py::object policy, py::object name) {
  if (!Lists(perms.attr("secrets"), name)) {
    return NewDecision(false, py::str("secret '{}' not in plugin manifest").attr("format")(name), "secret", name);
  }
  py::object allowed = policy.attr("allowed_secrets");
  if (py::len(allowed) > 0 && !Lists(allowed, name)) {
    return NewDecision(false, py::str("secret '{}' not allowed by engine policy").attr("format")(name), "secret", name);
  }
  return NewDecision(true, py::str(""), "secret", name);
}

struct Secrets {
  py::dict secrets;
};

}  // namespace
}  // namespace qo::mod::plugins::permission

namespace qo::modules {

void BindPluginsPermission(py::module_& m) {
  namespace pp = qo::mod::plugins::permission;
  m.doc() =
      "Plugin permissions: the engine's PermissionPolicy, the access checks `check_network_host` and "
      "`check_secret_access` (decisions as PermissionDecision records, never errors), and SecretStore.\n\n"
      "Hosts and host patterns are compared case-insensitively, without a trailing dot; a pattern that names a "
      "port covers only a host given with that port.";
  qo::py::MakeEnumClass(m, "SecurityMode",
                                          {{"PERMISSIVE", "permissive"}, {"STRICT", "strict"}, {"SANDBOX", "sandbox"}},
                                          qo::py::EnumKind::kStr, "How strictly a host treats plugins.");

  using P = pp::Policy;
  // A new Python object field in Policy must be added to this member list too, or the garbage
  // collector cannot see the reference.
  py::class_<P> policy(m, "PermissionPolicy",
                       "The engine's permission policy for plugins; built from keywords (unknown ones ignored), "
                       "every field has a default. Empty lists put no limit.",
                       qo::py::GcMembers<P, &P::mode, &P::allow_network, &P::allow_filesystem, &P::allow_subprocess,
                                         &P::allow_inter_plugin, &P::allowed_hosts, &P::allowed_secrets,
                                         &P::allowed_databases, &P::overrides>());
  policy.def(py::init(&pp::MakePolicy));
  // Assignments after construction go straight into the field and skip MakePolicy's validation.
  // The checks read the current values on each call, so a change takes effect at the next check.
  policy.def_readwrite("mode", &P::mode);
  policy.def_readwrite("allow_network", &P::allow_network);
  policy.def_readwrite("allow_filesystem", &P::allow_filesystem);
  policy.def_readwrite("allow_subprocess", &P::allow_subprocess);
  policy.def_readwrite("allow_inter_plugin", &P::allow_inter_plugin);
  policy.def_readwrite("allowed_hosts", &P::allowed_hosts);
  policy.def_readwrite("allowed_secrets", &P::allowed_secrets);
  policy.def_readwrite("allowed_databases", &P::allowed_databases);
  policy.def_readwrite("overrides", &P::overrides);

  qo::py::Record<pp::Decision>(m, "PermissionDecision", "The verdict of an access check.")
      .field("allowed", &pp::Decision::allowed)
      .field("reason", &pp::Decision::reason, py::str(""))
      .field("action", &pp::Decision::action, py::str(""))
      .field("resource", &pp::Decision::resource, py::str(""));

  m.def("check_network_host", &pp::CheckNetworkHost, py::arg("perms"), py::arg("policy"), py::arg("host"),
        "May the plugin that declared `perms` reach `host` under `policy`?");
  m.def("check_secret_access", &pp::CheckSecretAccess, py::arg("perms"), py::arg("policy"), py::arg("secret_name"),
        "May the plugin that declared `perms` use the secret `secret_name` under `policy`?");
  m.def(
      "_match_host",
      [](py::object pattern, py::object host) {
        return qo::plugins::MatchHost(qo::py::CodePoints(pattern, "pattern"), qo::py::CodePoints(host, "host"));
      },
      py::arg("pattern"), py::arg("host"), "Whether one host pattern covers a host.");
  m.def(
      "_fnmatchcase",
      [](py::object text, py::object pattern) {
        // The arguments are swapped on purpose: Python passes the name first, as fnmatchcase does,
        // while GlobMatch takes the pattern first.
        return qo::plugins::GlobMatch(qo::py::CodePoints(pattern, "pattern"), qo::py::CodePoints(text, "name"));
      },
      py::arg("name"), py::arg("pattern"), "The wildcard matcher of host patterns (fnmatch.fnmatchcase's rules).");

  using S = pp::Secrets;
  py::class_<S> store(m, "SecretStore",
                      "Named secret values for plugins, in memory, in order of first storing. It applies no access "
                      "rule: ask check_secret_access.",
                      qo::py::GcMembers<S, &S::secrets>());
  store.def(py::init([] { return S{py::dict()}; }));
  store.def(
      "set",
      [](S& s, py::object name, py::object value) {
        (void)qo::py::Utf8(name, "name");
        (void)qo::py::Utf8(value, "value");
        // Reached only when both values converted as text; the objects themselves are stored, not
        // the converted copies. Replacing keeps the first position: setting a, b and then a again
        // lists a, b.
        s.secrets[name] = value;
      },
      py::arg("name"), py::arg("value"), "Stores `value` under `name`, replacing an earlier value.");
  store.def(
      "get",
      [](S& s, py::object name) -> py::object {
        if (!s.secrets.contains(name)) return py::none();
        return s.secrets[name];
      },
      py::arg("name"), "The value stored under `name`, or None.");
  store.def("list_names", [](S& s) { return py::list(s.secrets.attr("keys")()); },
            "A new list of the stored names, in order.");
  store.def(
      "delete",
      [](S& s, py::object name) {
        if (!s.secrets.contains(name)) return false;
        PyDict_DelItem(s.secrets.ptr(), name.ptr());
        return true;
      },
      py::arg("name"), "Removes `name`; True when it was stored.");
  store.def(
      "load_from_env",
      [](S& s, py::object prefix) {
        std::string p = qo::py::Utf8(prefix, "prefix");
        if (p.empty()) {
          qo::py::RaiseBuiltin(PyExc_ValueError,
                               "load_from_env needs a non-empty prefix (for example 'MYPLUGIN_'): copying the whole "
                               "environment would store every credential of the process");
        }
        py::handle environ = qo::py::Imported(qo::py::ImportName::kOsEnviron);
        // Walks a copy of the keys, so a change to the environment during the loop cannot disturb
        // the iteration.
        for (py::handle key : qo::py::ItemsCopy(environ.attr("keys")())) {
          std::string k = py::cast<std::string>(key);
          // A case-sensitive prefix test: "MYPLUGIN_" takes MYPLUGIN_TOKEN and skips MY_TOKEN. A
          // key shorter than the prefix compares unequal. A match overwrites a secret already
          // stored under that name.
          if (k.compare(0, p.size(), p) != 0) continue;
          s.secrets[key] = environ[key];
        }
      },
      py::arg("prefix") = "",
      "Copies the environment variables whose names begin with `prefix`, under their full names; an empty prefix "
      "is refused with ValueError, since it would copy every credential of the process.");
  // Hands out the store's own dict, not a copy, so edits made through it change the store.
  store.def_property_readonly("_secrets", [](S& s) { return s.secrets; });
  qo::py::SetExports(m, {"SecurityMode", "PermissionPolicy", "PermissionDecision", "check_network_host",
                         "check_secret_access", "SecretStore"});
}

}  // namespace qo::modules
