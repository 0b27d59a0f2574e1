// Fast positional-only functions: a C++ callable exposed as a METH_FASTCALL builtin that converts
// its arguments with pybind11's casters. It skips pybind11's general dispatcher (overloads, keyword
// matching, argument tuples), which matters on hot paths such as the implementation behind an
// `async def` shim (see DefAsync), where every argument arrives by position.
//
//   qo::py::DefFast(m, "ping", &Ping, "Returns a coroutine that finishes at once.");
//   qo::py::DefAsync(cls, "run", &Runtime::Run, "self, request, *, timeout: float | None = None");
//
// Concurrency: needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bridge/error.hpp"

namespace qo::py {
namespace py = pybind11;

namespace internal {

struct FastFunctionBase {
  virtual ~FastFunctionBase() = default;
  // A new reference, or null with a Python error set.
  virtual PyObject* Call(PyObject* const* args, Py_ssize_t nargs) = 0;
  std::string name;
};

// The builtin function object calling `fn` (which it owns for the process).
py::object MakeFastFunction(std::unique_ptr<FastFunctionBase> fn, const char* doc);

void SetArgumentCountError(const std::string& name, std::size_t expected, Py_ssize_t given);
void SetArgumentTypeError(const std::string& name, std::size_t index, const char* expected, PyObject* given);

template <class Sig>
struct Signature;
template <class R, class... A>
struct Signature<R(A...)> {
  using Return = R;
  using Args = std::tuple<A...>;
  using Fn = std::function<R(A...)>;
};
template <class R, class... A>
struct Signature<R (*)(A...)> : Signature<R(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R(C&, A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R(const C&, A...)> {};

template <class F, class = void>
struct CallableSignature : Signature<std::decay_t<F>> {};
// A lambda or functor: its call operator, without the object.
template <class F>
struct CallableSignature<F, std::void_t<decltype(&std::decay_t<F>::operator())>> {
  template <class M>
  struct Strip;
  template <class C, class R, class... A>
  struct Strip<R (C::*)(A...) const> : Signature<R(A...)> {};
  template <class C, class R, class... A>
  struct Strip<R (C::*)(A...)> : Signature<R(A...)> {};
  using S = Strip<decltype(&std::decay_t<F>::operator())>;
  using Return = typename S::Return;
  using Args = typename S::Args;
  using Fn = typename S::Fn;
};

template <class R, class ArgsTuple>
struct FastFunction;

template <class R, class... A>
struct FastFunction<R, std::tuple<A...>> final : FastFunctionBase {
  std::function<R(A...)> fn;

  PyObject* Call(PyObject* const* args, Py_ssize_t nargs) override {
    if (nargs != static_cast<Py_ssize_t>(sizeof...(A))) {
      SetArgumentCountError(name, sizeof...(A), nargs);
      return nullptr;
    }
    try {
      return Invoke(args, std::index_sequence_for<A...>{});
    } catch (...) {
      SetPythonError(::qo::py::CurrentError());
      return nullptr;
    }
  }

  template <std::size_t... I>
  PyObject* Invoke(PyObject* const* args, std::index_sequence<I...>) {
    std::tuple<py::detail::make_caster<A>...> casters;
    bool ok = true;
    std::size_t bad = 0;
    ((ok = ok && (std::get<I>(casters).load(args[I], true) || ((bad = I), false))), ...);
    if (!ok) {
      const char* expected[] = {py::detail::make_caster<A>::name.text..., ""};
      SetArgumentTypeError(name, bad, expected[bad], args[bad]);
      return nullptr;
    }
    if constexpr (std::is_void_v<R>) {
      fn(py::detail::cast_op<A>(std::move(std::get<I>(casters)))...);
      return Py_NewRef(Py_None);
    } else {
      R result = fn(py::detail::cast_op<A>(std::move(std::get<I>(casters)))...);
      return py::detail::make_caster<R>::cast(std::move(result), py::return_value_policy::move, py::handle())
          .ptr();
    }
  }
};

}  // namespace internal

// A fast positional-only builtin calling `f`, not stored anywhere.
template <class F>
py::object MakeFast(const char* name, F&& f, const char* doc = nullptr) {
  using S = internal::CallableSignature<F>;
  auto fn = std::make_unique<internal::FastFunction<typename S::Return, typename S::Args>>();
  fn->fn = std::forward<F>(f);
  fn->name = name;
  return internal::MakeFastFunction(std::move(fn), doc);
}

// Stores MakeFast(name, f, doc) as scope.<name>.
template <class F>
void DefFast(py::handle scope, const char* name, F&& f, const char* doc = nullptr) {
  py::setattr(scope, name, MakeFast(name, std::forward<F>(f), doc));
}

}  // namespace qo::py
