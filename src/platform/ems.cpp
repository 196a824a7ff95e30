/*
 * Emulates bank switching by copying pages between their own buffers and one shared frame.
 * AllocatePages creates page slots without memory; MapHandlePage first saves what a physical page
 * holds through SaveMapped, then copies the requested page in. While a page is mapped its current
 * bytes are in the frame, and its own buffer may be out of date.
 */
#include "platform/ems.h"

#include <algorithm>

namespace mirrox::platform {

namespace {
constexpr uint8_t kInvalidHandle = 0x83;
constexpr uint8_t kNotEnoughPages = 0x88;
constexpr uint8_t kZeroPages = 0x89;
constexpr uint8_t kLogicalOutOfRange = 0x8A;
constexpr uint8_t kPhysicalOutOfRange = 0x8B;
constexpr uint16_t kUnmap = 0xFFFF;
}  // namespace

Ems::Ems(uint16_t pages)
    : total_pages_(pages),
      frame_(pages ? new uint8_t[size_t{kPageBytes} * kPhysicalPages] : nullptr) {}

uint8_t Ems::GetStatus() {
  ++calls;
  return statusFailure;
}

uint8_t Ems::GetPageFrame(uint16_t& segment) {
  ++calls;
  segment = frameSegment;
  return 0;
}

uint8_t Ems::GetUnallocatedPageCount(uint16_t& unallocated, uint16_t& total) {
  ++calls;
  total = total_pages_;
  unallocated = static_cast<uint16_t>(total_pages_ - AllocatedPages());
  return 0;
}

uint8_t Ems::AllocatePages(uint16_t pages, uint16_t& handle) {
  ++calls;
  if (pages == 0) return kZeroPages;
  // Requests for zero pages are not counted, but those refused below for lack of room are.
  if (++allocations_ == refuseAllocation) return kNotEnoughPages;
  if (AllocatedPages() + pages > total_pages_) return kNotEnoughPages;
  handle = next_handle_++;
  std::vector<Page>& logical = handles_[handle];
  logical.resize(pages);
  return 0;
}

uint8_t Ems::MapHandlePage(uint8_t physical, uint16_t logical, uint16_t handle) {
  ++calls;
  auto it = handles_.find(handle);
  if (it == handles_.end()) return kInvalidHandle;
  if (physical >= kPhysicalPages) return kPhysicalOutOfRange;
  if (logical != kUnmap && logical >= it->second.size()) return kLogicalOutOfRange;
  // Only mappings with valid arguments count towards the refused one, including unmaps and pages
  // already in place.
  if (++mappings_ == refuseMapping) return kInvalidHandle;
  // A page already in its place needs no work; any other mapping moves the
  // frame's bytes out to their page and the new page's in.
  const std::optional<Mapping>& current = mapped_[physical];
  if (logical != kUnmap && current && current->handle == handle && current->logical == logical) {
    return 0;
  }
  // Saving has to come before the copy below, which would overwrite the old page's only current
  // bytes.
  SaveMapped(physical);
  if (logical == kUnmap) {
    mapped_[physical].reset();
    return 0;
  }
  // A page without a buffer has never left the frame, so there is nothing to copy and the frame
  // keeps its bytes.
  if (const Page& page = it->second[logical])
    std::copy_n(page.get(), kPageBytes, PhysicalPage(physical));
  mapped_[physical] = Mapping{handle, logical};
  return 0;
}

void Ems::SaveMapped(uint8_t physical) {
  if (!mapped_[physical]) return;
  const Mapping& m = *mapped_[physical];
  auto it = handles_.find(m.handle);
  if (it == handles_.end()) return;
  Page& page = it->second[m.logical];
  // The first save allocates the buffer; later saves reuse it.
  if (!page) page.reset(new uint8_t[kPageBytes]);
  std::copy_n(PhysicalPage(physical), kPageBytes, page.get());
}

uint8_t Ems::DeallocatePages(uint16_t handle) {
  ++calls;
  if (handles_.erase(handle) == 0) return kInvalidHandle;
  // The freed pages must not stay recorded as mapped, as their buffers are gone. The frame's bytes
  // are left alone.
  for (auto& mapping : mapped_) {
    if (mapping && mapping->handle == handle) mapping.reset();
  }
  return 0;
}

uint8_t Ems::GetVersion(uint8_t& result) {
  ++calls;
  result = version;
  return 0;
}

uint8_t* Ems::Address(uint16_t segment) {
  // Only the exact start of the frame resolves; a segment further inside it gives nullptr.
  if (!Present() || segment == 0 || segment != frameSegment) return nullptr;
  return frame_.get();
}

uint16_t Ems::AllocatedPages() const {
  size_t pages = 0;
  for (const auto& [handle, logical] : handles_) pages += logical.size();
  return static_cast<uint16_t>(pages);
}

}  // namespace mirrox::platform
