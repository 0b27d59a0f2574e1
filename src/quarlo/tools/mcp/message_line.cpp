// The outgoing line of both MCP clients' stdio transports (and the HTTP transport's body): a message
// written as DumpJson writes it, a stretch at a time between passes of the loop, a long string quoted
// on a worker thread, and a long line copied into its bytes on a worker.
//
// Concurrency: event-loop thread, GIL held; the workers touch no Python object.
#include <algorithm>
#include <cstring>

#include "bridge/json_tape.hpp"
#include "bridge/owned_ref.hpp"
#include "lib/json/json.hpp"
#include "quarlo/tools/mcp/transport.hpp"

namespace qo::mod::tools::mcp {
namespace py = pybind11;

namespace {

// A string this long (in characters) or longer is quoted on a worker; values written between two
// looks at the loop's slice.
constexpr Py_ssize_t kQuoteOnWorkerChars = 64 * 1024;
constexpr std::size_t kValuesPerLook = 32;

// Whether every key of the exact dict `o` is an exact str whose UTF-8 form can be had (no lone
// surrogate): only such a dict is walked member by member.
bool WalkableKeys(PyObject* o) {
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(o, &pos, &key, &value)) {
    if (!PyUnicode_CheckExact(key)) return false;
    if (PyUnicode_AsUTF8AndSize(key, nullptr) == nullptr) {
      PyErr_Clear();
      return false;
    }
  }
  return true;
}

// A long str being quoted on a worker: the job owns the str (let go with the GIL wherever the job
// ends) and the text it appends to, so a walk cancelled meanwhile leaves it nothing freed.
struct QuoteSource {
  qo::py::OwnedRefNoGil text;
  int kind = 0;
  const void* data = nullptr;  // the str's code points, immutable while it is held
  Py_ssize_t length = 0;
};

// Appends a str's quoted JSON string to `out` as json.dumps writes it with ensure_ascii, on a worker:
// it reads the str's code points and touches no Python object; the walk leaves `out` alone until it
// is done. Printable ASCII but '"' and '\\' as it is, the short escapes, every other code point as
// \u and four lowercase hex digits (one past the basic plane as a surrogate pair; a lone surrogate
// as itself).
struct QuoteOnWorker {
  std::shared_ptr<std::string> out;
  std::shared_ptr<QuoteSource> source;
  bool operator()() const {
    static constexpr char kHex[] = "0123456789abcdef";
    const int kind = source->kind;
    const void* data = source->data;
    const Py_ssize_t length = source->length;
    std::string& o = *out;
    o.reserve(o.size() + static_cast<std::size_t>(length) + 2);
    auto unit = [&o](Py_UCS4 u) {
      const char esc[6] = {'\\', 'u', kHex[(u >> 12) & 15], kHex[(u >> 8) & 15], kHex[(u >> 4) & 15], kHex[u & 15]};
      o.append(esc, 6);
    };
    o.push_back('"');
    for (Py_ssize_t i = 0; i < length; ++i) {
      const Py_UCS4 c = PyUnicode_READ(kind, data, i);
      if (c >= ' ' && c <= '~' && c != '\\' && c != '"') {
        o.push_back(static_cast<char>(c));
        continue;
      }
      switch (c) {
        case '\\': o += "\\\\"; continue;
        case '"': o += "\\\""; continue;
        case '\b': o += "\\b"; continue;
        case '\f': o += "\\f"; continue;
        case '\n': o += "\\n"; continue;
        case '\r': o += "\\r"; continue;
        case '\t': o += "\\t"; continue;
        default: break;
      }
      if (c >= 0x10000) {
        const Py_UCS4 v = c - 0x10000;
        unit(0xd800 | ((v >> 10) & 0x3ff));
        unit(0xdc00 | (v & 0x3ff));
      } else {
        unit(c);
      }
    }
    o.push_back('"');
    return true;
  }
};

struct WalkFrame {
  py::object items;  // a dict's keys (a list), or the list or tuple itself
  py::object dict;   // the dict (null: a list or tuple)
  Py_ssize_t size = 0;  // the dict's size when its walk began
  Py_ssize_t next = 0;
};

}  // namespace

namespace {

// A line being copied into the bytes object made for it, on a worker: nobody else holds the object
// yet, and the job owns both (the object let go with the GIL wherever the job ends).
struct LineCopy {
  qo::py::OwnedRefNoGil bytes;
  std::string line;
};

struct CopyInto {
  std::shared_ptr<LineCopy> copy;
  bool operator()() const {
    std::memcpy(PyBytes_AS_STRING(copy->bytes.get().ptr()), copy->line.data(), copy->line.size());
    return true;
  }
};

}  // namespace

qo::py::Task<py::bytes> LineBytes(std::string line) {
  constexpr std::size_t kCopyOnWorkerBytes = 1 << 20;
  if (line.size() < kCopyOnWorkerBytes) co_return py::bytes(line);
  auto held = std::make_shared<LineCopy>();
  held->bytes = qo::py::Steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(line.size())));
  held->line = std::move(line);
  CopyInto copy{held};
  co_await qo::py::ToThread(copy);
  py::bytes out = py::reinterpret_borrow<py::bytes>(held->bytes.get());
  co_return out;
}

qo::py::Task<std::string> MessageLine(py::object message) {
  // The text is shared with a worker that quotes a long str into it (see QuoteOnWorker).
  auto text = std::make_shared<std::string>();
  std::string& out = *text;
  std::vector<WalkFrame> frames;
  std::vector<PyObject*> open;  // the containers being walked, for one that holds itself
  qo::py::LoopSlicer slicer;
  std::size_t written = 0;
  py::object pending = std::move(message);
  // Each member is owned before any Python code can run, its container's size read at every member.
  for (;;) {
    if (pending) {
      py::object value = std::move(pending);
      pending = py::object();
      PyObject* o = value.ptr();
      const bool walked_before = std::find(open.begin(), open.end(), o) != open.end();
      if (!walked_before && PyDict_CheckExact(o) && WalkableKeys(o)) {
        out.push_back('{');
        frames.push_back(WalkFrame{qo::py::Steal(PyDict_Keys(o)), value, PyDict_GET_SIZE(o), 0});
        open.push_back(o);
      } else if (!walked_before && (PyList_CheckExact(o) || PyTuple_CheckExact(o))) {
        out.push_back('[');
        frames.push_back(WalkFrame{value, py::object(), 0, 0});
        open.push_back(o);
      } else if (PyUnicode_CheckExact(o) && PyUnicode_GET_LENGTH(o) >= kQuoteOnWorkerChars) {
        auto source = std::make_shared<QuoteSource>();
        source->kind = PyUnicode_KIND(o);
        source->data = PyUnicode_DATA(o);
        source->length = PyUnicode_GET_LENGTH(o);
        source->text = value;
        QuoteOnWorker quote{text, source};
        co_await qo::py::ToThread(quote);
      } else {
        qo::py::WriteJson(out, value);  // a scalar, a subclass, a refusal, or a container that holds itself
      }
      if (++written % kValuesPerLook == 0) co_await slicer.Pass();
      continue;
    }
    if (frames.empty()) break;
    WalkFrame& frame = frames.back();
    PyObject* items = frame.items.ptr();
    // A list may shrink while it is walked (another task): its size is read at every member.
    const Py_ssize_t size = frame.dict ? PyList_GET_SIZE(items) : PySequence_Fast_GET_SIZE(items);
    if (frame.dict && PyDict_GET_SIZE(frame.dict.ptr()) != frame.size) {
      qo::py::RaiseBuiltin(PyExc_RuntimeError, "dictionary changed size during iteration");
    }
    if (frame.next >= size) {
      out.push_back(frame.dict ? '}' : ']');
      frames.pop_back();
      open.pop_back();
      continue;
    }
    if (frame.next > 0) out += ", ";
    if (frame.dict) {
      py::object key = qo::py::Borrow(PyList_GET_ITEM(items, frame.next));
      PyObject* found = PyDict_GetItemWithError(frame.dict.ptr(), key.ptr());
      if (found == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        qo::py::RaiseBuiltin(PyExc_RuntimeError, "dictionary changed during iteration");
      }
      pending = qo::py::Borrow(found);
      Py_ssize_t key_size = 0;
      const char* text = PyUnicode_AsUTF8AndSize(key.ptr(), &key_size);
      if (text == nullptr) throw py::error_already_set();
      qo::json::AppendQuoted(out, std::string_view(text, static_cast<std::size_t>(key_size)));
      out += ": ";
    } else {
      pending = qo::py::Borrow(PySequence_Fast_GET_ITEM(items, frame.next));
    }
    ++frame.next;
  }
  out += '\n';
  std::string line = std::move(out);
  co_return line;
}

}  // namespace qo::mod::tools::mcp
