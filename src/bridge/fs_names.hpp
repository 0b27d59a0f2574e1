// File names for messages. A name as the file system holds it is bytes; Python gives a name whose
// bytes are not text in the file system encoding as a str with lone surrogates ('n\udcff.csv' from
// os.listdir), which no C++ string, log file or peer takes. A message names a file through these
// helpers: the name decoded with the file system encoding, each byte that does not decode shown as
// U+FFFD, so the text is valid UTF-8 whatever the name. A file is opened by its real bytes
// (os.fsencode's), never by this text.
//
// Concurrency: needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace qo::py {
namespace py = pybind11;

// The text of `fs_bytes`, a name (or a message holding one) as the file system holds it, decoded
// with the file system encoding, undecodable bytes replaced by U+FFFD.
py::str FsName(std::string_view fs_bytes);

// The same as UTF-8 bytes, for a message built in C++.
std::string FsNameUtf8(std::string_view fs_bytes);

// The text of a path the caller gave (a str, bytes or os.PathLike, read as os.fsencode reads it);
// a str that the file system encoding cannot take shows its lone surrogates as U+FFFD. TypeError
// (Python's) for what is not a path.
py::str FsNameOf(py::handle path);

// The same as UTF-8 bytes.
std::string FsNameOfUtf8(py::handle path);

// os.fsencode(path) as C++ bytes (a str's surrogate escapes back to the bytes they stand for): what
// the file is opened by. TypeError for what is not a path, UnicodeEncodeError (Python's) for a str
// the file system encoding cannot take.
std::string FsBytes(py::handle path);

}  // namespace qo::py
