#pragma once
// The track store: track images appended in order and read back from the
// start, over the heap, expanded memory and the buffer file.

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/formats.h"
#include "platform/machine.h"
#include "shared/records.h"

namespace mirrox {

// The images of the largest diskette of the table, and an end entry that stays empty.
constexpr size_t kStoreSlots = size_t{platform::kMaxTracks} * platform::kMaxHeads + 1;
constexpr uint16_t kMaxImageBytes =
    uint16_t{platform::kMaxSectorsPerTrack} * platform::kSectorBytes;
constexpr uint16_t kEmsPageBytes = 16384;
// Images are packed back to back over the pages, one page to an entry: the
// pages all images of one fill can take, and the end entry.
constexpr size_t kEmsEntries =
    ((kStoreSlots - 1) * kMaxImageBytes + kEmsPageBytes - 1) / kEmsPageBytes + 1;
constexpr uint32_t kMemoryReserveBytes = 15360;

struct TrackStore {
  // MemoryTier
  bool memoryTierActive = false;
  uint16_t memoryIndex = 0;
  std::array<uint8_t*, kStoreSlots> memorySlots{};
  // EmsTier
  bool emsActive = false;
  uint16_t handleIndex = 0;
  std::array<int16_t, kEmsEntries> emsHandles{};
  uint8_t* pageFrame = nullptr;
  uint16_t pageOffset = 0;
  uint16_t tracksInEms = 0;
  uint16_t tracksFetchedFromEms = 0;
  // FileTier
  bool bufferFileCreated = false;
  bool bufferFileOpen = false;
  uint16_t bufferFile = 0;
  // Bounds of one fill: images stored and the size of every image.
  uint16_t imagesStored = 0;
  uint16_t imageBytes = 0;
};

// Images delivered per tier: the tier part of the transfer statistics.
struct TierCounters {
  uint16_t fetchedFromMemory = 0;
  uint16_t fetchedFromEms = 0;
  uint16_t fetchedFromFile = 0;
};

void BeginStore(platform::Machine& pc, TrackStore& store, const CopySettings& settings);
uint16_t StoreTrack(platform::Machine& pc, TrackStore& store, const CopySettings& settings,
                    const uint8_t* image, uint16_t count);
void RewindStore(TrackStore& store);
uint16_t FetchTrack(platform::Machine& pc, TrackStore& store, const CopySettings& settings,
                    TierCounters& counters, uint8_t* buffer, uint16_t count);
void CloseBufferFile(platform::Machine& pc, TrackStore& store);
void ReleaseEms(platform::Machine& pc, TrackStore& store);
void ClearEmsHandles(TrackStore& store);

}  // namespace mirrox
