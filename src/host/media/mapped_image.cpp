#include "host/media/mapped_image.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "host/archives/rescue_map.h"
#include "host/base/version.h"
#include "host/files/file_io.h"
#include "host/files/output_file.h"
#include "host/media/image_medium.h"

namespace mirrox::host {

namespace {
// Far above the map of any diskette, so a stray large file is refused, not read.
constexpr off_t kMaxMapBytes = off_t{1024} * 1024;
}  // namespace

Result<rescue_map::Unfinished> ReadSourceMap(const std::string& image, const std::string& map) {
  struct stat info {};
  if (::stat(image.c_str(), &info) != 0) return Failure{image + ": " + std::strerror(errno)};
  if (!GeometryOfSize(static_cast<uint64_t>(info.st_size))) {
    return Failure{image + ": a mapfile is for a raw image of a diskette's size"};
  }
  struct stat map_info {};
  if (::stat(map.c_str(), &map_info) != 0) return Failure{map + ": " + std::strerror(errno)};
  if (!S_ISREG(map_info.st_mode) || map_info.st_size > kMaxMapBytes) {
    return Failure{map + ": not a mapfile"};
  }
  const Result<std::string> text = ReadText(map, static_cast<size_t>(kMaxMapBytes));
  if (!text) return Failure{map + ": " + text.Reason()};
  Result<rescue_map::Unfinished> unfinished =
      rescue_map::Parse(*text, static_cast<uint64_t>(info.st_size));
  if (!unfinished) return Failure{map + ": " + unfinished.Reason()};
  return unfinished;
}

// The geometry must be that of the image behind `bad`, since Index uses it to find a sector's
// number in that set.
std::unique_ptr<MappedImage> MappedImage::Source(std::unique_ptr<platform::Medium> image,
                                                 uint8_t heads, uint8_t sectors_per_track,
                                                 std::set<uint32_t> bad) {
  std::unique_ptr<MappedImage> medium(new MappedImage(std::move(image)));
  medium->heads_ = heads;
  medium->sectors_per_track_ = sectors_per_track;
  medium->bad_ = std::move(bad);
  return medium;
}

// The geometry stays at its defaults here: Flush takes the real one from the image's size before
// it numbers a sector.
std::unique_ptr<MappedImage> MappedImage::Target(std::unique_ptr<platform::Medium> image,
                                                 std::string image_path, std::string map_path,
                                                 Diagnostics report) {
  std::unique_ptr<MappedImage> medium(new MappedImage(std::move(image)));
  medium->image_path_ = std::move(image_path);
  medium->map_path_ = std::move(map_path);
  medium->report_ = std::move(report);
  return medium;
}

// Called from a destructor, Flush is this class's own version. The image is still alive, as
// members go after this body has run.
MappedImage::~MappedImage() {
  Flush();
}

// Sectors count from 1 and the result from 0. With 2 heads and 9 sectors per track, cylinder 1,
// head 0, sector 1 is (1 * 2 + 0) * 9 + 1 - 1 = 18.
uint32_t MappedImage::Index(uint8_t cylinder, uint8_t head, uint8_t sector) const {
  return (uint32_t{cylinder} * heads_ + head) * sectors_per_track_ + sector - 1u;
}

uint8_t MappedImage::Mapped(uint8_t status, uint8_t cylinder, uint8_t head, uint8_t first,
                            uint8_t count) const {
  // A failure of the image itself outranks the map.
  if (status != platform::kStatusOk || !map_path_.empty()) return status;
  for (uint8_t s = first; s < first + count; ++s) {
    // One marked sector fails the whole run, though the image's read has already filled the
    // caller's buffer.
    if (bad_.count(Index(cylinder, head, s))) return platform::kStatusCrcError;
  }
  return status;
}

uint8_t MappedImage::Read(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                          uint8_t* out) {
  return Mapped(image_->Read(cylinder, head, first, count, out), cylinder, head, first, count);
}

uint8_t MappedImage::Verify(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count) {
  return Mapped(image_->Verify(cylinder, head, first, count), cylinder, head, first, count);
}

uint8_t MappedImage::Write(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                           const uint8_t* in) {
  const uint8_t status = image_->Write(cylinder, head, first, count, in);
  if (status != platform::kStatusOk) return status;
  written_ = true;
  // Written anew, the sectors are what was written until the copy says otherwise.
  for (uint8_t s = first; s < first + count; ++s) lost_.erase({cylinder, head, s});
  return status;
}

uint8_t MappedImage::Format(uint8_t cylinder, uint8_t head,
                            std::span<const platform::AddressField> fields, uint8_t fill,
                            platform::Recording recording) {
  return image_->Format(cylinder, head, fields, fill, recording);
}

bool MappedImage::KeepDamage(uint8_t cylinder, uint8_t head, uint8_t sector,
                             platform::SectorOutcome outcome) {
  // False tells the caller that a source keeps no damage. A target answers true even for an
  // outcome that needs no mark.
  if (map_path_.empty()) return false;
  // A deleted sector's bytes are good: the map has no deleted mark to lose.
  const bool lost = outcome == platform::SectorOutcome::kBadData ||
                    outcome == platform::SectorOutcome::kDeletedBadData ||
                    outcome == platform::SectorOutcome::kNotFound;
  if (lost) lost_.insert({cylinder, head, sector});
  return true;
}

void MappedImage::Flush() {
  image_->Flush();
  if (!written_ || !finished_ || map_path_.empty()) return;
  written_ = false;
  // A map that cannot be made is told as not saved: the run does not end as if it were.
  const auto unsaved = [this](const std::string& problem) {
    if (report_) report_(map_path_ + ": not saved: " + problem, true);
  };
  struct stat info {};
  if (::stat(image_path_.c_str(), &info) != 0) {
    unsaved(image_path_ + ": " + std::strerror(errno));
    return;
  }
  const auto bytes = static_cast<uint64_t>(info.st_size);
  const std::optional<ImageGeometry> layout = GeometryOfSize(bytes);
  if (!layout) {
    unsaved(image_path_ + ": " + std::to_string(bytes) + " bytes is not the size of a diskette");
    return;
  }
  heads_ = layout->heads;
  sectors_per_track_ = layout->sectorsPerTrack;
  std::set<uint32_t> lost;
  for (const auto& [cylinder, head, sector] : lost_) lost.insert(Index(cylinder, head, sector));
  std::string maker = kHostVersion;  // "mirrox 2.00\n"
  if (!maker.empty() && maker.back() == '\n') maker.pop_back();
  const std::string map = rescue_map::Serialise(bytes, lost, maker);
  const std::vector<uint8_t> bytes_of_map(map.begin(), map.end());
  if (const Result<> saved = WriteOutput(map_path_, bytes_of_map); !saved) unsaved(saved.Reason());
}

}  // namespace mirrox::host
