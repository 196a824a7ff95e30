#include "store/track_store.h"

#include <cstring>

#include "control/context.h"
#include "control/program.h"
#include "store/ems_access.h"

namespace mirrox {

namespace {

constexpr uint16_t kMaxImages = kStoreSlots - 1;
constexpr uint8_t kMinimumEmsVersion = 0x30;

void StartEms(Context& ctx) {
  TrackStore& st = ctx.store;
  st.emsActive = false;
  st.handleIndex = 0;
  st.pageOffset = 0;
  st.pageFrame = nullptr;
  st.tracksInEms = 0;
  ClearEmsHandles(ctx);
  if (!ctx.settings.useEms || !EmsDriverPresent(ctx) || !EmsGetStatus(ctx) ||
      EmsGetVersion(ctx) < kMinimumEmsVersion) {
    return;
  }
  uint8_t* frame = EmsGetPageFrame(ctx);
  if (!frame) return;
  st.pageFrame = frame;
  st.emsActive = true;
}

bool AllocateEmsPage(Context& ctx) {
  TrackStore& st = ctx.store;
  if (EmsGetUnallocatedPages(ctx) == 0) return false;
  st.emsHandles[st.handleIndex] = EmsAllocatePages(ctx, 1);
  if (st.emsHandles[st.handleIndex] == -1) return false;
  st.pageOffset = 0;
  return true;
}

void MapCurrentPage(Context& ctx) {
  TrackStore& st = ctx.store;
  if (!EmsMapHandlePage(ctx, st.emsHandles[st.handleIndex], 0, 0)) {
    WriteLn(ctx);
    FatalError(ctx, "Invalid EMS handle or page (internal)");
  }
}

void NextPageWhenFull(TrackStore& st) {
  if (st.pageOffset >= kEmsPageBytes) {
    ++st.handleIndex;
    st.pageOffset = 0;
  }
}

bool StoreInEms(Context& ctx, const uint8_t* image, uint16_t count) {
  TrackStore& st = ctx.store;
  if (st.emsHandles[st.handleIndex] == -1 && !AllocateEmsPage(ctx)) return false;
  uint16_t split = 0;
  if (st.pageOffset + count > kEmsPageBytes) {
    split = static_cast<uint16_t>(kEmsPageBytes - st.pageOffset);
    MapCurrentPage(ctx);
    std::memcpy(st.pageFrame + st.pageOffset, image, split);
    count = static_cast<uint16_t>(count - split);
    ++st.handleIndex;
    if (!AllocateEmsPage(ctx)) return false;
  }
  MapCurrentPage(ctx);
  std::memcpy(st.pageFrame + st.pageOffset, image + split, count);
  st.pageOffset = static_cast<uint16_t>(st.pageOffset + count);
  NextPageWhenFull(st);
  ++st.tracksInEms;
  return true;
}

bool FetchFromEms(Context& ctx, uint8_t* buffer, uint16_t count) {
  TrackStore& st = ctx.store;
  if (st.emsHandles[st.handleIndex] == -1) return false;
  uint16_t split = 0;
  if (st.pageOffset + count > kEmsPageBytes) {
    split = static_cast<uint16_t>(kEmsPageBytes - st.pageOffset);
    MapCurrentPage(ctx);
    std::memcpy(buffer, st.pageFrame + st.pageOffset, split);
    count = static_cast<uint16_t>(count - split);
    ++st.handleIndex;
    st.pageOffset = 0;
  }
  MapCurrentPage(ctx);
  std::memcpy(buffer + split, st.pageFrame + st.pageOffset, count);
  st.pageOffset = static_cast<uint16_t>(st.pageOffset + count);
  NextPageWhenFull(st);
  ++st.tracksFetchedFromEms;
  return true;
}

uint16_t StoreInFile(Context& ctx, const uint8_t* image, uint16_t count) {
  TrackStore& st = ctx.store;
  platform::Dos& dos = ctx.pc.dos;
  if (!st.bufferFileOpen) {
    if (dos.CreateFile(ctx.settings.bufferFileName, st.bufferFile) != 0) return 0;
    st.bufferFileOpen = true;
    st.bufferFileCreated = true;
  }
  uint16_t written = 0;
  if (dos.WriteFile(st.bufferFile, image, count, written) != 0) return 0;
  return written;
}

uint16_t FetchFromFile(Context& ctx, uint8_t* buffer, uint16_t count) {
  TrackStore& st = ctx.store;
  platform::Dos& dos = ctx.pc.dos;
  if (!st.bufferFileOpen) {
    if (dos.OpenFile(ctx.settings.bufferFileName, platform::kOpenRead, st.bufferFile) != 0) {
      return 0;
    }
    st.bufferFileOpen = true;
  }
  uint16_t moved = 0;
  if (dos.ReadFile(st.bufferFile, buffer, count, moved) != 0) return 0;
  ++ctx.statistics.fetchedFromFile;
  return moved;
}

}  // namespace

void ClearEmsHandles(Context& ctx) {
  ctx.store.emsHandles.fill(-1);
}

void BeginStore(Context& ctx) {
  TrackStore& st = ctx.store;
  st.memoryIndex = 0;
  st.memoryTierActive = true;
  st.bufferFileOpen = false;
  st.memorySlots.fill(nullptr);
  st.imagesStored = 0;
  st.imageBytes = 0;
  StartEms(ctx);
}

uint16_t StoreTrack(Context& ctx, const uint8_t* image, uint16_t count) {
  TrackStore& st = ctx.store;
  // The tables hold 160 images of at most one EMS page each, all of one size.
  if (st.imagesStored >= kMaxImages || count > kEmsPageBytes ||
      (st.imagesStored > 0 && count != st.imageBytes)) {
    return 0;
  }
  st.imageBytes = count;
  ++st.imagesStored;
  if (st.memoryTierActive) {
    uint8_t* block = nullptr;
    if (ctx.pc.runtime.TotalFree() > kMemoryReserveBytes) block = ctx.pc.runtime.Allocate(count);
    if (block) {
      st.memorySlots[st.memoryIndex++] = block;
      std::memcpy(block, image, count);
      return count;
    }
    st.memoryTierActive = false;
  }
  if (st.emsActive) {
    if (StoreInEms(ctx, image, count)) return count;
    st.emsActive = false;
  }
  return StoreInFile(ctx, image, count);
}

void RewindStore(Context& ctx) {
  TrackStore& st = ctx.store;
  st.memoryIndex = 0;
  st.memoryTierActive = st.memorySlots[0] != nullptr;
  st.bufferFileOpen = false;
  st.handleIndex = 0;
  st.pageOffset = 0;
  st.tracksFetchedFromEms = 0;
  st.emsActive = st.emsHandles[0] != -1;
}

uint16_t FetchTrack(Context& ctx, uint8_t* buffer, uint16_t count) {
  TrackStore& st = ctx.store;
  if (count != st.imageBytes) return 0;
  if (st.memoryTierActive) {
    std::memcpy(buffer, st.memorySlots[st.memoryIndex++], count);
    st.memoryTierActive = st.memorySlots[st.memoryIndex] != nullptr;
    ++ctx.statistics.fetchedFromMemory;
    return count;
  }
  if (st.emsActive) {
    if (st.tracksFetchedFromEms < st.tracksInEms && FetchFromEms(ctx, buffer, count)) {
      ++ctx.statistics.fetchedFromEms;
      return count;
    }
    st.emsActive = false;
  }
  return FetchFromFile(ctx, buffer, count);
}

void CloseBufferFile(Context& ctx) {
  TrackStore& st = ctx.store;
  if (!st.bufferFileOpen) return;
  if (ctx.pc.dos.CloseFile(st.bufferFile) != 0) {
    WriteLn(ctx);
    FatalError(ctx, "Cannot close the buffer file");
  }
  st.bufferFileOpen = false;
}

void ReleaseEms(Context& ctx) {
  TrackStore& st = ctx.store;
  st.emsActive = false;
  st.tracksInEms = 0;
  st.tracksFetchedFromEms = 0;
  for (int16_t& handle : st.emsHandles) {
    if (handle == -1 || !EmsDeallocatePages(ctx, handle)) break;
    handle = -1;
  }
}

}  // namespace mirrox
