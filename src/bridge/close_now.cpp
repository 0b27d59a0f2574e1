#include "bridge/close_now.hpp"

namespace qo::py {

void CloseAsyncIteratorNow(py::handle iterator) noexcept {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyObject* aclose = PyObject_GetAttrString(iterator.ptr(), "aclose");
  if (aclose == nullptr) {
    PyErr_Clear();
  } else {
    PyObject* step = PyObject_CallNoArgs(aclose);
    Py_DECREF(aclose);
    if (step == nullptr) {
      PyErr_Clear();
    } else {
      PyObject* yielded = nullptr;
      PySendResult r = PyIter_Send(step, Py_None, &yielded);
      if (r == PYGEN_NEXT) {
        // The cleanup awaits: cut it short rather than leave a half-run step behind.
        PyObject* closed = PyObject_CallMethod(step, "close", nullptr);
        Py_XDECREF(closed);
      }
      Py_XDECREF(yielded);
      PyErr_Clear();
      Py_DECREF(step);
    }
  }
  PyErr_Restore(type, value, tb);
}

}  // namespace qo::py
