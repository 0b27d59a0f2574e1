// The Python boundary for errors: fetching, restoring and raising Python exceptions from C++,
// defining the error classes of the hierarchy, and the rule for "ordinary" errors.
//
// Concurrency: every function here needs the GIL and runs on the thread that holds it.
//
// C++ raises a Python exception by calling Raise(cls, args...), which builds the exception instance
// and throws pybind11::error_already_set carrying it; the bridge restores it at the boundary, so the
// Python caller sees that instance with its type, message and traceback. Code that catches errors to
// turn them into data must let CancelledError, KeyboardInterrupt, SystemExit and GeneratorExit pass:
// catch, then call RethrowUnlessOrdinary() first.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace qo::py {
namespace py = pybind11;

// Takes the pending Python error as a normalised exception instance with its traceback attached.
// REQUIRES: a Python error is set. Clears it.
py::object FetchException();

// In place of ::qo::py::CurrentError() in a catch (...) handler: the exception caught. A thread that
// the finalising interpreter ends (see bridge/gil.hpp) is unwound by a forced unwind, which
// std::current_exception cannot hold and a handler must not swallow (the process aborts): caught
// here, it stops the thread where it stands instead. REQUIRES: inside a catch handler.
std::exception_ptr CurrentError();

// The same stop for a catch (...) handler that neither rethrows nor keeps the exception.
// REQUIRES: inside a catch handler.
void StopIfThreadEnded() noexcept;

// Sets `exc` (an exception instance) as the pending Python error, keeping its traceback.
void RestoreException(py::handle exc);

// Makes `ep` the pending Python error: Python errors are restored as they are, C++ exceptions go
// through pybind11's translators (std::invalid_argument -> ValueError, ...), anything else becomes
// SystemError. Never throws.
void SetPythonError(std::exception_ptr ep) noexcept;

// The exception instance `ep` stands for (see SetPythonError).
py::object ExceptionObject(std::exception_ptr ep);

// Throws `exc`, an exception instance, as the pending Python error.
[[noreturn]] void ThrowException(py::handle exc);

// Calls `cls(*args)` and throws the resulting exception instance.
template <class... Args>
[[noreturn]] void Raise(py::handle cls, Args&&... args) {
  py::object exc = cls(std::forward<Args>(args)...);
  ThrowException(exc);
}

// Raises a built-in exception type with a message (TypeError, ValueError, ...). The message is
// read as UTF-8 with malformed bytes replaced by U+FFFD (see SetErrorMessage).
[[noreturn]] void RaiseBuiltin(PyObject* type, const std::string& message);

// The str of a message made in C++: its UTF-8 with malformed bytes replaced by U+FFFD, NUL kept. A
// message that quotes outside bytes (a peer's reply, a file, a row) is never lost to a
// UnicodeDecodeError in place of the error it reports.
py::str MessageText(std::string_view message);

// Sets `type` (an exception class) as the pending Python error with MessageText(message) as its
// message; on the rare failure to make the text (memory), that failure is left pending instead.
// Never throws.
void SetErrorMessage(PyObject* type, std::string_view message) noexcept;

namespace internal {
template <class E>
inline PyObject* g_translated_type = nullptr;  // borrowed from a class kept for the process
}  // namespace internal

// Makes a C++ exception of type E (or derived from it) that leaves a bound function raise `type`
// (an exception class kept for the process) with e.what() as its message. Register once, at import;
// of two registrations whose types are related, register the more general first.
template <class E>
void TranslateError(py::handle type) {
  if (internal::g_translated_type<E> != nullptr) return;
  internal::g_translated_type<E> = type.ptr();
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const E& e) {
      SetErrorMessage(internal::g_translated_type<E>, e.what());
    }
  });
}

// Makes a library error (qo::Error, lib/base/error.hpp) that no module translated itself raise the
// Python error of its kind, from the one table in error.cpp, with e.what() as its message. Called once
// by the extension's entry point; TranslateError registrations, made later, take precedence.
void TranslateLibraryErrors();

// True when `e` is an ordinary error: an instance of Exception. CancelledError, KeyboardInterrupt,
// SystemExit and GeneratorExit are not.
bool IsOrdinary(const py::error_already_set& e);
// The same for an exception object already caught (for example one a task or a stage reported).
bool IsOrdinary(py::handle error);

// Call inside a catch block that is about to swallow or convert an error: rethrows the current
// exception unless it is ordinary. C++ exceptions other than Python errors count as ordinary.
void RethrowUnlessOrdinary();

// Defines an exception class `name` deriving from `base` (a class, or a tuple of classes), in module
// `m` (its __module__ is the module's name), and stores it as m.<name>. Returns the class.
py::object DefineException(py::module_& m, const char* name, py::handle base, const char* doc = nullptr);

// Adds a method to a class that was not made by pybind11 (an exception class, for example).
// pybind11 treats a function named __init__ or __setstate__ as a constructor of its own classes
// and would read instance internals other classes lack; such a method carries the class's name
// instead (its argument errors then read as a call of the class).
template <class F, class... Extra>
void DefMethod(py::handle cls, const char* name, F&& f, const Extra&... extra) {
  std::string fn_name = name;
  if (fn_name == "__init__" || fn_name == "__setstate__") fn_name = py::cast<std::string>(cls.attr("__name__"));
  // An overload chain only with a function the class itself defines (not an inherited slot).
  PyObject* own = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, name);
  py::object sibling = own != nullptr && PyInstanceMethod_Check(own)
                           ? py::reinterpret_borrow<py::object>(PyInstanceMethod_GET_FUNCTION(own))
                           : py::object(py::none());
  py::cpp_function fn(std::forward<F>(f), py::name(fn_name.c_str()), py::is_method(cls), py::sibling(sibling), extra...);
  py::setattr(cls, name, fn);
}

}  // namespace qo::py
