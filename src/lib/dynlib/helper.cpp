#include "lib/dynlib/helper.hpp"

#include <dlfcn.h>

namespace qo::dynlib {

namespace {

std::string Reinstall(const std::string& what) {
  return what + "; the quarlo installation is incomplete or mixed with another build: reinstall quarlo";
}

}  // namespace

std::string HelperDirectory() {
  Dl_info info{};
  // Any function of this library: it is linked into the extension, so its object is the extension.
  if (dladdr(reinterpret_cast<void*>(&HelperDirectory), &info) == 0 || info.dli_fname == nullptr) {
    throw LoadError("quarlo cannot tell where its extension module is loaded from");
  }
  std::string path = info.dli_fname;
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  return dir + "/quarlo.libs";
}

const void* OpenHelper(const char* file, const char* entry, std::uint32_t abi, std::uint32_t size,
                       const char* purpose) {
  std::string path = HelperDirectory() + "/" + file;
  // Local binding: the helper's own dependencies stay out of the process's global symbol scope.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw LoadError(Reinstall("quarlo cannot load " + std::string(purpose) + " (" + path +
                              "): " + (why != nullptr ? why : "unknown error")));
  }
  // Never closed (see the header); a handle of a refused helper is kept too, which costs nothing.
  void* symbol = dlsym(handle, entry);
  if (symbol == nullptr) {
    throw LoadError(Reinstall("quarlo cannot load " + std::string(purpose) + ": " + path + " has no entry " + entry));
  }
  using EntryFn = const TableHeader* (*)();
  const TableHeader* table = reinterpret_cast<EntryFn>(symbol)();
  if (table == nullptr || table->abi != abi || table->size != size) {
    throw LoadError(Reinstall("quarlo cannot load " + std::string(purpose) + ": " + path +
                              " was built for another version of the extension"));
  }
  return table;
}

}  // namespace qo::dynlib
