#pragma once
// The track store: track images appended in order and read back from the
// start, over the heap, expanded memory and the buffer file.

#include <array>
#include <cstddef>
#include <cstdint>

namespace mirrox {

struct Context;

constexpr size_t kStoreSlots = 161;  // 160 images and an end entry that stays empty
constexpr uint16_t kEmsPageBytes = 16384;
constexpr uint32_t kMemoryReserveBytes = 15360;

struct TrackStore {
  // MemoryTier
  bool memoryTierActive = false;
  uint16_t memoryIndex = 0;
  std::array<uint8_t*, kStoreSlots> memorySlots{};
  // EmsTier
  bool emsActive = false;
  uint16_t handleIndex = 0;
  std::array<int16_t, kStoreSlots> emsHandles{};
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

void BeginStore(Context& ctx);
uint16_t StoreTrack(Context& ctx, const uint8_t* image, uint16_t count);
void RewindStore(Context& ctx);
uint16_t FetchTrack(Context& ctx, uint8_t* buffer, uint16_t count);
void CloseBufferFile(Context& ctx);
void ReleaseEms(Context& ctx);
void ClearEmsHandles(Context& ctx);

}  // namespace mirrox
