// The fast branch of the JSON reader: Python values built from lib/json's tape without the
// library's tree, iteratively (so a large text can be built in slices), member names taken from a
// small cache of names seen before.
//
// Concurrency: event loop thread, GIL held (ReadJsonFast: any thread holding the GIL); the scan of
// ReadJsonOffLoop runs on a worker thread and touches no Python object.
#include "bridge/json_tape.hpp"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "bridge/gc_pause.hpp"
#include "lib/json/tape.hpp"

namespace qo::py {

namespace {

using qo::json::Tape;
using qo::json::TapeItem;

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
  return PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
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

// Builds the values of a tape, a bounded number of items per step. A container is placed in its
// parent as soon as it is made and filled afterwards; the containers being filled are the frames.
class TapeBuilder {
 public:
  TapeBuilder(const Tape& tape, std::string_view text) : tape_(tape), text_(text) {}
  TapeBuilder(const TapeBuilder&) = delete;
  TapeBuilder& operator=(const TapeBuilder&) = delete;
  ~TapeBuilder() {
    for (Frame& f : frames_) Py_XDECREF(f.name);
    Py_XDECREF(root_);
  }

  // Builds up to `budget` more items; true when the value is complete or the build has failed
  // (failed(): a Python error is set then).
  bool Step(std::size_t budget) {
    if (!Enter()) return Fail();
    GcPause pause;  // the values are fresh containers of fresh values: no cycle to find among them
    const std::vector<TapeItem>& items = tape_.items;
    while (budget-- > 0 && next_ < items.size()) {
      const TapeItem& item = items[next_++];
      if (!frames_.empty() && frames_.back().is_object && frames_.back().name == nullptr) {
        frames_.back().name = Name(item, tape_.Bytes(item, text_));
        if (frames_.back().name == nullptr) return Leave(), Fail();
        continue;
      }
      PyObject* value = nullptr;
      bool container = false;
      switch (item.kind) {
        case TapeItem::Kind::kNull: value = Py_NewRef(Py_None); break;
        case TapeItem::Kind::kFalse: value = Py_NewRef(Py_False); break;
        case TapeItem::Kind::kTrue: value = Py_NewRef(Py_True); break;
        case TapeItem::Kind::kInteger: value = PyLong_FromLongLong(item.integer); break;
        case TapeItem::Kind::kFloat: value = PyFloat_FromDouble(item.number); break;
        case TapeItem::Kind::kString: value = NewText(item, tape_.Bytes(item, text_)); break;
        case TapeItem::Kind::kArray:
          value = PyList_New(static_cast<Py_ssize_t>(item.size));
          container = item.size > 0;
          break;
        case TapeItem::Kind::kObject:
          value = PyDict_New();
          container = item.size > 0;
          break;
      }
      if (value == nullptr || !Place(value)) return Leave(), Fail();
      if (container) frames_.push_back(Frame{value, item.size, 0, item.kind == TapeItem::Kind::kObject, nullptr});
    }
    Leave();
    return next_ == items.size();
  }

  bool failed() const { return failed_; }

  // The value built (a new reference). REQUIRES: Step() returned true and failed() is false.
  py::object Take() { return py::reinterpret_steal<py::object>(std::exchange(root_, nullptr)); }

 private:
  struct Frame {
    PyObject* container;  // borrowed: the parent (or root_) holds it
    std::uint32_t left;   // items still to place
    std::uint32_t index;  // the next list index
    bool is_object;
    PyObject* name;       // an object's member name waiting for its value, owned
  };

  // Takes `value` (a new reference) into the container being filled, or as the root.
  bool Place(PyObject* value) {
    if (frames_.empty()) {
      root_ = value;
      return true;
    }
    Frame& f = frames_.back();
    if (f.is_object) {
      const int rc = PyDict_SetItem(f.container, f.name, value);
      Py_DECREF(value);
      Py_CLEAR(f.name);
      if (rc < 0) return false;
    } else {
      PyList_SET_ITEM(f.container, f.index++, value);
    }
    if (--f.left == 0) {
      frames_.pop_back();
      while (!frames_.empty() && frames_.back().left == 0) frames_.pop_back();
    }
    return true;
  }

  // The interpreter's recursion limit bounds nesting as it does for json.loads, which enters one
  // level for each array and object it reads: the deepest nesting is entered for the step.
  bool Enter() {
    for (std::size_t i = 0; i < tape_.max_depth; ++i) {
      if (Py_EnterRecursiveCall(" while decoding a JSON document") != 0) {
        entered_ = i;
        Leave();
        return false;
      }
    }
    entered_ = tape_.max_depth;
    return true;
  }
  void Leave() {
    for (; entered_ > 0; --entered_) Py_LeaveRecursiveCall();
  }

  bool Fail() {
    failed_ = true;
    return true;
  }

  const Tape& tape_;
  std::string_view text_;
  std::size_t next_ = 0;
  std::size_t entered_ = 0;
  std::vector<Frame> frames_;
  PyObject* root_ = nullptr;
  bool failed_ = false;
};

// Items built per step of a sliced build (well under a millisecond of work).
constexpr std::size_t kSliceItems = 4096;

}  // namespace

std::optional<py::object> ReadJsonFast(std::string_view text) {
  Tape tape;
  if (!qo::json::ScanTape(text, tape)) return std::nullopt;
  TapeBuilder builder(tape, text);
  builder.Step(tape.items.size());
  if (builder.failed()) {
    // A nesting the recursion limit refuses, or memory: the general reader says which, as
    // json.loads does.
    PyErr_Clear();
    return std::nullopt;
  }
  return builder.Take();
}

Task<std::optional<py::object>> ReadJsonOffLoop(std::shared_ptr<const std::string> text) {
  auto tape = std::make_shared<Tape>();
  auto scan = [text, tape] { return qo::json::ScanTape(*text, *tape); };
  const bool taken = co_await ToThreadCancellable(scan);
  if (!taken) co_return std::nullopt;
  TapeBuilder builder(*tape, *text);
  LoopSlicer slicer;
  while (!builder.Step(kSliceItems)) co_await slicer.Pass();
  if (builder.failed()) {
    PyErr_Clear();
    co_return std::nullopt;
  }
  co_return builder.Take();
}

}  // namespace qo::py
