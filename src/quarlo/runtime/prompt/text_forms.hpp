// Helpers the prompt modules share: text forms, the token estimate and direct reads
// of a record's C++ fields. Functions, properties, abstract members and constructors are
// the bridge's class kit (bridge/class.hpp).
//
// Concurrency: everything here needs the GIL and runs on the thread that holds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/instance.hpp"
#include "bridge/new_instance.hpp"

namespace qo::mod::runtime::prompt::text_forms {
namespace py = pybind11;

// str(obj): a str is returned itself.
py::object TextOf(py::handle obj);

// estimate_token_count(text): len(text) // 4, never below 1; a value without a length raises TypeError.
int64_t EstimateTokens(py::handle text);

// component.estimate_tokens(context): estimate_token_count of what self.render(context) contributes,
// 0 when it renders nothing.
py::object EstimateRenderedTokens(py::handle self, py::handle context);

// obj.<name>, read straight from the C++ record when obj is exactly a T (a missing attribute
// propagates as AttributeError otherwise).
template <class T>
py::object FieldOf(py::handle obj, py::object T::*member, PyObject* name) {
  if (const T* v = qo::py::AsExactly<T>(obj)) {
    const py::object& f = v->*member;
    return f ? f : py::none();
  }
  return qo::py::Attr(obj, name);
}

// Text assembled from pieces into one new str: the pieces' UTF-8 forms (which CPython keeps with
// each str) are appended to one buffer, decoded once at the end.
class TextBuilder {
 public:
  TextBuilder() { buf_.reserve(4096); }
  void Add(py::handle text);        // a str
  void AddValue(py::handle value);  // str(value)
  void AddInt(long long n);
  bool empty() const { return buf_.empty(); }
  py::object Build() const;

 private:
  std::string buf_;
};

// Sorts `items` in place by `priorities` (parallel), ascending and stable. Integer priorities are
// compared in C++; any other values by Python's `<`, whose errors propagate.
void SortByPriority(std::vector<py::object>& items, std::vector<py::object>& priorities);

// A new list of the given objects.
py::list ToList(const std::vector<py::object>& items);

}  // namespace qo::mod::runtime::prompt::text_forms
