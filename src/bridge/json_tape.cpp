// The fast branch of the JSON reader: Python values built from lib/json's tape without the
// library's tree, iteratively, a piece of the text at a time (so a large text is read in slices of
// the event loop), member names taken from a small cache of names seen before. A value left half
// built (the read cancelled, or a fault found late in the text) is dropped a slice at a time too.
//
// Concurrency: event loop thread, GIL held (ReadJsonFast: any thread holding the GIL).
#include "bridge/json_tape.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "bridge/gc_pause.hpp"
#include "bridge/names.hpp"
#include "bridge/sliced_drop.hpp"
#include "lib/base/small_table.hpp"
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

// The length in bytes of the UTF-8 sequence that begins with `lead`.
int SequenceBytes(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// A text that holds lone surrogates, in their three-byte form among well-formed UTF-8 (as the tape
// leaves it), made here: the decoder's "surrogatepass" handler runs once for every surrogate, most
// of a microsecond each, and a line of such texts would hold the loop's unit several times over.
// A surrogate needs two bytes a character at least; a character past the BMP, four.
PyObject* NewSurrogateText(std::string_view bytes) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = begin + bytes.size();
  Py_ssize_t length = 0;
  bool astral = false;
  for (const unsigned char* p = begin; p < end; ++length) {
    const int n = SequenceBytes(*p);
    astral |= n == 4;
    p += n;
  }
  PyObject* s = PyUnicode_New(length, astral ? 0x10FFFF : 0xFFFF);
  if (s == nullptr) return nullptr;
  const int kind = PyUnicode_KIND(s);
  void* data = PyUnicode_DATA(s);
  Py_ssize_t i = 0;
  for (const unsigned char* p = begin; p < end; ++i) {
    Py_UCS4 c = *p;
    switch (SequenceBytes(*p)) {
      case 1: p += 1; break;
      case 2: c = (c & 0x1F) << 6 | (p[1] & 0x3F); p += 2; break;
      case 3: c = (c & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F); p += 3; break;
      default: c = (c & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F); p += 4; break;
    }
    PyUnicode_WRITE(kind, data, i, c);
  }
  return s;
}

PyObject* NewText(const TapeItem& item, std::string_view bytes) {
  if (item.ascii) return NewAsciiText(bytes);
  // A lone surrogate's escape stands in its three-byte form; the text's own bytes never hold one
  // (the tape refuses them), so the rest is well-formed.
  if (item.surrogates) return NewSurrogateText(bytes);
  return PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
}

PyObject* Name(const TapeItem& item, std::string_view bytes) {
  if (!item.ascii || bytes.size() > kMaxNameBytes) return NewText(item, bytes);
  if (g_names == nullptr) g_names = new std::array<PyObject*, kNameSlots>{};
  PyObject*& slot = (*g_names)[HashText(bytes) % kNameSlots];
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

// The references a builder holds for the containers still open: one stack for all of them, in
// blocks, so that a container of millions of items grows without its items being copied again and
// again (as a list that is appended to is), and is copied once, into its own container, when it
// closes. Blocks once made are kept for the rest of the read.
class ValueStack {
 public:
  static constexpr std::size_t kBlock = 16 * 1024;

  // The first block of the thread's last stack, kept for the next: most texts are short, and are
  // read one after another.
  ValueStack() : blocks_(std::move(Spare())) {}
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;
  ~ValueStack() {
    for (std::size_t i = 0; i < size_; ++i) Py_XDECREF(*At(i));
    if (blocks_.empty()) return;
    blocks_.resize(1);
    Spare() = std::move(blocks_);
  }

  std::size_t size() const { return size_; }

  // Takes `value` (a new reference).
  [[gnu::always_inline]] void Push(PyObject* value) {
    if (top_ == end_) NextBlock();
    *top_++ = value;
    ++size_;
  }

  // REQUIRES: i < size().
  PyObject** At(std::size_t i) { return blocks_[i / kBlock].data() + i % kBlock; }

  // Whether the entries [from, from + n) lie in one block (At(from) then reaches all of them).
  static bool Contiguous(std::size_t from, std::size_t n) { return n == 0 || from / kBlock == (from + n - 1) / kBlock; }

  // Copies the references [from, from + n) to `out` (the caller takes them over from the stack).
  void CopyOut(std::size_t from, std::size_t n, PyObject** out) {
    while (n > 0) {
      const std::size_t k = std::min(n, kBlock - from % kBlock);
      std::memcpy(out, At(from), k * sizeof(PyObject*));
      out += k;
      from += k;
      n -= k;
    }
  }

  // Forgets the entries from `to` on, whose references the caller took over.
  void Truncate(std::size_t to) {
    size_ = to;
    const std::size_t block = to / kBlock;
    if (block < blocks_.size() && to % kBlock < blocks_[block].size()) {
      top_ = blocks_[block].data() + to % kBlock;
      end_ = blocks_[block].data() + blocks_[block].size();
    } else {
      top_ = end_ = nullptr;  // the next push finds its room
    }
  }

  // Every reference held, in its blocks (the entries past the stack's top, which hold none, left
  // out); the stack is left empty.
  DropBlocks Release() {
    blocks_.resize((size_ + kBlock - 1) / kBlock);
    if (size_ % kBlock != 0) blocks_.back().resize(size_ % kBlock);
    size_ = 0;
    top_ = end_ = nullptr;
    return std::exchange(blocks_, DropBlocks());
  }

 private:
  // Room for the next push: the first block grows from a few entries (most texts hold few values),
  // every later one is made whole.
  void NextBlock() {
    const std::size_t block = size_ / kBlock, at = size_ % kBlock;
    if (block == blocks_.size()) blocks_.emplace_back(block == 0 ? kFirstBlock : kBlock);
    std::vector<PyObject*>& b = blocks_[block];
    if (at == b.size()) b.resize(std::min(2 * b.size(), kBlock));
    top_ = b.data() + at;
    end_ = b.data() + b.size();
  }

  static constexpr std::size_t kFirstBlock = 64;

  static DropBlocks& Spare() {
    thread_local DropBlocks spare;
    return spare;
  }

  DropBlocks blocks_;
  std::size_t size_ = 0;
  PyObject** top_ = nullptr;
  PyObject** end_ = nullptr;
};

// Builds the value of a text from its tape, one piece of items after another. The values of the
// containers still open wait on one stack (an object's as name, value, name, value...): a container
// is made when it closes, at its final size, and takes its values from the stack. A large one is
// filled a unit at a time, the build going on once it is whole, so that a sliced read gives the
// loop its pass while a list of millions of items fills. Nothing here recurses, so no nesting the
// tape takes meets the interpreter's recursion limit.
class TapeBuilder {
 public:
  enum class Outcome {
    kPieceDone,  // every item of the reader's last call is built
    kMore,       // a unit of work is done: call Build again (after a pass of the loop)
    kFailed,     // a value could not be made (an integer past the digit limit, memory): a Python error is set
  };

  TapeBuilder() = default;
  TapeBuilder(const TapeBuilder&) = delete;
  TapeBuilder& operator=(const TapeBuilder&) = delete;
  ~TapeBuilder() {
    if (stack_.size() == 0 && filling_.container == nullptr && root_ == nullptr) return;  // all taken
    // What a read left unfinished (cancelled, or a fault found late in the text): millions of values
    // at most, which dropped at once would hold the loop for tens of milliseconds.
    if (filling_.container != nullptr) {
      // The references the container took over are its own now.
      for (std::size_t i = 0; i < filling_.done; ++i) *stack_.At(filling_.first + i) = nullptr;
    }
    DropBlocks rest = stack_.Release();
    rest.emplace_back();
    rest.back().push_back(filling_.container);
    rest.back().push_back(root_);
    if (built_ >= kDropAtOnceItems) {
      DropSliced(std::move(rest));
    } else {
      for (std::vector<PyObject*>& block : rest) {
        for (PyObject* o : block) Py_XDECREF(o);
      }
    }
  }

  // Takes the items of the reader's last call. REQUIRES: the piece before is built (Build said
  // kPieceDone).
  void Begin(const TapeReader& reader) {
    reader_ = &reader;
    next_ = 0;
    built_ += reader.items().size();
  }

  // Builds on, about `budget` items' worth of work at most (SIZE_MAX: all of the piece).
  Outcome Build(std::size_t budget = SIZE_MAX) {
    GcPause pause;  // the values are fresh containers of fresh values: no cycle to find among them
    if (filling_.container != nullptr) {
      const Outcome filled = Fill(budget);
      if (filled != Outcome::kPieceDone) return filled;
      // The unit went to the filling; the piece goes on in the next one.
      if (next_ < reader_->items().size()) return Outcome::kMore;
    }
    const std::span<const TapeItem> items = reader_->items();
    // Items built and values taken into containers: the piece's items are few, but many containers
    // closing one after another ("]]]]") may take many values each.
    std::size_t work = 0;
    while (next_ < items.size()) {
      if (work >= budget) return Outcome::kMore;
      const TapeItem& item = items[next_++];
      ++work;
      PyObject* value = nullptr;
      switch (item.kind) {
        case TapeItem::Kind::kArray:
        case TapeItem::Kind::kObject:
          frames_.push_back(Frame{stack_.size(), item.kind == TapeItem::Kind::kObject});
          continue;
        case TapeItem::Kind::kEnd: {
          const std::size_t values = stack_.size() - frames_.back().first;
          const Outcome closed = Close(budget > work ? budget - work : 1);
          if (closed != Outcome::kPieceDone) return closed;
          work += values;
          continue;
        }
        case TapeItem::Kind::kString:
          // In an object, every other string is a member's name.
          if (!frames_.empty() && frames_.back().is_object && ((stack_.size() - frames_.back().first) & 1) == 0) {
            value = Name(item, reader_->Bytes(item));
          } else {
            value = NewText(item, reader_->Bytes(item));
          }
          break;
        case TapeItem::Kind::kNull: value = Py_NewRef(Py_None); break;
        case TapeItem::Kind::kFalse: value = Py_NewRef(Py_False); break;
        case TapeItem::Kind::kTrue: value = Py_NewRef(Py_True); break;
        case TapeItem::Kind::kInteger: value = PyLong_FromLongLong(item.integer); break;
        case TapeItem::Kind::kBigInteger: value = NewBigInteger(reader_->Bytes(item), scratch_); break;
        case TapeItem::Kind::kFloat: value = PyFloat_FromDouble(item.number); break;
        case TapeItem::Kind::kConstant: value = NewConstant(item.number); break;
      }
      if (value == nullptr) return Outcome::kFailed;
      Place(value);
    }
    return Outcome::kPieceDone;
  }

  // The value built (a new reference). REQUIRES: the reader said kDone and every piece was built.
  py::object Take() { return py::reinterpret_steal<py::object>(std::exchange(root_, nullptr)); }

 private:
  // A container of more values than this is filled a unit at a time.
  static constexpr std::size_t kFillAtOnce = 4096;
  // Members a new dict holds without growing.
  static constexpr std::size_t kSmallObject = 5;

  struct Frame {
    std::size_t first;  // where its values begin on the stack (an object's: name, value, name...)
    bool is_object;
  };

  // The container being filled: its values are the stack's [first + done, first + size).
  struct Filling {
    PyObject* container = nullptr;  // owned
    bool is_object = false;
    std::size_t first = 0, size = 0, done = 0;
  };

  // Takes `value` (a new reference) as the next value of the innermost open container, or as the root.
  [[gnu::always_inline]] void Place(PyObject* value) {
    if (frames_.empty()) {
      root_ = value;
    } else {
      stack_.Push(value);
    }
  }

  // Makes the innermost open container from its values; a large one is begun here and filled by Fill.
  Outcome Close(std::size_t budget) {
    const Frame frame = frames_.back();
    frames_.pop_back();
    const std::size_t n = stack_.size() - frame.first;
    if (n <= kFillAtOnce && ValueStack::Contiguous(frame.first, n)) {
      // An empty container takes nothing from the stack, which may have no block yet.
      PyObject** values = n == 0 ? nullptr : stack_.At(frame.first);
      PyObject* made = frame.is_object ? MakeObject(values, n) : MakeList(values, n);
      stack_.Truncate(frame.first);  // taken over, or dropped when made failed
      if (made == nullptr) return Outcome::kFailed;
      Place(made);
      return Outcome::kPieceDone;
    }
    PyObject* container = frame.is_object ? _PyDict_NewPresized(static_cast<Py_ssize_t>(n / 2)) : PyList_New(0);
    if (container == nullptr) return Outcome::kFailed;
    filling_ = Filling{container, frame.is_object, frame.first, n, 0};
    if (!frame.is_object) {
      // Room for every item at once; the list's length follows what is filled in.
      auto* list = reinterpret_cast<PyListObject*>(container);
      list->ob_item = static_cast<PyObject**>(PyMem_Malloc(n * sizeof(PyObject*)));
      if (list->ob_item == nullptr) {
        PyErr_NoMemory();
        return Outcome::kFailed;
      }
      list->allocated = static_cast<Py_ssize_t>(n);
    }
    return Fill(n <= kFillAtOnce ? SIZE_MAX : budget);
  }

  // A list of the `n` values at `values` (taken over; dropped when it cannot be made).
  static PyObject* MakeList(PyObject** values, std::size_t n) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
    if (list == nullptr) {
      for (std::size_t i = 0; i < n; ++i) Py_DECREF(values[i]);
      return nullptr;
    }
    if (n > 0) std::memcpy(reinterpret_cast<PyListObject*>(list)->ob_item, values, n * sizeof(PyObject*));
    return list;
  }

  // A dict of the `n` / 2 name and value pairs at `values`, in order (a later name's value replaces
  // an earlier one's, as json.loads does); the references are taken over.
  static PyObject* MakeObject(PyObject** values, std::size_t n) {
    PyObject* dict = n <= 2 * kSmallObject ? PyDict_New() : _PyDict_NewPresized(static_cast<Py_ssize_t>(n / 2));
    std::size_t i = 0;
    if (dict != nullptr) {
      for (; i < n; i += 2) {
        if (PyDict_SetItem(dict, values[i], values[i + 1]) < 0) break;
        Py_DECREF(values[i]);
        Py_DECREF(values[i + 1]);
      }
    }
    if (i == n) return dict;
    for (; i < n; ++i) Py_DECREF(values[i]);
    Py_XDECREF(dict);
    return nullptr;
  }

  // Fills the container Close began, about `budget` items at most; once it is whole it takes its
  // place in its parent.
  Outcome Fill(std::size_t budget) {
    Filling& f = filling_;
    if (f.is_object) {
      for (; f.done < f.size && budget >= 2; f.done += 2, budget -= 2) {
        PyObject** pair = stack_.At(f.first + f.done);
        PyObject** value = stack_.At(f.first + f.done + 1);
        if (PyDict_SetItem(f.container, *pair, *value) < 0) return Outcome::kFailed;
        Py_DECREF(std::exchange(*pair, nullptr));
        Py_DECREF(std::exchange(*value, nullptr));
      }
    } else {
      // Moving a reference is a small part of making one: a unit moves many.
      const std::size_t k = std::min(f.size - f.done, budget > SIZE_MAX / 8 ? SIZE_MAX : budget * 8);
      auto* list = reinterpret_cast<PyListObject*>(f.container);
      stack_.CopyOut(f.first + f.done, k, list->ob_item + f.done);
      f.done += k;
      Py_SET_SIZE(list, static_cast<Py_ssize_t>(f.done));
    }
    if (f.done < f.size) return Outcome::kMore;
    stack_.Truncate(f.first);
    f.done = 0;
    Place(std::exchange(f.container, nullptr));
    return Outcome::kPieceDone;
  }

  const TapeReader* reader_ = nullptr;
  std::size_t next_ = 0;  // the next item of the reader's last call to build
  ValueStack stack_;
  std::vector<Frame> frames_;
  Filling filling_;
  PyObject* root_ = nullptr;
  std::size_t built_ = 0;  // items taken from the tape so far
  std::string scratch_;
};

// Items and bytes of text read and built per piece of a sliced read (well under a millisecond of
// work whatever the text holds: long strings and long integers end a piece early).
constexpr std::size_t kSliceItems = 1024;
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
    builder.Begin(reader);
    for (;;) {
      const TapeBuilder::Outcome built = builder.Build(kSliceItems);
      if (built == TapeBuilder::Outcome::kFailed && !LeaveOrRaise(options)) co_return std::nullopt;
      if (built != TapeBuilder::Outcome::kMore) break;
      co_await slicer.Pass();
    }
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
  builder.Begin(reader);
  if (builder.Build() == TapeBuilder::Outcome::kFailed && !LeaveOrRaise(options)) return std::nullopt;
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
