/*
 * Turns Python objects into text, token figures and ordered lists for the prompt modules.
 * TextBuilder gathers pieces as UTF-8 in one buffer through its add methods, and Build decodes the
 * whole at the end. SortByPriority reorders two parallel vectors together, with SmallInt deciding
 * whether the comparison can stay in C++.
 */
#include "quarlo/runtime/prompt/text_forms.hpp"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstring>
#include <numeric>

#include "lib/prompt/text.hpp"

namespace qo::mod::runtime::prompt::text_forms {
namespace {

// False sends the caller to Python's own comparison: bools and int subclasses fail the exact
// check, and values outside 64 bits overflow.
bool SmallInt(py::handle v, int64_t* out) {
  if (!PyLong_CheckExact(v.ptr())) return false;
  int overflow = 0;
  long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);  // own number: an exact int
  if (overflow != 0) return false;
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  *out = n;
  return true;
}

}  // namespace

py::object TextOf(py::handle obj) {
  if (PyUnicode_CheckExact(obj.ptr())) return py::reinterpret_borrow<py::object>(obj);
  return qo::py::Steal(PyObject_Str(obj.ptr()));
}

int64_t EstimateTokens(py::handle text) {
  Py_ssize_t n = PyObject_Length(text.ptr());
  if (n < 0) throw py::error_already_set();
  return qo::prompt::EstimateTokens(n);
}

py::object EstimateRenderedTokens(py::handle self, py::handle context) {
  py::object segment = qo::py::Attr(self, "render")(context);
  // None is tested before content is read, because it has no such attribute.
  if (segment.is_none()) return py::int_(0);
  return py::int_(EstimateTokens(qo::py::Attr(segment, "content")));
}

void SortByPriority(std::vector<py::object>& items, std::vector<py::object>& priorities) {
  const std::size_t n = items.size();
  std::vector<int64_t> ints(n);
  bool all_int = true;
  for (std::size_t i = 0; i < n && all_int; ++i) all_int = SmallInt(priorities[i], &ints[i]);
  // Only indices are sorted, so a comparison that raises leaves both vectors untouched. Priorities
  // 60, 10, 60 give the order 1, 0, 2.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (all_int) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ints[a] < ints[b]; });
  } else {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      int lt = PyObject_RichCompareBool(priorities[a].ptr(), priorities[b].ptr(), Py_LT);
      if (lt < 0) throw py::error_already_set();
      return lt == 1;
    });
  }
  std::vector<py::object> sorted_items(n), sorted_priorities(n);
  for (std::size_t i = 0; i < n; ++i) {
    sorted_items[i] = std::move(items[order[i]]);
    sorted_priorities[i] = std::move(priorities[order[i]]);
  }
  items = std::move(sorted_items);
  priorities = std::move(sorted_priorities);
}

void TextBuilder::Add(py::handle text) {
  std::string spill;
  buf_ += qo::py::Utf8View(text, spill);  // lone surrogates kept in their three-byte form
}

void TextBuilder::AddValue(py::handle value) {
  if (PyUnicode_Check(value.ptr())) {
    Add(value);
    return;
  }
  py::object text = TextOf(value);
  Add(text);
}

void TextBuilder::AddInt(long long n) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion can't run out
  // of room.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  (void)ec;
  buf_.append(digits, end);
}

py::object TextBuilder::Build() const {
  // Has to accept the surrogate bytes Add lets through: ED A0 80 turns back into U+D800 instead of
  // raising.
  return qo::py::Steal(PyUnicode_DecodeUTF8(buf_.data(), static_cast<Py_ssize_t>(buf_.size()), "surrogatepass"));
}

py::list ToList(const std::vector<py::object>& items) {
  py::list out(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The macro steals a reference, so a fresh copy is released into each slot.
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), py::object(items[i]).release().ptr());
  }
  return out;
}

}  // namespace qo::mod::runtime::prompt::text_forms
