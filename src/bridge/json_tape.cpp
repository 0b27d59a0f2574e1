// The fast branch of the JSON reader: Python values built from lib/json's tape without the
// library's tree, iteratively, a piece of the text at a time (so a large text is read in slices of
// the event loop), member names taken from a small cache of names seen before.
//
// Concurrency: event loop thread, GIL held (ReadJsonFast: any thread holding the GIL).
#include "bridge/json_tape.hpp"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "bridge/gc_pause.hpp"
#include "bridge/names.hpp"
#include "lib/json/tape.hpp"

namespace qo::py {

namespace {

using qo::json::TapeItem;
using qo::json::TapeReader;

// Member names recently built, by a hash of their bytes: ASCII names of up to kMaxNameBytes bytes,
// one per slot, a newer name taking the slot of an older one. json.loads shares the str of a name
// among the objects of one text; this shares it among texts too, so the names of a protocol's
// messages ("jsonrpc", "id", "result", ...) are made once. The names are immutable and held for the
// process.
constexpr std::size_t kNameSlots = 1024;
constexpr std::size_t kMaxNameBytes = 40;
std::array<PyObject*, kNameSlots>* g_names = nullptr;  // leaked; GIL-protected

PyObject* NewAsciiText(std::string_view bytes) {
  PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(bytes.size()), 127);
  if (s == nullptr) return nullptr;
  std::memcpy(PyUnicode_DATA(s), bytes.data(), bytes.size());
  return s;
}

PyObject* NewText(const TapeItem& item, std::string_view bytes) {
  if (item.ascii) return NewAsciiText(bytes);
  // A lone surrogate's escape stands in its three-byte form, which only "surrogatepass" takes; the
  // text's own bytes never hold one (the tape refuses them).
  return PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()),
                              item.surrogates ? "surrogatepass" : "strict");
}

PyObject* Name(const TapeItem& item, std::string_view bytes) {
  if (!item.ascii || bytes.size() > kMaxNameBytes) return NewText(item, bytes);
  if (g_names == nullptr) g_names = new std::array<PyObject*, kNameSlots>{};
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  PyObject*& slot = (*g_names)[hash % kNameSlots];
  if (slot != nullptr && static_cast<std::size_t>(PyUnicode_GET_LENGTH(slot)) == bytes.size() &&
      std::memcmp(PyUnicode_DATA(slot), bytes.data(), bytes.size()) == 0) {
    return Py_NewRef(slot);
  }
  PyObject* name = NewAsciiText(bytes);
  if (name == nullptr) return nullptr;
  Py_XSETREF(slot, Py_NewRef(name));
  return name;
}

// The int of an integer's text (an optional "-" then digits), as int() makes it: past the
// interpreter's limit on digits it converts, the ValueError json.loads raises.
PyObject* NewBigInteger(std::string_view digits, std::string& scratch) {
  scratch.assign(digits);  // PyLong_FromString reads up to a NUL
  return PyLong_FromString(scratch.c_str(), nullptr, 10);
}

// NaN, Infinity and -Infinity as json.loads gives them: the json module's own objects, the same at
// every read (so values holding them compare equal, as json.loads's do).
PyObject* NewConstant(double value) {
  ImportName name = ImportName::kJsonDecoderNaN;
  if (value > 0) name = ImportName::kJsonDecoderPosInf;
  if (value < 0) name = ImportName::kJsonDecoderNegInf;
  return Py_NewRef(Imported(name).ptr());
}

// Builds the value of a text from its tape, one piece of items after another. A container is placed
// in its parent as soon as it is made and filled afterwards; the containers being filled are the
// frames. Nothing here recurses, so no nesting the tape takes meets the interpreter's recursion limit.
class TapeBuilder {
 public:
  TapeBuilder() = default;
  TapeBuilder(const TapeBuilder&) = delete;
  TapeBuilder& operator=(const TapeBuilder&) = delete;
  ~TapeBuilder() {
    for (Frame& f : frames_) Py_XDECREF(f.name);
    Py_XDECREF(root_);
  }

  // Builds the items of the reader's last call; false, with a Python error set, when a value cannot
  // be made (an integer past the digit limit, memory).
  bool Add(const TapeReader& reader) {
    GcPause pause;  // the values are fresh containers of fresh values: no cycle to find among them
    for (const TapeItem& item : reader.items()) {
      Frame* top = frames_.empty() ? nullptr : &frames_.back();
      if (item.kind == TapeItem::Kind::kEnd) {
        frames_.pop_back();
        continue;
      }
      if (top != nullptr && top->is_object && top->name == nullptr) {
        top->name = Name(item, reader.Bytes(item));
        if (top->name == nullptr) return false;
        continue;
      }
      PyObject* value = nullptr;
      switch (item.kind) {
        case TapeItem::Kind::kNull: value = Py_NewRef(Py_None); break;
        case TapeItem::Kind::kFalse: value = Py_NewRef(Py_False); break;
        case TapeItem::Kind::kTrue: value = Py_NewRef(Py_True); break;
        case TapeItem::Kind::kInteger: value = PyLong_FromLongLong(item.integer); break;
        case TapeItem::Kind::kBigInteger: value = NewBigInteger(reader.Bytes(item), scratch_); break;
        case TapeItem::Kind::kFloat: value = PyFloat_FromDouble(item.number); break;
        case TapeItem::Kind::kConstant: value = NewConstant(item.number); break;
        case TapeItem::Kind::kString: value = NewText(item, reader.Bytes(item)); break;
        case TapeItem::Kind::kArray: value = PyList_New(0); break;
        case TapeItem::Kind::kObject: value = PyDict_New(); break;
        case TapeItem::Kind::kEnd: break;
      }
      if (value == nullptr || !Place(top, value)) return false;
      if (item.kind == TapeItem::Kind::kArray || item.kind == TapeItem::Kind::kObject) {
        frames_.push_back(Frame{value, item.kind == TapeItem::Kind::kObject, nullptr});
      }
    }
    return true;
  }

  // The value built (a new reference). REQUIRES: the reader said kDone and every Add succeeded.
  py::object Take() { return py::reinterpret_steal<py::object>(std::exchange(root_, nullptr)); }

 private:
  struct Frame {
    PyObject* container;  // borrowed: the parent (or root_) holds it
    bool is_object;
    PyObject* name;       // an object's member name waiting for its value, owned
  };

  // Takes `value` (a new reference) into the container being filled, or as the root.
  bool Place(Frame* top, PyObject* value) {
    if (top == nullptr) {
      root_ = value;
      return true;
    }
    const int rc = top->is_object ? PyDict_SetItem(top->container, top->name, value)
                                  : PyList_Append(top->container, value);
    Py_DECREF(value);
    if (top->is_object) Py_CLEAR(top->name);
    return rc == 0;
  }

  std::vector<Frame> frames_;
  PyObject* root_ = nullptr;
  std::string scratch_;
};

// Items and bytes of text read and built per piece of a sliced read (well under a millisecond of
// work whatever the text holds: long strings and long integers end a piece early).
constexpr std::size_t kSliceItems = 2048;
constexpr std::size_t kSliceBytes = 64 * 1024;

TapeReader::Options TapeOptions(const JsonReadOptions& options) {
  TapeReader::Options out;
  out.skip_byte_order_mark = options.skip_byte_order_mark;
  return out;
}

// After a value Python refused to make (an integer past the digit limit, or memory): the error
// raised when the caller asked for it, else cleared for the general reader, which raises it again.
bool LeaveOrRaise(const JsonReadOptions& options) {
  if (options.raise_value_errors) throw py::error_already_set();
  PyErr_Clear();
  return false;
}

// The sliced read of `text`, which the caller's frame keeps alive.
Task<std::optional<py::object>> ReadSliced(std::string_view text, JsonReadOptions options) {
  TapeReader reader(text, TapeOptions(options));
  TapeBuilder builder;
  LoopSlicer slicer;
  for (;;) {
    const TapeReader::Status status = reader.Next(kSliceItems, kSliceBytes);
    if (status == TapeReader::Status::kRefused) co_return std::nullopt;
    if (!builder.Add(reader) && !LeaveOrRaise(options)) co_return std::nullopt;
    if (status == TapeReader::Status::kDone) break;
    co_await slicer.Pass();
  }
  co_return builder.Take();
}

}  // namespace

std::optional<py::object> ReadJsonFast(std::string_view text, JsonReadOptions options) {
  TapeReader reader(text, TapeOptions(options));
  if (reader.Next(SIZE_MAX) != TapeReader::Status::kDone) return std::nullopt;
  TapeBuilder builder;
  if (!builder.Add(reader) && !LeaveOrRaise(options)) return std::nullopt;
  return builder.Take();
}

Task<std::optional<py::object>> ReadJsonSliced(py::bytes text, JsonReadOptions options) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(text.ptr(), &data, &size) < 0) throw py::error_already_set();
  co_return co_await ReadSliced(std::string_view(data, static_cast<std::size_t>(size)), options);  // `text` is held by the frame
}

Task<std::optional<py::object>> ReadJsonSliced(std::shared_ptr<const std::string> text, JsonReadOptions options) {
  co_return co_await ReadSliced(*text, options);  // `text` is held by the frame
}

}  // namespace qo::py
