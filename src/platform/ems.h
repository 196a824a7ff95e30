#pragma once
// An expanded-memory driver with LIM EMS 4.0 answers (interrupt 67h) and real
// bank switching: a page frame of four physical pages, each mapping copying
// the previously mapped page out of the frame.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace mirrox::platform {

class Ems {
 public:
  static constexpr uint32_t kPageBytes = 16384;
  static constexpr uint8_t kPhysicalPages = 4;
  static constexpr uint16_t kFrameSegment = 0xE000;
  // AH of every function that succeeded.
  static constexpr uint8_t kOk = 0;

  // pages = 0: no driver is loaded.
  explicit Ems(uint16_t pages);

  bool Present() const { return total_pages_ > 0; }

  uint8_t GetStatus();                                                         // 40h
  uint8_t GetPageFrame(uint16_t& segment);                                     // 41h
  uint8_t GetUnallocatedPageCount(uint16_t& unallocated, uint16_t& total);     // 42h
  uint8_t AllocatePages(uint16_t pages, uint16_t& handle);                     // 43h
  uint8_t MapHandlePage(uint8_t physical, uint16_t logical, uint16_t handle);  // 44h
  uint8_t DeallocatePages(uint16_t handle);                                    // 45h
  uint8_t GetVersion(uint8_t& version);                                        // 46h

  // The memory at segment:0 as the processor sees it; nullptr where nothing is.
  uint8_t* Address(uint16_t segment);

  uint16_t AllocatedPages() const;
  // Fault knobs.
  uint8_t version = 0x40;
  uint16_t frameSegment = kFrameSegment;
  uint8_t statusFailure = 0;  // non-zero: function 40h reports it
  // Non-zero: the n-th allocation, or the n-th mapping, from 1, is refused.
  uint32_t refuseAllocation = 0;
  uint32_t refuseMapping = 0;
  uint32_t calls = 0;  // every function call that reached the driver

 private:
  struct Mapping {
    uint16_t handle;
    uint16_t logical;
  };
  // A logical page: as on the PC, a new one holds whatever was there. Its
  // memory is taken when it first leaves the frame, so mapping a new page
  // moves nothing and leaves the frame as it was.
  using Page = std::unique_ptr<uint8_t[]>;
  uint8_t* PhysicalPage(uint8_t physical) { return frame_.get() + physical * size_t{kPageBytes}; }
  void SaveMapped(uint8_t physical);

  uint16_t total_pages_;
  std::unique_ptr<uint8_t[]> frame_;
  std::map<uint16_t, std::vector<Page>> handles_;
  std::array<std::optional<Mapping>, kPhysicalPages> mapped_{};
  uint16_t next_handle_ = 1;
  uint32_t allocations_ = 0;
  uint32_t mappings_ = 0;
};

}  // namespace mirrox::platform
