#pragma once
// A raw diskette image file: sectors in track-outer, head-inner order, its
// geometry given by its size. A missing or empty file is a blank diskette.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/base/result.h"
#include "host/media/media.h"
#include "platform/medium.h"

namespace mirrox::host {

struct ImageGeometry {
  uint8_t cylinders = 0;
  uint8_t heads = 0;
  uint8_t sectorsPerTrack = 0;
};

// The geometry of an image file of `bytes`; nullopt for no diskette size.
std::optional<ImageGeometry> GeometryOfSize(uint64_t bytes);

// Whether an image file is a write-protected diskette: no owner write bit (the
// tab, also for root), or no right to write it, or to make it when it is missing;
// a file `replaced_whole` also needs its directory writable.
bool FileWriteProtected(const std::string& path, bool replaced_whole);

class ImageMedium : public platform::Medium {
 public:
  // Checks the file without opening it for writing: what is wrong with it.
  static Result<> Check(const std::string& path);

  explicit ImageMedium(std::string path, Diagnostics report = {});
  ~ImageMedium() override;
  ImageMedium(const ImageMedium&) = delete;
  ImageMedium& operator=(const ImageMedium&) = delete;

  bool WriteProtected() const override;
  uint8_t Read(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count, uint8_t* out) override;
  uint8_t Write(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                const uint8_t* in) override;
  uint8_t Verify(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count) override;
  uint8_t Format(uint8_t cylinder, uint8_t head, std::span<const platform::AddressField> fields,
                 uint8_t fill, platform::Recording recording) override;
  platform::Recording TrackRecording(uint8_t cylinder, uint8_t head) const override;
  void Flush() override;

 private:
  // Sectors of the side that the call reaches; a status when it reaches none.
  uint8_t Reach(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                uint8_t& reachable) const;
  int64_t Offset(uint8_t cylinder, uint8_t head, uint8_t sector) const;
  bool OpenForWriting();
  int ReadDescriptor();
  uint8_t Failed(uint8_t status, const std::string& reason);
  uint8_t WriteFill(uint8_t cylinder, uint8_t head, uint8_t fill);
  // Empty on success, else the host's reason.
  std::string ReadAhead(uint8_t* out, size_t bytes, int64_t offset);
  void Report(const std::string& reason, bool unsaved);

  std::string path_;
  Diagnostics report_;
  std::string last_report_;
  ImageGeometry layout_;
  bool heads_known_ = true;  // a new layout learns its heads from its second track side
  std::set<std::pair<uint8_t, uint8_t>> formatted_;
  // Formatted track sides whose fill byte is not in the file yet.
  std::map<std::pair<uint8_t, uint8_t>, uint8_t> pending_fill_;
  std::vector<uint8_t> scratch_;
  // What the file held at ahead_offset_ on, read before it was asked for.
  static constexpr size_t kReadAheadBytes = size_t{64} * 1024;
  std::vector<uint8_t> ahead_;
  int64_t ahead_offset_ = -1;
  int read_fd_ = -1;
  int write_fd_ = -1;
  bool dirty_ = false;
};

}  // namespace mirrox::host
