#pragma once
// Every service call of the program passes the gate before the service
// begins. The host may end the program there (a signal arrived, standard
// output broke), so a track side is never left half done.

#include <functional>

namespace mirrox::platform {

class ServiceGate {
 public:
  // Set by the host; it may end the program (Runtime::Halt).
  std::function<void()> check;
  void Pass() const {
    if (check) check();
  }
};

}  // namespace mirrox::platform
