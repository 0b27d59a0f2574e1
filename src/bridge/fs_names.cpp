/*
 * Turns a path or raw name bytes into either displayable text or the exact bytes to open. The
 * display helpers meet in FsName, whose "replace" decoding loses information, so their result
 * can't be turned back into the name. FsBytes stays apart from that step and loses nothing.
 */
#include "bridge/fs_names.hpp"

#include "bridge/imports.hpp"
#include "bridge/refs.hpp"

namespace qo::py {
namespace {

// sys.getfilesystemencoding(): fixed once the interpreter has started.
const std::string& FsEncoding() {
  return *Once([] {
    py::object name = ImportAttr("sys", "getfilesystemencoding")();
    return std::make_unique<const std::string>(name.cast<std::string>());
  });
}

// Takes the length from the object, so embedded NULs survive; the macros check no type, so the
// argument must be a bytes object.
std::string BytesOf(const py::object& bytes) {
  return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

}  // namespace

py::str FsName(std::string_view fs_bytes) {
  return Steal<py::str>(PyUnicode_Decode(fs_bytes.data(), static_cast<Py_ssize_t>(fs_bytes.size()), FsEncoding().c_str(),
                                    "replace"));
}

std::string FsNameUtf8(std::string_view fs_bytes) {
  py::str text = FsName(fs_bytes);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data == nullptr) throw py::error_already_set();  // U+FFFD replaced every byte that could not be text
  // Copied out because the buffer belongs to `text` and dies with it.
  return std::string(data, static_cast<std::size_t>(size));
}

py::str FsNameOf(py::handle path) {
  py::object spelt = Steal(PyOS_FSPath(path.ptr()));
  if (PyBytes_Check(spelt.ptr())) return FsName(BytesOf(spelt));
  // A null is an expected outcome here, kept so that the error can be examined below.
  py::object encoded = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(spelt.ptr()));
  if (encoded) return FsName(BytesOf(encoded));
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
  PyErr_Clear();
  // A surrogate that no byte escapes ('\ud800'): its UTF-8 form is no text, so it shows as U+FFFD.
  encoded = Steal(PyUnicode_AsEncodedString(spelt.ptr(), "utf-8", "surrogatepass"));
  if (!encoded) throw py::error_already_set();
  return Steal<py::str>(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(encoded.ptr()), PyBytes_GET_SIZE(encoded.ptr()), "replace"));
}

std::string FsBytes(py::handle path) {
  py::object spelt = Steal(PyOS_FSPath(path.ptr()));
  if (!spelt) throw py::error_already_set();
  if (PyBytes_Check(spelt.ptr())) return BytesOf(spelt);
  py::object encoded = Steal(PyUnicode_EncodeFSDefault(spelt.ptr()));
  if (!encoded) throw py::error_already_set();
  return BytesOf(encoded);
}

std::string FsNameOfUtf8(py::handle path) {
  py::str text = FsNameOf(path);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data == nullptr) throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace qo::py
