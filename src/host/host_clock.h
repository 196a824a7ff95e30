#pragma once
// The host's time of day.

#include "platform/clock.h"

namespace mirrox::host {

class HostClock : public platform::Clock {
 public:
  platform::TimeOfDay Now() override;
};

}  // namespace mirrox::host
