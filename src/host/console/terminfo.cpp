#include "host/console/terminfo.h"

// term.h defines a macro for every capability name; it stays in this file.
#include <term.h>

namespace mirrox::host {

namespace {
bool SetUp(int fd) {
  int status = 0;
  return ::setupterm(nullptr, fd, &status) == 0 && status == 1;  // OK, found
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
  const char* value = ::tigetstr(name);
  return Present(value) ? value : "";
}

std::string Terminfo::WithParameter(const char* name, int value) const {
  const char* format = ::tigetstr(name);
  if (!Present(format)) return "";
  const char* applied = ::tiparm(format, value);
  return applied ? applied : "";
}

int Terminfo::Number(const char* name) const {
  const int value = ::tigetnum(name);
  return value >= 0 ? value : -1;
}

}  // namespace mirrox::host
