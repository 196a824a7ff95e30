#pragma once
// The program's state: the records of every subsystem, owned by the entry
// point and handed to plain functions.

#include <cstdint>
#include <string>

#include "control/program.h"
#include "control/statistics.h"
#include "diskette/diskette.h"
#include "passes/passes.h"
#include "platform/machine.h"
#include "shared/records.h"
#include "store/track_store.h"

namespace mirrox {

using ReadKeyHook = platform::KeyWord (*)(platform::Machine& pc);

struct Context {
  explicit Context(platform::Machine& machine) : pc(machine) {}

  platform::Machine& pc;
  CopySettings settings;
  Diskette diskette;
  TrackStore store;
  TransferStatistics statistics;
  TrackBuffer compareBuffer{};
  DamageRecord damage;
  uint16_t copiesMade = 0;
  // A compare of this run found differences: the run does not end with success.
  bool differencesFound = false;
  // A copy of this run was made with sectors that no reading recovered.
  bool sectorsLeftLost = false;
  uint32_t heapMark = 0;
  std::string commandLine;
  std::string commandTail;
  platform::Runtime::ExitProc previousExitProc;
  ReadKeyHook readKeyHook = nullptr;
  journal::Sink journal;
};

// The records a pass works on, with the Escape check between track sides.
Pass PassOf(Context& ctx);

}  // namespace mirrox
