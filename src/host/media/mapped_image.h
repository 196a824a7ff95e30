#pragma once
// A raw image with a ddrescue mapfile beside it. As a source, the sectors its
// map does not mark finished answer as bad data (the image holds the bytes a
// rescue kept). As a target, the damage the copy keeps goes into the map,
// written whole (temporary file, rename) when the image leaves the drive.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "host/archives/rescue_map.h"
#include "host/base/result.h"
#include "host/media/media.h"
#include "platform/medium.h"

namespace mirrox::host {

// The sectors that the mapfile `map` of the raw image `image` does not mark
// finished; what is wrong in one line naming the mapfile (and its line) otherwise.
Result<rescue_map::Unfinished> ReadSourceMap(const std::string& image, const std::string& map);

class MappedImage : public platform::Medium {
 public:
  // A source: `bad` sectors numbered from 0 in image order.
  static std::unique_ptr<MappedImage> Source(std::unique_ptr<platform::Medium> image, uint8_t heads,
                                             uint8_t sectors_per_track, std::set<uint32_t> bad);
  // A target whose map is `map_path`; `report` hears a map that cannot be saved.
  static std::unique_ptr<MappedImage> Target(std::unique_ptr<platform::Medium> image,
                                             std::string image_path, std::string map_path,
                                             Diagnostics report);
  ~MappedImage() override;
  MappedImage(const MappedImage&) = delete;
  MappedImage& operator=(const MappedImage&) = delete;

  bool WriteProtected() const override { return image_->WriteProtected(); }
  uint8_t Read(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count, uint8_t* out) override;
  uint8_t Write(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                const uint8_t* in) override;
  uint8_t Verify(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count) override;
  uint8_t Format(uint8_t cylinder, uint8_t head, std::span<const platform::AddressField> fields,
                 uint8_t fill, platform::Recording recording) override;
  platform::Recording TrackRecording(uint8_t cylinder, uint8_t head) const override {
    return image_->TrackRecording(cylinder, head);
  }
  bool KeepDamage(uint8_t cylinder, uint8_t head, uint8_t sector,
                  platform::SectorOutcome outcome) override;
  void Flush() override;
  // A map is written only for a copy that was finished.
  void CopyBegins() override {
    finished_ = false;
    image_->CopyBegins();
  }
  void CopyEnds() override {
    finished_ = true;
    image_->CopyEnds();
  }
  void ReadEnds() override { image_->ReadEnds(); }
  bool Physical() const override { return image_->Physical(); }

 private:
  explicit MappedImage(std::unique_ptr<platform::Medium> image) : image_(std::move(image)) {}
  // The status of sectors first .. first + count - 1 as the map has them.
  uint8_t Mapped(uint8_t status, uint8_t cylinder, uint8_t head, uint8_t first,
                 uint8_t count) const;
  uint32_t Index(uint8_t cylinder, uint8_t head, uint8_t sector) const;

  std::unique_ptr<platform::Medium> image_;
  uint8_t heads_ = 2;
  uint8_t sectors_per_track_ = 9;
  std::set<uint32_t> bad_;                                // as a source: what the map marks
  std::set<std::tuple<uint8_t, uint8_t, uint8_t>> lost_;  // as a target: what the copy lost
  std::string image_path_;
  std::string map_path_;  // empty for a source
  Diagnostics report_;
  bool written_ = false;
  bool finished_ = true;
};

}  // namespace mirrox::host
