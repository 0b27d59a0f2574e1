// The fast branch of the JSON reader: Python values built from lib/json's tape without the
// library's tree, iteratively, a piece of the text at a time (so a large text is read in slices of
// the event loop), member names taken from a small cache of names seen before. A value left half
// built (the read cancelled, or a fault found late in the text) is dropped a slice at a time too.
//
// Concurrency: event loop thread, GIL held (ReadJsonFast: any thread holding the GIL).
#include "bridge/json_tape.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "bridge/gc_pause.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/names.hpp"
#include "bridge/sliced_drop.hpp"
#include "lib/base/small_table.hpp"
#include "lib/json/tape.hpp"
#include "lib/parallel/pool.hpp"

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
[[gnu::noinline]] PyObject* NewSurrogateText(std::string_view bytes) {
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

// Whether the `n` bytes at `a` and at `b` are the same, for n <= 16 (a name's length mostly) in a
// few loads rather than a call: two reads that overlap cover every byte.
bool SameBytes(const char* a, const char* b, std::size_t n) {
  auto load8 = [](const char* p) { std::uint64_t v; std::memcpy(&v, p, 8); return v; };
  auto load4 = [](const char* p) { std::uint32_t v; std::memcpy(&v, p, 4); return v; };
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) return load8(a) == load8(b) && load8(a + n - 8) == load8(b + n - 8);
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

PyObject* Name(const TapeItem& item, std::string_view bytes) {
  if (!item.ascii || bytes.size() > kMaxNameBytes) return NewText(item, bytes);
  if (g_names == nullptr) g_names = new std::array<PyObject*, kNameSlots>{};
  PyObject*& slot = (*g_names)[HashText(bytes) % kNameSlots];
  if (slot != nullptr && static_cast<std::size_t>(PyUnicode_GET_LENGTH(slot)) == bytes.size() &&
      SameBytes(static_cast<const char*>(PyUnicode_DATA(slot)), bytes.data(), bytes.size())) {
    return Py_NewRef(slot);
  }
  PyObject* name = NewAsciiText(bytes);
  if (name == nullptr) return nullptr;
  Py_XSETREF(slot, Py_NewRef(name));
  return name;
}

// The int of an integer's text (an optional "-" then digits), as int() makes it: past the
// interpreter's limit on digits it converts, the ValueError json.loads raises.
[[gnu::noinline]] PyObject* NewBigInteger(std::string_view digits, std::string& scratch) {
  scratch.assign(digits);  // PyLong_FromString reads up to a NUL
  return PyLong_FromString(scratch.c_str(), nullptr, 10);
}

// NaN, Infinity and -Infinity as json.loads gives them: the json module's own objects, the same at
// every read (so values holding them compare equal, as json.loads's do).
[[gnu::noinline]] PyObject* NewConstant(double value) {
  ImportName name = ImportName::kJsonDecoderNaN;
  if (value > 0) name = ImportName::kJsonDecoderPosInf;
  if (value < 0) name = ImportName::kJsonDecoderNegInf;
  return Py_NewRef(Imported(name).ptr());
}

// The values of the large containers still open: one stack for all of them, in blocks, so that a
// container of millions of items grows without its items being copied again and again (as a list
// that is appended to is), and is copied once, into its own container, when it closes. Blocks once
// made are kept for the rest of the read; a read whose containers stay small makes none. Blocks
// that hold no reference any more are given back on a pool thread when there are many of them:
// tens of megabytes freed at once can be the moment the allocator hands them back to the system,
// milliseconds of the step that does it.
class ValueStack {
 public:
  static constexpr std::size_t kBlock = 16 * 1024;

  ValueStack() = default;
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;
  ~ValueStack() {
    for (std::size_t i = 0; i < size_; ++i) Py_XDECREF(*At(i));
    FreeOffLoop(std::move(blocks_));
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
    if (block < blocks_.size()) {
      top_ = blocks_[block].data() + to % kBlock;
      end_ = blocks_[block].data() + kBlock;
    } else {
      top_ = end_ = nullptr;  // the next push makes its block
    }
  }

  // Every reference held, in its blocks (the entries past the stack's top, which hold none, left
  // out); the stack is left empty.
  DropBlocks Release() {
    const std::size_t used = (size_ + kBlock - 1) / kBlock;
    if (used < blocks_.size()) {
      DropBlocks unused(std::make_move_iterator(blocks_.begin() + static_cast<std::ptrdiff_t>(used)),
                        std::make_move_iterator(blocks_.end()));
      blocks_.resize(used);
      FreeOffLoop(std::move(unused));
    }
    if (size_ % kBlock != 0) blocks_.back().resize(size_ % kBlock);
    size_ = 0;
    top_ = end_ = nullptr;
    return std::exchange(blocks_, DropBlocks());
  }

 private:
  // Blocks that hold no reference: freed on a pool thread when there are more than a few.
  static void FreeOffLoop(DropBlocks blocks) noexcept {
    if (blocks.size() >= kFreeOnPoolBlocks) qo::parallel::FreeOnPool(std::move(blocks));
  }
  static constexpr std::size_t kFreeOnPoolBlocks = 4;

  // Room for the next push, at the start of a block.
  void NextBlock() {
    const std::size_t block = size_ / kBlock;
    if (block == blocks_.size()) blocks_.emplace_back(kBlock);
    top_ = blocks_[block].data() + size_ % kBlock;
    end_ = blocks_[block].data() + kBlock;
  }

  DropBlocks blocks_;
  std::size_t size_ = 0;
  PyObject** top_ = nullptr;
  PyObject** end_ = nullptr;
};

// Builds the value of a text from its tape, one piece of items after another. A container is made
// when it opens and takes its values as they come (a list grown in place, a dict a member at a
// time); it takes its place in its parent when it closes. One that grows past kDirectValues moves
// its values to the stack (an object's as name, value, name, value...) and gathers the rest there:
// it is made anew at its final size when it closes and filled a unit at a time, the build going on
// once it is whole, so that no list or dict of millions of values is regrown (and copied) in one
// step, and a sliced read gives the loop its pass while it fills. Nothing here recurses, so no
// nesting the tape takes meets the interpreter's recursion limit.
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
    if (depth_ == 0 && stack_.size() == 0 && filling_.container == nullptr && root_ == nullptr) return;  // all taken
    // What a read left unfinished (cancelled, or a fault found late in the text): millions of values
    // at most, which dropped at once would hold the loop for tens of milliseconds.
    if (filling_.container != nullptr) {
      // The references the container took over are its own now.
      for (std::size_t i = 0; i < filling_.done; ++i) *stack_.At(filling_.first + i) = nullptr;
    }
    DropBlocks rest = stack_.Release();
    rest.emplace_back();
    std::vector<PyObject*>& held = rest.back();
    for (std::size_t i = 0; i < depth_; ++i) {
      held.push_back(frames_[i].container);
      held.push_back(frames_[i].name);
    }
    held.push_back(filling_.container);
    held.push_back(root_);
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
  [[gnu::flatten]] Outcome Build(std::size_t budget = SIZE_MAX) {
    GcPause pause;  // the values are fresh containers of fresh values: no cycle to find among them
    moved_ = 0;
    if (filling_.container != nullptr) {
      const Outcome filled = Fill(budget);
      if (filled != Outcome::kPieceDone) return filled;
      // The unit went to the filling; the piece goes on in the next one.
      if (next_ < reader_->items().size()) return Outcome::kMore;
    }
    const TapeItem* const items = reader_->items().data();
    const std::size_t count = reader_->items().size();
    // Items built, and values moved to the stack or taken from it: the piece's items are few, but
    // many containers closing one after another ("]]]]") may take many values each.
    std::size_t next = next_, work = 0;
    Outcome out = Outcome::kPieceDone;
    while (next < count) {
      if (work + moved_ >= budget) {
        out = Outcome::kMore;
        break;
      }
      ++work;
      out = Step(items[next++], std::max<std::size_t>(1, budget - work - moved_));
      if (out != Outcome::kPieceDone) break;
    }
    next_ = next;
    return out;
  }

  // The value built (a new reference). REQUIRES: the reader said kDone and every piece was built.
  py::object Take() { return py::reinterpret_steal<py::object>(std::exchange(root_, nullptr)); }

 private:
  // Values a container takes directly before it moves to the stack: a few tens of microseconds of
  // copying when it moves, and a list's last growth in place (or a dict's) costs no more than that.
  static constexpr Py_ssize_t kDirectValues = 16 * 1024;
  static constexpr std::size_t kInlineFrames = 32;

  // An open container. Left uninitialised in the builder's own array (most texts nest a few deep).
  struct Frame {
    PyObject* container;  // owned; null once its values moved to the stack
    PyObject* name;       // an object's member name waiting for its value (on the stack: null), owned
    std::size_t first;    // on the stack: where its values begin (an object's: name, value, name...)
    bool is_object;
  };

  // The container being filled from the stack: its values are the stack's [first + done, first + size).
  struct Filling {
    PyObject* container = nullptr;  // owned
    bool is_object = false;
    std::size_t first = 0, size = 0, done = 0;
  };

  // Builds one item; `budget` is what is left of the unit (at least 1).
  [[gnu::always_inline]] Outcome Step(const TapeItem& item, std::size_t budget) {
    PyObject* value = nullptr;
    switch (item.kind) {
      case TapeItem::Kind::kArray:
      case TapeItem::Kind::kObject:
        return Open(item.kind == TapeItem::Kind::kObject) ? Outcome::kPieceDone : Outcome::kFailed;
      case TapeItem::Kind::kEnd:
        return Close(budget);
      case TapeItem::Kind::kString:
        // In an object, every other string is a member's name.
        if (depth_ != 0 && frames_[depth_ - 1].is_object && NameIsNext(frames_[depth_ - 1])) {
          return TakeName(item) ? Outcome::kPieceDone : Outcome::kFailed;
        }
        value = NewText(item, reader_->Bytes(item));
        break;
      case TapeItem::Kind::kNull: value = Py_NewRef(Py_None); break;
      case TapeItem::Kind::kFalse: value = Py_NewRef(Py_False); break;
      case TapeItem::Kind::kTrue: value = Py_NewRef(Py_True); break;
      case TapeItem::Kind::kInteger: value = PyLong_FromLongLong(item.integer); break;
      case TapeItem::Kind::kBigInteger: value = NewBigInteger(reader_->Bytes(item), scratch_); break;
      case TapeItem::Kind::kFloat: value = PyFloat_FromDouble(item.number); break;
      case TapeItem::Kind::kConstant: value = NewConstant(item.number); break;
    }
    return value != nullptr && Place(value) ? Outcome::kPieceDone : Outcome::kFailed;
  }

  bool NameIsNext(const Frame& f) const {
    return f.container != nullptr ? f.name == nullptr : ((stack_.size() - f.first) & 1) == 0;
  }

  bool Open(bool is_object) {
    PyObject* container = is_object ? PyDict_New() : PyList_New(0);
    if (container == nullptr) return false;
    if (depth_ == room_) MoreFrames();
    frames_[depth_++] = Frame{container, nullptr, 0, is_object};
    return true;
  }

  [[gnu::noinline]] void MoreFrames() {
    std::vector<Frame> more(2 * room_);
    std::copy_n(frames_, depth_, more.data());
    more_frames_.swap(more);
    frames_ = more_frames_.data();
    room_ = more_frames_.size();
  }

  // The next member's name of the innermost open container, an object.
  bool TakeName(const TapeItem& item) {
    Frame& f = frames_[depth_ - 1];
    if (f.container != nullptr && PyDict_GET_SIZE(f.container) >= kDirectValues / 2) ObjectToStack(f);
    PyObject* name = Name(item, reader_->Bytes(item));
    if (name == nullptr) return false;
    if (f.container != nullptr) {
      f.name = name;
    } else {
      stack_.Push(name);
    }
    return true;
  }

  // Takes `value` (a new reference, let go when it cannot be placed) as the next value of the
  // innermost open container, or as the root.
  [[gnu::always_inline]] bool Place(PyObject* value) {
    if (depth_ == 0) {
      root_ = value;
      return true;
    }
    Frame& f = frames_[depth_ - 1];
    if (f.container == nullptr) {
      stack_.Push(value);
      return true;
    }
    if (f.is_object) {
      const int rc = PyDict_SetItem(f.container, f.name, value);
      Py_DECREF(value);
      Py_CLEAR(f.name);
      return rc == 0;
    }
    auto* list = reinterpret_cast<PyListObject*>(f.container);
    const Py_ssize_t n = Py_SIZE(list);
    if (n == list->allocated) return GrowAndPlace(f, value);
    list->ob_item[n] = value;
    Py_SET_SIZE(list, n + 1);
    return true;
  }

  // Place's path for a list without room: grown to twice its size, or moved to the stack.
  [[gnu::noinline]] bool GrowAndPlace(Frame& f, PyObject* value) {
    auto* list = reinterpret_cast<PyListObject*>(f.container);
    const Py_ssize_t n = Py_SIZE(list);
    if (n >= kDirectValues) {
      ListToStack(f);
      stack_.Push(value);
      return true;
    }
    const Py_ssize_t room = n < 4 ? 4 : 2 * n;
    auto** items = static_cast<PyObject**>(PyMem_Realloc(list->ob_item, static_cast<std::size_t>(room) * sizeof(PyObject*)));
    if (items == nullptr) {
      Py_DECREF(value);
      PyErr_NoMemory();
      return false;
    }
    list->ob_item = items;
    list->allocated = room;
    items[n] = value;
    Py_SET_SIZE(list, n + 1);
    return true;
  }

  // Moves the values of `f`, a list, to the stack, where the rest of them go.
  [[gnu::noinline]] void ListToStack(Frame& f) {
    auto* list = reinterpret_cast<PyListObject*>(f.container);
    const Py_ssize_t n = Py_SIZE(list);
    f.first = stack_.size();
    for (Py_ssize_t i = 0; i < n; ++i) stack_.Push(list->ob_item[i]);
    Py_SET_SIZE(list, 0);  // its references are the stack's now
    Py_DECREF(std::exchange(f.container, nullptr));
    moved_ += static_cast<std::size_t>(n);
  }

  // The same for an object: its members as name, value, in their order (a later duplicate name
  // then replaces the value and keeps the place, as it would have in the dict).
  [[gnu::noinline]] void ObjectToStack(Frame& f) {
    f.first = stack_.size();
    Py_ssize_t pos = 0;
    PyObject *name = nullptr, *value = nullptr;
    while (PyDict_Next(f.container, &pos, &name, &value)) {
      stack_.Push(Py_NewRef(name));
      stack_.Push(Py_NewRef(value));
    }
    moved_ += 2 * static_cast<std::size_t>(PyDict_GET_SIZE(f.container));
    Py_DECREF(std::exchange(f.container, nullptr));
  }

  // Closes the innermost open container: one made directly takes its place in its parent; one on
  // the stack is made at its final size and filled by Fill.
  Outcome Close(std::size_t budget) {
    PyObject* const made = frames_[--depth_].container;
    if (made != nullptr) return Place(made) ? Outcome::kPieceDone : Outcome::kFailed;
    return CloseFromStack(frames_[depth_], budget);
  }

  [[gnu::noinline]] Outcome CloseFromStack(Frame frame, std::size_t budget) {
    const std::size_t n = stack_.size() - frame.first;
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
    return Fill(budget);
  }

  // Fills the container Close began, about `budget` items at most; once it is whole it takes its
  // place in its parent.
  [[gnu::noinline]] Outcome Fill(std::size_t budget) {
    Filling& f = filling_;
    if (f.is_object) {
      for (; f.done < f.size && budget >= 2; f.done += 2, budget -= 2) {
        PyObject** name = stack_.At(f.first + f.done);
        PyObject** value = stack_.At(f.first + f.done + 1);
        if (PyDict_SetItem(f.container, *name, *value) < 0) return Outcome::kFailed;
        Py_DECREF(std::exchange(*name, nullptr));
        Py_DECREF(std::exchange(*value, nullptr));
        moved_ += 2;
      }
    } else {
      // Moving a reference is a small part of making one: a unit moves many.
      const std::size_t k = std::min(f.size - f.done, budget > SIZE_MAX / 8 ? SIZE_MAX : budget * 8);
      auto* list = reinterpret_cast<PyListObject*>(f.container);
      stack_.CopyOut(f.first + f.done, k, list->ob_item + f.done);
      f.done += k;
      Py_SET_SIZE(list, static_cast<Py_ssize_t>(f.done));
      moved_ += k / 8 + 1;
    }
    if (f.done < f.size) return Outcome::kMore;
    stack_.Truncate(f.first);
    f.done = 0;
    return Place(std::exchange(f.container, nullptr)) ? Outcome::kPieceDone : Outcome::kFailed;
  }

  const TapeReader* reader_ = nullptr;
  std::size_t next_ = 0;  // the next item of the reader's last call to build
  std::size_t moved_ = 0;  // values moved to the stack or taken from it in Build's unit
  ValueStack stack_;
  std::array<Frame, kInlineFrames> inline_frames_;
  std::vector<Frame> more_frames_;  // once the text nests deeper than the builder's own array
  Frame* frames_ = inline_frames_.data();
  std::size_t depth_ = 0;
  std::size_t room_ = kInlineFrames;
  Filling filling_;
  PyObject* root_ = nullptr;
  std::size_t built_ = 0;  // items taken from the tape so far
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

ScannedJson::ScannedJson(std::string text, JsonReadOptions options) : text_(std::move(text)), options_(options) {
  reader_ = std::make_unique<TapeReader>(text_, TapeOptions(options_));
  read_ = reader_->Next(SIZE_MAX) == TapeReader::Status::kDone;
}

ScannedJson::~ScannedJson() = default;

std::optional<py::object> BuildScannedJson(const ScannedJson& scan) {
  if (!scan.read_) return std::nullopt;
  // Items built between two of the turns' steps: some tens of microseconds of work at most, so that
  // an offer (every GilTurns::kEvery steps) comes about every millisecond or sooner.
  constexpr std::size_t kStepItems = 64;
  TapeBuilder builder;
  builder.Begin(*scan.reader_);
  GilTurns turns;
  for (;;) {
    const TapeBuilder::Outcome built = builder.Build(kStepItems);
    if (built == TapeBuilder::Outcome::kFailed && !LeaveOrRaise(scan.options_)) return std::nullopt;
    if (built != TapeBuilder::Outcome::kMore) break;
    turns.Step();
  }
  return builder.Take();
}

}  // namespace qo::py
