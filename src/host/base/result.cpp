#include "host/base/result.h"

#include <cstring>

namespace mirrox::host {

Failure FailureOfErrno(int error) {
  return {std::strerror(error), error};
}

}  // namespace mirrox::host
