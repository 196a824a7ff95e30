/*
 * Keeps the track images of a source in order and hands them back in the same order, using heap
 * memory first, then expanded memory, then a buffer file. BeginStore resets the state, StoreTrack
 * takes the images, RewindStore goes back to the start and FetchTrack replays them. A tier that
 * has been left is not entered again in the same pass; since storing and fetching move through the
 * tiers alike, no image needs a note of where it lies. CloseBufferFile has to come before
 * RewindStore, which only clears the open flag.
 */
#include "store/track_store.h"

#include <algorithm>
#include <cstring>

#include "shared/screen.h"
#include "store/ems_access.h"

namespace mirrox {

namespace {

// One below kStoreSlots, so a null slot remains after the last memory image; FetchTrack looks at
// that slot to see that the tier is used up.
constexpr uint16_t kMaxImages = kStoreSlots - 1;
constexpr uint8_t kMinimumEmsVersion = 0x30;

void StartEms(platform::Machine& pc, TrackStore& st, const CopySettings& settings) {
  st.emsActive = false;
  st.handleIndex = 0;
  st.pageOffset = 0;
  st.pageFrame = nullptr;
  st.tracksInEms = 0;
  // This forgets the handles without giving their pages back, so ReleaseEms has to run before
  // another cycle begins.
  ClearEmsHandles(st);
  if (!settings.useEms || !EmsDriverPresent(pc) || !EmsGetStatus(pc) ||
      EmsGetVersion(pc) < kMinimumEmsVersion) {
    return;
  }
  uint8_t* frame = EmsGetPageFrame(pc);
  if (!frame) return;
  st.pageFrame = frame;
  st.emsActive = true;
}

bool AllocateEmsPage(platform::Machine& pc, TrackStore& st) {
  if (EmsGetUnallocatedPages(pc) == 0) return false;
  // Each handle owns a single page, which is why MapCurrentPage can always ask for logical page 0.
  st.emsHandles[st.handleIndex] = EmsAllocatePages(pc, 1);
  if (st.emsHandles[st.handleIndex] == kNoHandle) return false;
  st.pageOffset = 0;
  return true;
}

void MapCurrentPage(platform::Machine& pc, TrackStore& st) {
  if (!EmsMapHandlePage(pc, st.emsHandles[st.handleIndex], 0, 0)) {
    WriteLn(pc);
    FatalError(pc, "Invalid EMS handle or page (internal)");
  }
}

// Storing and fetching both step on here when an image ends exactly at a page end, which keeps
// their positions equal. When storing, the next entry still holds kNoHandle, so the next image
// allocates its page.
void NextPageWhenFull(TrackStore& st) {
  if (st.pageOffset >= kEmsPageBytes) {
    ++st.handleIndex;
    st.pageOffset = 0;
  }
}

// An image continues over as many pages as it needs, each begun at offset 0.
bool StoreInEms(platform::Machine& pc, TrackStore& st, const uint8_t* image, uint16_t count) {
  if (st.emsHandles[st.handleIndex] == kNoHandle && !AllocateEmsPage(pc, st)) return false;
  uint16_t done = 0;
  for (;;) {
    // The part is what fits in the page or what is left of the image. With 16384-byte pages and
    // 9216-byte images, the second image puts 7168 bytes in the first page and 2048 in the next.
    const auto part = std::min<uint16_t>(static_cast<uint16_t>(kEmsPageBytes - st.pageOffset),
                                         static_cast<uint16_t>(count - done));
    MapCurrentPage(pc, st);
    std::memcpy(st.pageFrame + st.pageOffset, image + done, part);
    done = static_cast<uint16_t>(done + part);
    st.pageOffset = static_cast<uint16_t>(st.pageOffset + part);
    if (done == count) break;
    // The parts already copied stay behind unaccounted; fetching never reads them.
    ++st.handleIndex;
    if (!AllocateEmsPage(pc, st)) return false;
  }
  NextPageWhenFull(st);
  // Counted only when the whole image is in; FetchTrack relies on this to stop before an image
  // that was begun here but went to the file.
  ++st.tracksInEms;
  return true;
}

bool FetchFromEms(platform::Machine& pc, TrackStore& st, uint8_t* buffer, uint16_t count) {
  if (st.emsHandles[st.handleIndex] == kNoHandle) return false;
  uint16_t done = 0;
  for (;;) {
    const auto part = std::min<uint16_t>(static_cast<uint16_t>(kEmsPageBytes - st.pageOffset),
                                         static_cast<uint16_t>(count - done));
    MapCurrentPage(pc, st);
    std::memcpy(buffer + done, st.pageFrame + st.pageOffset, part);
    done = static_cast<uint16_t>(done + part);
    st.pageOffset = static_cast<uint16_t>(st.pageOffset + part);
    if (done == count) break;
    ++st.handleIndex;
    st.pageOffset = 0;
  }
  NextPageWhenFull(st);
  ++st.tracksFetchedFromEms;
  return true;
}

uint16_t StoreInFile(platform::Machine& pc, TrackStore& st, const CopySettings& settings,
                     const uint8_t* image, uint16_t count) {
  platform::Dos& dos = pc.dos;
  if (!st.bufferFileOpen) {
    // The first creation of a run never takes the name of a file that exists:
    // the exit clean-up deletes what this run created, and only that. Later
    // cycles empty the file they made.
    const uint16_t error = st.bufferFileCreated
                               ? dos.CreateFile(settings.bufferFileName, st.bufferFile)
                               : dos.CreateNewFile(settings.bufferFileName, st.bufferFile);
    if (error != 0) return 0;
    st.bufferFileOpen = true;
    st.bufferFileCreated = true;
  }
  // The count written may be less than asked for, and it is returned as it is, so the caller must
  // compare it with `count`.
  uint16_t written = 0;
  if (dos.WriteFile(st.bufferFile, image, count, written) != 0) return 0;
  return written;
}

uint16_t FetchFromFile(platform::Machine& pc, TrackStore& st, const CopySettings& settings,
                       TierCounters& counters, uint8_t* buffer, uint16_t count) {
  platform::Dos& dos = pc.dos;
  // The file is opened once per pass and then read on from where the last image ended, so the
  // fetches must follow the order of storing.
  if (!st.bufferFileOpen) {
    if (dos.OpenFile(settings.bufferFileName, platform::kOpenRead, st.bufferFile) != 0) return 0;
    st.bufferFileOpen = true;
  }
  uint16_t moved = 0;
  if (dos.ReadFile(st.bufferFile, buffer, count, moved) != 0) return 0;
  ++counters.fetchedFromFile;
  return moved;
}

}  // namespace

void ClearEmsHandles(TrackStore& st) {
  st.emsHandles.fill(kNoHandle);
}

// The old heap blocks are dropped from the table, not freed. bufferFileCreated is left alone,
// since StoreInFile needs to know about earlier cycles.
void BeginStore(platform::Machine& pc, TrackStore& st, const CopySettings& settings) {
  st.memoryIndex = 0;
  st.memoryTierActive = true;
  st.bufferFileOpen = false;
  st.memorySlots.fill(nullptr);
  st.imagesStored = 0;
  st.imageBytes = 0;
  StartEms(pc, st, settings);
}

// Returns `count` when the image is stored whole and 0 when it is refused or the file fails; a
// short file write gives a number between.
uint16_t StoreTrack(platform::Machine& pc, TrackStore& st, const CopySettings& settings,
                    const uint8_t* image, uint16_t count) {
  // The tables hold the images of the largest diskette of the table, all of one size.
  if (st.imagesStored >= kMaxImages || count > kMaxImageBytes ||
      (st.imagesStored > 0 && count != st.imageBytes)) {
    return 0;
  }
  st.imageBytes = count;
  ++st.imagesStored;
  if (st.memoryTierActive) {
    uint8_t* block = nullptr;
    // TotalFree adds up separate gaps, so Allocate can fail even above the reserve. It then
    // returns nullptr only if the heap error hook yields kHeapYieldsNothing; otherwise the program
    // halts.
    if (pc.runtime.TotalFree() > kMemoryReserveBytes) block = pc.runtime.Allocate(count);
    if (block) {
      st.memorySlots[st.memoryIndex++] = block;
      std::memcpy(block, image, count);
      return count;
    }
    st.memoryTierActive = false;
  }
  if (st.emsActive) {
    if (StoreInEms(pc, st, image, count)) return count;
    // The whole image goes to the file, even if part of it already reached a page.
    st.emsActive = false;
  }
  return StoreInFile(pc, st, settings, image, count);
}

void RewindStore(TrackStore& st) {
  st.memoryIndex = 0;
  // The tiers that took part are read back from their first entries, because storing switched off
  // those that ran full.
  st.memoryTierActive = st.memorySlots[0] != nullptr;
  st.bufferFileOpen = false;
  st.handleIndex = 0;
  st.pageOffset = 0;
  st.tracksFetchedFromEms = 0;
  st.emsActive = st.emsHandles[0] != kNoHandle;
}

uint16_t FetchTrack(platform::Machine& pc, TrackStore& st, const CopySettings& settings,
                    TierCounters& counters, uint8_t* buffer, uint16_t count) {
  if (count != st.imageBytes) return 0;
  if (st.memoryTierActive) {
    std::memcpy(buffer, st.memorySlots[st.memoryIndex++], count);
    // Looks one slot ahead: after the third of three memory images, slot 3 is null and the next
    // fetch goes on to the later tiers.
    st.memoryTierActive = st.memorySlots[st.memoryIndex] != nullptr;
    ++counters.fetchedFromMemory;
    return count;
  }
  if (st.emsActive) {
    // If five images fitted in expanded memory, the sixth fetch ends this tier and reads from the
    // file.
    if (st.tracksFetchedFromEms < st.tracksInEms && FetchFromEms(pc, st, buffer, count)) {
      ++counters.fetchedFromEms;
      return count;
    }
    st.emsActive = false;
  }
  return FetchFromFile(pc, st, settings, counters, buffer, count);
}

// Does nothing when no file is open, so it may be called even if the images never reached the file
// tier.
void CloseBufferFile(platform::Machine& pc, TrackStore& st) {
  if (!st.bufferFileOpen) return;
  if (pc.dos.CloseFile(st.bufferFile) != 0) {
    WriteLn(pc);
    FatalError(pc, "Cannot close the buffer file");
  }
  st.bufferFileOpen = false;
}

void ReleaseEms(platform::Machine& pc, TrackStore& st) {
  st.emsActive = false;
  st.tracksInEms = 0;
  st.tracksFetchedFromEms = 0;
  // Handles fill the table from entry 0 without gaps, so the first kNoHandle ends the list.
  // Released entries are reset, which keeps a second call from giving them back twice.
  for (int16_t& handle : st.emsHandles) {
    if (handle == kNoHandle || !EmsDeallocatePages(pc, handle)) break;
    handle = kNoHandle;
  }
}

}  // namespace mirrox
