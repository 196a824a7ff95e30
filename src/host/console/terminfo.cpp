#include "host/console/terminfo.h"

#include <dlfcn.h>

namespace mirrox::host {

namespace {

// ncurses' tinfo, loaded only where a terminal is to be driven: a run to a
// file or a pipe (the batch runs of scripts) needs no terminal database and
// does not take the library's memory. Without the library the terminal has
// no entry, as where the database has none.
struct Tinfo {
  int (*setupterm)(const char* term, int fd, int* status) = nullptr;
  char* (*tigetstr)(const char* name) = nullptr;
  int (*tigetnum)(const char* name) = nullptr;
  char* (*tiparm)(const char* format, ...) = nullptr;

  bool Load() {
    void* library = ::dlopen("libtinfo.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    return Bind(library, "setupterm", setupterm) && Bind(library, "tigetstr", tigetstr) &&
           Bind(library, "tigetnum", tigetnum) && Bind(library, "tiparm", tiparm);
  }

  template <typename Function>
  static bool Bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
  }
};

Tinfo tinfo;

bool SetUp(int fd) {
  constexpr int kFound = 1;
  int status = 0;
  return tinfo.Load() && tinfo.setupterm(nullptr, fd, &status) == 0 && status == kFound;
}

bool Present(const char* value) {
  // terminfo marks a capability that is no string with -1 as a pointer.
  return value != nullptr && value != reinterpret_cast<const char*>(-1);
}
}  // namespace

const Terminfo* Terminfo::Load(int fd) {
  static const bool loaded = SetUp(fd);
  static const Terminfo entry;
  return loaded ? &entry : nullptr;
}

std::string Terminfo::String(const char* name) const {
  const char* value = tinfo.tigetstr(name);
  return Present(value) ? value : "";
}

std::string Terminfo::WithParameter(const char* name, int value) const {
  const char* format = tinfo.tigetstr(name);
  if (!Present(format)) return "";
  const char* applied = tinfo.tiparm(format, value);
  return applied ? applied : "";
}

int Terminfo::Number(const char* name) const {
  const int value = tinfo.tigetnum(name);
  return value >= 0 ? value : -1;
}

}  // namespace mirrox::host
