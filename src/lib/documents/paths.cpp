/*
 * Turns path strings into a normal form by text alone, splits names out of that form, and checks
 * and reads files on disk. The name helpers build on one another: FileName expects a normalised
 * path, Suffix takes a bare name, and Stem is what Suffix leaves. Their results are views into the
 * caller's string, which must outlive them.
 */
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "lib/documents/documents.hpp"

namespace qo::documents {

// Empty and "." parts are dropped but ".." is kept, so "a//./b/../c/" becomes "a/b/../c". Exactly
// two leading slashes stay two; three or more become one.
std::string NormalisePath(std::string_view path) {
  std::string root;
  if (path.starts_with("//") && !path.starts_with("///")) {
    root = "//";
  } else if (path.starts_with("/")) {
    root = "/";
  }
  std::string out = root;
  bool first = true;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") {
      if (!first) out += '/';
      out.append(part);
      first = false;
    }
    i = j + 1;
  }
  if (out.empty()) out = ".";
  return out;
}

std::string_view FileName(std::string_view normal) {
  if (normal == "." || normal.find_first_not_of('/') == std::string_view::npos) return {};
  std::size_t slash = normal.rfind('/');
  return slash == std::string_view::npos ? normal : normal.substr(slash + 1);
}

// The dot is part of the result: "a.tar.gz" gives ".gz", while ".profile" and "name." give
// nothing.
std::string_view Suffix(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= name.size()) return {};
  return name.substr(dot);
}

std::string_view Stem(std::string_view name) { return name.substr(0, name.size() - Suffix(name).size()); }

void RequireRegularFile(const std::string& path, std::string_view not_found_message) {
  struct stat st;
  // An embedded NUL would end the C string early, and stat would then look at a different, shorter
  // path.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw DocumentError(ErrorKind::kNotFound, std::string(not_found_message));
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    throw DocumentError(ErrorKind::kOs, path + ": " + std::strerror(err), err);
  }
  std::string data;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size > 0) {
    data.resize(static_cast<std::size_t>(size));
    in.read(data.data(), size);
    // Fewer bytes may arrive than the size promised, so the zero-filled tail is cut off.
    data.resize(static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) {
    int err = errno;
    throw DocumentError(ErrorKind::kOs, path + ": " + std::strerror(err), err);
  }
  return data;
}

}  // namespace qo::documents
