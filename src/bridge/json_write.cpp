// The JSON writer of values.hpp (WriteJson, DumpJson, DumpJsonStr, WriteJsonString, ToJson): a
// Python value's text as json.dumps writes it.
//
// Concurrency: GIL held (let go between members and items for JsonOptions::lets_threads_in).
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "bridge/convert.hpp"
#include "bridge/error.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/moment_read.hpp"
#include "bridge/values.hpp"
#include "lib/json/json.hpp"

namespace qo::py {
namespace {

std::string Utf8Of(PyObject* s) { return Utf8(py::handle(s)); }

// int's own decimal text (int.__repr__, as json.dumps writes an int or int subclass), however large.
void AppendIntText(std::string& out, PyObject* o) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (overflow == 0) {
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    out += std::to_string(v);
    return;
  }
  PyObject* text = PyLong_Type.tp_repr(o);
  if (text == nullptr) throw py::error_already_set();
  out += Utf8Of(text);
  Py_DECREF(text);
}

// o.__class__.__name__, which json.JSONEncoder.default and the indenting encoder name in their errors.
std::string ClassName(py::handle obj) { return py::cast<std::string>(py::str(obj.attr("__class__").attr("__name__"))); }

std::string KeyText(py::handle key, bool indented = false) {
  PyObject* k = key.ptr();
  if (PyUnicode_Check(k)) return Utf8Of(k);
  if (k == Py_True) return "true";
  if (k == Py_False) return "false";
  if (k == Py_None) return "null";
  if (PyFloat_Check(k)) {
    std::string s;
    qo::json::AppendPythonFloat(s, PyFloat_AsDouble(k));
    return s;
  }
  if (PyLong_Check(k)) {
    std::string s;
    AppendIntText(s, k);
    return s;
  }
  // json.dumps's C encoder names the key's type by its tp_name, the indenting (Python) one by its
  // class's __name__.
  RaiseBuiltin(PyExc_TypeError,
               "keys must be str, int, float, bool or None, not " + (indented ? ClassName(key) : TypeName(key)));
}

// One container being written: refuses a container that holds itself, as json.dumps does, and counts
// against the interpreter's recursion limit, so a deeply nested value raises RecursionError instead
// of running the C++ stack out.
struct StackGuard {
  std::vector<PyObject*>& stack;
  StackGuard(std::vector<PyObject*>& s, PyObject* o) : stack(s) {
    for (PyObject* p : stack) {
      if (p == o) RaiseBuiltin(PyExc_ValueError, "Circular reference detected");
    }
    if (Py_EnterRecursiveCall(" while encoding a JSON object") != 0) throw py::error_already_set();
    stack.push_back(o);
  }
  ~StackGuard() {
    stack.pop_back();
    Py_LeaveRecursiveCall();
  }
  StackGuard(const StackGuard&) = delete;
  StackGuard& operator=(const StackGuard&) = delete;
};

[[noreturn]] void NotSerializable(py::handle obj) {
  RaiseBuiltin(PyExc_TypeError, "Object of type " + ClassName(obj) + " is not JSON serializable");
}

// What a dict subclass's items() gives, as json.dumps reads a subclass: the pairs it lists, sorted
// as json.dumps sorts them (the pairs compared). ValueError "items must return 2-tuples" for a
// listing of anything else, as json.dumps says it.
std::vector<std::pair<py::object, py::object>> ListedItems(PyObject* dict, bool sort_keys) {
  py::object listed = Steal(PyMapping_Items(dict));  // a list; a subclass's own, it may be
  if (sort_keys) {
    listed = Steal(PySequence_List(listed.ptr()));
    if (PyList_Sort(listed.ptr()) < 0) throw py::error_already_set();
  }
  std::vector<std::pair<py::object, py::object>> items;
  items.reserve(static_cast<std::size_t>(PyList_GET_SIZE(listed.ptr())));
  // No Python code runs inside this loop: each pair is owned before anything is called.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(listed.ptr()); ++i) {
    PyObject* pair = PyList_GET_ITEM(listed.ptr(), i);
    if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
      RaiseBuiltin(PyExc_ValueError, "items must return 2-tuples");
    }
    items.emplace_back(Borrow(PyTuple_GET_ITEM(pair, 0)), Borrow(PyTuple_GET_ITEM(pair, 1)));
  }
  return items;
}

// The (key, value) pairs of a dict, in insertion order or sorted by key as json.dumps sorts them;
// a subclass's as its items() lists them, as json.dumps reads it (a key it leaves out is not
// written). Each pair holds its own references: writing a value runs its __str__ or the default,
// which may empty the dict, and a pair of borrowed pointers would then name freed objects.
std::vector<std::pair<py::object, py::object>> Items(PyObject* dict, bool sort_keys) {
  if (!PyDict_CheckExact(dict)) return ListedItems(dict, sort_keys);
  std::vector<std::pair<py::object, py::object>> items;
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  if (!sort_keys) {
    items.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
    // No Python code runs inside this loop: each pair is owned before anything is called.
    while (PyDict_Next(dict, &pos, &key, &value)) items.emplace_back(Borrow(key), Borrow(value));
    return items;
  }
  py::list keys = Steal<py::list>(PyDict_Keys(dict));
  if (PyList_Sort(keys.ptr()) < 0) throw py::error_already_set();
  for (py::handle k : keys) {  // this function's own list, which no user code can reach
    // The look-up hashes and compares the key, which may change the dict: the value is owned at once.
    PyObject* v = PyDict_GetItemWithError(dict, k.ptr());
    if (v == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      continue;
    }
    items.emplace_back(Borrow(k.ptr()), Borrow(v));
  }
  return items;
}

// json.dumps's default(obj), for a value JSON cannot represent.
py::object CallFallback(const JsonOptions& options, py::handle obj) {
  return Steal(PyObject_CallOneArg(options.fallback.ptr(), obj.ptr()));
}

void ToJsonInto(qo::Json& out, py::handle obj, const JsonOptions& options, std::vector<PyObject*>& stack) {
  PyObject* o = obj.ptr();
  if (o == Py_None) {
    out = nullptr;
  } else if (o == Py_True || o == Py_False) {
    out = (o == Py_True);
  } else if (PyUnicode_Check(o)) {
    out = Utf8Of(o);
  } else if (PyLong_Check(o)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow == 0) {
      out = static_cast<int64_t>(v);
    } else {
      unsigned long long u = PyLong_AsUnsignedLongLong(o);
      if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        out = PyLong_AsDouble(o);
        if (PyErr_Occurred()) throw py::error_already_set();
      } else {
        out = static_cast<uint64_t>(u);
      }
    }
  } else if (PyFloat_Check(o)) {
    out = PyFloat_AS_DOUBLE(o);
  } else if (PyDict_Check(o)) {
    StackGuard guard(stack, o);
    out = qo::Json::object();
    for (const auto& [key, value] : Items(o, options.sort_keys)) {
      qo::Json& slot = out[KeyText(key.ptr())];
      ToJsonInto(slot, value, options, stack);
    }
  } else if (PyList_Check(o) || PyTuple_Check(o)) {
    StackGuard guard(stack, o);
    out = qo::Json::array();
    auto& arr = out.get_ref<qo::Json::array_t&>();
    // An item's __str__ or the default may shrink or empty a list: the size is read again after
    // each item, and the item is held while it is converted.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(o); ++i) {
      py::object item = Borrow(PySequence_Fast_GET_ITEM(o, i));
      ToJsonInto(arr.emplace_back(), item, options, stack);
    }
  } else if (options.fallback) {
    StackGuard guard(stack, o);
    ToJsonInto(out, CallFallback(options, obj), options, stack);
  } else if (options.unrepresentable == Unrepresentable::kUseStr) {
    out = Utf8Of(py::str(obj).ptr());
  } else {
    NotSerializable(obj);
  }
}

// A float a request body cannot hold, on its way out of the writer: `places` gathers where it sits,
// innermost first, as the writer unwinds.
struct NonFinite {
  py::object value;
  struct Place {
    py::object key;  // a dict's key, or null for a list's item
    Py_ssize_t index = 0;
  };
  std::vector<Place> places;
};

// "stop[0]", "tools[0]['parameters']": the place of a refused float under the body part `root`;
// a whole body ("") is named by its member.
std::string PlaceText(const char* root, const NonFinite& refused) {
  std::string out = root;
  for (auto it = refused.places.rbegin(); it != refused.places.rend(); ++it) {
    if (!it->key) {
      out += "[" + std::to_string(it->index) + "]";
    } else if (out.empty() && PyUnicode_Check(it->key.ptr())) {
      out += Utf8Of(it->key.ptr());
    } else {
      out += "[" + ShownRepr(it->key) + "]";
    }
  }
  return out.empty() ? "request body" : out;
}

// A line break and the indentation of `depth` when the options ask for indented output.
void NewLine(std::string& out, const JsonOptions& options, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(options.indent) * static_cast<std::size_t>(depth), ' ');
}

void WriteInto(std::string& out, py::handle obj, const JsonOptions& options, std::vector<PyObject*>& stack,
               int depth, GilTurns* turns);

// Item `index` of a list, its place noted when a float in it is refused.
void WriteItem(std::string& out, py::handle item, Py_ssize_t index, const JsonOptions& options,
               std::vector<PyObject*>& stack, int depth, GilTurns* turns) {
  if (options.request_body == nullptr) return WriteInto(out, item, options, stack, depth, turns);
  try {
    WriteInto(out, item, options, stack, depth, turns);
  } catch (NonFinite& refused) {
    refused.places.push_back({py::object(), index});
    throw;
  }
}

void WriteInto(std::string& out, py::handle obj, const JsonOptions& options, std::vector<PyObject*>& stack,
               int depth, GilTurns* turns) {
  const bool indented = options.indent >= 0;
  const char* separator = indented ? "," : ", ";
  PyObject* o = obj.ptr();
  if (o == Py_None) {
    out += "null";
  } else if (o == Py_True) {
    out += "true";
  } else if (o == Py_False) {
    out += "false";
  } else if (PyUnicode_Check(o)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(o, &size);
    if (data != nullptr) {
      qo::json::AppendQuoted(out, std::string_view(data, static_cast<size_t>(size)), options.ensure_ascii);
    } else {
      PyErr_Clear();
      qo::json::AppendQuoted(out, Utf8Of(o), options.ensure_ascii);
    }
  } else if (PyLong_Check(o)) {
    AppendIntText(out, o);
  } else if (PyFloat_Check(o)) {
    const double value = PyFloat_AS_DOUBLE(o);
    if (options.request_body != nullptr && !std::isfinite(value)) throw NonFinite{Borrow(o), {}};
    qo::json::AppendPythonFloat(out, value);
  } else if (PyDict_Check(o)) {
    StackGuard guard(stack, o);
    out.push_back('{');
    bool first = true;
    auto write_pair = [&](PyObject* key, py::handle value) {
      if (!first) out += separator;
      first = false;
      if (indented) NewLine(out, options, depth + 1);
      if (options.str_keys_only && !PyUnicode_Check(key)) {
        RaiseBuiltin(PyExc_TypeError, "keys must be str, not " + TypeName(key));
      }
      Py_ssize_t key_size = 0;
      const char* key_utf8 = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &key_size) : nullptr;
      if (key_utf8 != nullptr) {
        qo::json::AppendQuoted(out, std::string_view(key_utf8, static_cast<size_t>(key_size)), options.ensure_ascii);
      } else {
        if (PyErr_Occurred()) PyErr_Clear();  // a lone surrogate: KeyText gives its three-byte form
        qo::json::AppendQuoted(out, KeyText(key, indented), options.ensure_ascii);
      }
      out += ": ";
      if (options.request_body == nullptr) return WriteInto(out, value, options, stack, depth + 1, turns);
      try {
        WriteInto(out, value, options, stack, depth + 1, turns);
      } catch (NonFinite& refused) {
        refused.places.push_back({Borrow(key), 0});
        throw;
      }
    };
    if (turns != nullptr && !options.sort_keys && PyDict_CheckExact(o) && PyDict_GET_SIZE(o) >= kReadInSteps) {
      // Other threads run between the pairs: the dict is written as it was at one moment
      // (moment_read.hpp), what was written of it dropped when it is read again.
      const std::size_t start = out.size();
      VisitEntriesAtOneMoment(
          o, *turns,
          [&](PyObject* k, PyObject* v) {
            const py::object key = Borrow(k), value = Borrow(v);  // held while the value is written
            write_pair(key.ptr(), value);
          },
          [&] {
            out.resize(start);
            first = true;
          });
    } else {
      for (const auto& [key, value] : Items(o, options.sort_keys)) {
        if (turns != nullptr) turns->Step();
        write_pair(key.ptr(), value);
      }
    }
    if (indented && !first) NewLine(out, options, depth);
    out.push_back('}');
  } else if (PyList_Check(o) || PyTuple_Check(o)) {
    StackGuard guard(stack, o);
    out.push_back('[');
    Py_ssize_t i = 0;
    if (turns != nullptr) {
      // Other threads run between the items: the list is written as it was at one moment
      // (moment_read.hpp), its items held.
      HeldRefs items;
      ItemsAtOneMoment(o, items.refs, *turns);
      for (; static_cast<std::size_t>(i) < items.refs.size(); ++i) {
        if (i > 0) out += separator;
        if (indented) NewLine(out, options, depth + 1);
        WriteItem(out, items.refs[static_cast<std::size_t>(i)], i, options, stack, depth + 1, turns);
        turns->Step();
      }
      items.LetGo(*turns);
    } else {
      // An item's __str__ or the default may shrink or empty a list: the size is read again after
      // each item, and the item is held while it is written, as json.dumps reads a list.
      for (; i < PySequence_Fast_GET_SIZE(o); ++i) {
        py::object item = Borrow(PySequence_Fast_GET_ITEM(o, i));
        if (i > 0) out += separator;
        if (indented) NewLine(out, options, depth + 1);
        WriteItem(out, item, i, options, stack, depth + 1, turns);
      }
    }
    if (indented && i > 0) NewLine(out, options, depth);
    out.push_back(']');
  } else if (options.fallback) {
    StackGuard guard(stack, o);  // a default that gives back its own argument is a cycle, as in json.dumps
    WriteInto(out, CallFallback(options, obj), options, stack, depth, turns);
  } else if (options.unrepresentable == Unrepresentable::kUseStr) {
    qo::json::AppendQuoted(out, Utf8Of(py::str(obj).ptr()), options.ensure_ascii);
  } else {
    NotSerializable(obj);
  }
}

}  // namespace

void WriteJson(std::string& out, py::handle obj, JsonOptions options) {
  std::vector<PyObject*> stack;
  GilTurns turns;
  if (options.request_body == nullptr) return WriteInto(out, obj, options, stack, 0, options.lets_threads_in ? &turns : nullptr);
  try {
    WriteInto(out, obj, options, stack, 0, options.lets_threads_in ? &turns : nullptr);
  } catch (NonFinite& refused) {
    RaiseBuiltin(PyExc_ValueError, PlaceText(options.request_body, refused) +
                                       " must be finite (a request body holds no NaN or infinity), not " +
                                       ShownRepr(refused.value));
  }
}

std::string DumpJson(py::handle obj, JsonOptions options) {
  std::string out;
  out.reserve(256);
  WriteJson(out, obj, options);
  return out;
}

py::str DumpJsonStr(py::handle obj, JsonOptions options) {
  std::string out;
  WriteJson(out, obj, options);
  if (options.ensure_ascii) {
    return Steal<py::str>(PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size())));
  }
  return FromUtf8(out);
}

void WriteJsonString(std::string& out, py::handle str) { qo::json::AppendQuoted(out, Utf8Of(str.ptr())); }

qo::Json ToJson(py::handle obj, JsonOptions options) {
  qo::Json out;
  std::vector<PyObject*> stack;
  ToJsonInto(out, obj, options, stack);
  return out;
}

}  // namespace qo::py
