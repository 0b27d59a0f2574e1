#include "bridge/error.hpp"

#include "bridge/imports.hpp"
#include "bridge/names.hpp"
#include "bridge/refs.hpp"
#include "lib/base/error.hpp"

namespace qo::py {

py::object FetchException() {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  if (value == nullptr) {
    return Steal(PyObject_CallOneArg(PyExc_SystemError, py::str("error return without exception set").ptr()));
  }
  return py::reinterpret_steal<py::object>(value);
}

void RestoreException(py::handle exc) {
  PyObject* tb = PyException_GetTraceback(exc.ptr());  // new reference or null
  PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr()))), Py_NewRef(exc.ptr()), tb);
}

void SetPythonError(std::exception_ptr ep) noexcept {
  if (!ep) {
    PyErr_SetString(PyExc_SystemError, "quarlo: unknown C++ exception");
    return;
  }
  try {
    std::rethrow_exception(ep);
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (py::builtin_exception& e) {
    e.set_error();
  } catch (...) {
    try {
      if (py::detail::apply_exception_translators(
              py::detail::get_local_internals().registered_exception_translators))
        return;
      if (py::detail::apply_exception_translators(
              py::detail::get_internals().registered_exception_translators))
        return;
    } catch (...) {
    }
    PyErr_SetString(PyExc_SystemError, "quarlo: unknown C++ exception");
  }
}

py::object ExceptionObject(std::exception_ptr ep) {
  SetPythonError(ep);
  return FetchException();
}

void ThrowException(py::handle exc) {
  RestoreException(exc);
  throw py::error_already_set();
}

py::str MessageText(std::string_view message) {
  return Steal<py::str>(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
}

void SetErrorMessage(PyObject* type, std::string_view message) noexcept {
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text == nullptr) return;  // the decoder's own failure (MemoryError) is pending
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

void RaiseBuiltin(PyObject* type, const std::string& message) {
  SetErrorMessage(type, message);
  throw py::error_already_set();
}

bool IsOrdinary(const py::error_already_set& e) { return e.matches(PyExc_Exception); }

bool IsOrdinary(py::handle error) { return PyObject_IsInstance(error.ptr(), PyExc_Exception) == 1; }

void RethrowUnlessOrdinary() {
  StopIfThreadEnded();
  try {
    throw;
  } catch (py::error_already_set& e) {
    if (!IsOrdinary(e)) throw;
  } catch (...) {
  }
}

// Copies and pickles of an exception class made here rebuild it without its __init__, whose
// parameters may differ from the args it keeps (BaseException's own reduction calls the class with
// its args, which such an __init__ refuses): a new instance of its class over its args, then its
// attributes as they were. A class whose bases already give a reduction of their own keeps it.
void DefExceptionCopies(py::handle cls) {
  py::str name("__reduce__");
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  if (_PyType_Lookup(type, name.ptr()) != _PyType_Lookup(reinterpret_cast<PyTypeObject*>(PyExc_BaseException), name.ptr())) {
    return;
  }
  DefMethod(cls, "__reduce__", [](py::object self) {
    py::tuple args = self.attr("args");
    py::list call_args;
    call_args.append(py::type::handle_of(self));
    for (py::handle arg : args) call_args.append(arg);  // a tuple: no Python code runs
    return py::make_tuple(Imported(ImportName::kCopyregNewobj), py::tuple(call_args), self.attr("__dict__"));
  });
}

py::object DefineException(py::module_& m, const char* name, py::handle base, const char* doc) {
  std::string qualified = py::cast<std::string>(m.attr("__name__")) + "." + name;
  py::object result = Steal(PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base.ptr(), nullptr));
  DefExceptionCopies(result);
  m.attr(name) = result;
  return result;
}

namespace {

// The Python error of each library error kind. A refused input is ValueError, as pybind11 made of the
// std::invalid_argument and std::domain_error that input errors once were; every other kind is
// RuntimeError, the type a library error has always reached Python as (qo::Error is a
// std::runtime_error). A kind that should read as another built-in error for every caller changes
// here, not in each module.
struct KindRow {
  ErrorKind kind;
  PyObject* const* type;
};
constexpr KindRow kKindRows[] = {
    {ErrorKind::kInvalidArgument, &PyExc_ValueError}, {ErrorKind::kNotFound, &PyExc_RuntimeError},
    {ErrorKind::kCorruption, &PyExc_RuntimeError},      {ErrorKind::kNotSupported, &PyExc_RuntimeError},
    {ErrorKind::kIOError, &PyExc_RuntimeError},
};

PyObject* KindType(ErrorKind kind) {
  for (const KindRow& row : kKindRows) {
    if (row.kind == kind) return *row.type;
  }
  return PyExc_RuntimeError;
}

}  // namespace

void TranslateLibraryErrors() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const qo::Error& e) {
      SetErrorMessage(KindType(e.error_kind()), e.what());
    }
  });
}

}  // namespace qo::py
