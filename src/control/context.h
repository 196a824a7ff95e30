#pragma once
// The program's state: the records of every subsystem, owned by the entry
// point and handed to plain functions.

#include <cstdint>
#include <string>

#include "control/statistics.h"
#include "diskette/geometry.h"
#include "options/settings.h"
#include "platform/machine.h"
#include "store/track_store.h"

namespace mirrox {

using ReadKeyHook = platform::KeyWord (*)(platform::Machine& pc);

struct Context {
  explicit Context(platform::Machine& machine) : pc(machine) {}

  platform::Machine& pc;
  CopySettings settings;
  DiskGeometry geometry;
  DisketteState diskette;
  TrackStore store;
  TransferStatistics statistics;
  TrackBuffer trackBuffer{};
  TrackBuffer compareBuffer{};
  bool formatTarget = false;
  std::string sourceLabel;
  uint16_t copiesMade = 0;
  uint32_t heapMark = 0;
  std::string commandLine;
  std::string commandTail;
  platform::Runtime::ExitProc previousExitProc;
  ReadKeyHook readKeyHook = nullptr;
};

}  // namespace mirrox
