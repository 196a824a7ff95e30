#include "host/media/archive_medium.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "host/base/version.h"
#include "host/files/file_io.h"
#include "host/files/file_locks.h"
#include "host/files/replace_file.h"
#include "host/media/image_medium.h"
#include "platform/formats.h"

namespace mirrox::host {

namespace fs = std::filesystem;
using imagedisk::Sector;
using imagedisk::SectorState;
using imagedisk::Track;

namespace {

// Far above any diskette's file, so a stray large file is refused, not read.
constexpr off_t kMaxFileBytes = off_t{16} * 1024 * 1024;
constexpr size_t kMaxSectorsPerTrack = 255;
constexpr uint8_t kBiosSizeCode = 2;  // 512 bytes, as the BIOS's parameter table gives it

// A missing file is a new one, which its directory must be there to take.
Result<> MissingFileProblem(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  std::error_code error;
  if (!parent.empty() && !fs::is_directory(parent, error)) return Failure{"no such directory"};
  return {};
}

// The whole file open as `fd`.
Result<std::vector<uint8_t>> ReadOpened(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return FailureOfErrno(errno);
  if (!S_ISREG(info.st_mode)) return Failure{"not a regular file"};
  if (info.st_size > kMaxFileBytes) {
    return Failure{std::to_string(info.st_size) + " bytes is too large for an archive file"};
  }
  return host::ReadWhole(fd, kMaxFileBytes);
}

// The whole file; a missing file is an empty one.
Result<std::vector<uint8_t>> ReadWhole(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return FailureOfErrno(errno);
    if (Result<> missing = MissingFileProblem(path); !missing) return missing.Failed();
    return std::vector<uint8_t>{};
  }
  if (!S_ISREG(info.st_mode)) return Failure{"not a regular file"};
  const Result<int> fd = OpenFile(path, O_RDONLY);
  if (!fd) return fd.Failed();
  Result<std::vector<uint8_t>> read = ReadOpened(*fd);
  (void)CloseFile(*fd);
  return read;
}

template <class Tracks>
auto FindTrack(Tracks& tracks, uint8_t cylinder, uint8_t head) -> decltype(&tracks.front()) {
  auto it = std::find_if(tracks.begin(), tracks.end(), [&](const Track& track) {
    return track.cylinder == cylinder && track.head == head;
  });
  return it == tracks.end() ? nullptr : &*it;
}

bool Before(const Track& a, const Track& b) {
  return std::pair(a.cylinder, a.head) < std::pair(b.cylinder, b.head);
}

// The controller finds a sector by all of its ID: cylinder, head, number and
// the BIOS's size code; a sector whose data could not be read counts as absent.
Sector* FindSector(Track& track, uint8_t cylinder, uint8_t head, int id) {
  if (track.sizeCode != kBiosSizeCode) return nullptr;
  for (Sector& sector : track.sectors) {
    if (sector.cylinder == cylinder && sector.head == head && sector.id == id &&
        sector.state != SectorState::kUnavailable) {
      return &sector;
    }
  }
  return nullptr;
}

bool Deleted(SectorState state) {
  return state == SectorState::kDeleted || state == SectorState::kDeletedError;
}

uint16_t RateOfSectors(size_t sectors) {
  return platform::RateOfTrack(static_cast<uint8_t>(std::min<size_t>(sectors, UINT8_MAX)));
}

// ImageDisk's modes stop at 500 kbit/s: a faster MFM track (the 2.88 MB
// diskette's 1 Mbit/s) is kept as mode 3, as libdsk writes it, when its
// sectors tell the rate again on reading back; any other is not kept.
constexpr platform::Recording kFastestMode{500, true};

std::optional<uint8_t> ModeFor(platform::Recording asked,
                               std::span<const platform::AddressField> fields) {
  const platform::Recording recording =
      asked.kbps != 0 ? asked : platform::Recording{RateOfSectors(fields.size()), true};
  if (!recording.mfm || recording.kbps <= kFastestMode.kbps) return imagedisk::ModeOf(recording);
  if (fields.empty() || fields.front().sizeCode != kBiosSizeCode ||
      RateOfSectors(fields.size()) != recording.kbps) {
    return std::nullopt;
  }
  return imagedisk::ModeOf(kFastestMode);
}

// A mode 3 track of more 512-byte sectors than 500 kbit/s holds was recorded
// faster, and reads back so.
platform::Recording RecordingOf(const Track& track) {
  platform::Recording recording = imagedisk::RecordingOfMode(track.mode);
  if (recording.kbps == kFastestMode.kbps && recording.mfm == kFastestMode.mfm &&
      track.sizeCode == kBiosSizeCode) {
    recording.kbps = std::max(recording.kbps, RateOfSectors(track.sectors.size()));
  }
  return recording;
}

// Only layouts an ImageDisk file can hold: one sector size per track, up to code 6.
bool Keepable(std::span<const platform::AddressField> fields) {
  if (fields.empty() || fields.size() > kMaxSectorsPerTrack) return false;
  const uint8_t size_code = fields.front().sizeCode;
  return size_code <= imagedisk::kMaxSizeCode &&
         std::all_of(fields.begin(), fields.end(),
                     [&](const platform::AddressField& f) { return f.sizeCode == size_code; });
}

std::string Comment() {
  std::string version = kHostVersion;  // "mirrox 2.00\n"
  if (!version.empty() && version.back() == '\n') version.pop_back();
  return "Written by " + version + "\r\n";
}

imagedisk::Timestamp Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return {static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint8_t>(local.tm_mon + 1),
          static_cast<uint8_t>(local.tm_mday),         static_cast<uint8_t>(local.tm_hour),
          static_cast<uint8_t>(local.tm_min),          static_cast<uint8_t>(local.tm_sec)};
}

}  // namespace

bool ArchiveMedium::Claims(const std::string& path) {
  struct stat info {};
  const bool named = archives::FormatNamed(path) != nullptr;
  if (::stat(path.c_str(), &info) != 0) return named;
  if (!S_ISREG(info.st_mode)) return false;
  if (info.st_size == 0) return named;
  const Result<int> fd = OpenFile(path, O_RDONLY);
  if (!fd) return named;  // the check then says why it cannot be read
  std::vector<uint8_t> start(archives::kSignatureBytes);
  const Result<size_t> n = ReadAt(*fd, start, 0);
  (void)CloseFile(*fd);
  // A file that cannot be read is no raw image either: claimed, so that the
  // check tells why, and the drive fails, not the kind.
  if (!n) return true;
  start.resize(*n);
  return archives::FormatOfStart(start) || !archives::UnsupportedFormatOf(start).empty();
}

Result<> ArchiveMedium::Check(const std::string& path) {
  Result<std::vector<uint8_t>> read = ReadWhole(path);
  if (!read) return read.Failed();
  const std::vector<uint8_t>& bytes = *read;
  const archives::ArchiveFormat* format =
      bytes.empty() ? archives::FormatNamed(path) : archives::FormatOfStart(bytes);
  if (!format) {
    const std::string_view unsupported = archives::UnsupportedFormatOf(bytes);
    return Failure{unsupported.empty() ? "not an archive file"
                                       : std::string(unsupported) + ": not supported"};
  }
  if (bytes.empty()) {
    if (format->serialise) return {};
    return Failure{std::string(format->name) +
                   "s are read, not written: name the copy .imd, .hfe or .img"};
  }
  if (Result<imagedisk::Image> parsed = format->parse(bytes); !parsed) {
    return Failure{parsed.Reason()};
  }
  return {};
}

ArchiveMedium::ArchiveMedium(std::string path, uint8_t drive_type, SaveFailure on_save_failure,
                             Ending ending, Notice notice,
                             std::function<void(const std::string&)> host_error)
    : path_(std::move(path)),
      place_(path_),
      drive_type_(drive_type),
      // The tab is looked at when the diskette goes in, as a drive senses it,
      // not at every write.
      protection_(FileWriteProtection(path_, true)),
      on_save_failure_(std::move(on_save_failure)),
      ending_(std::move(ending)),
      notice_(std::move(notice)),
      host_error_(std::move(host_error)) {
  Result<std::vector<uint8_t>> read = TakeFile();
  if (!read) {
    protection_ = "cannot be read: " + read.Reason();
    mounted_ = false;
    return;
  }
  const std::vector<uint8_t>& bytes = *read;
  format_ = bytes.empty() ? archives::FormatNamed(path_) : archives::FormatOfStart(bytes);
  if (!format_) {
    protection_ = "not an archive file";
    mounted_ = false;
    return;
  }
  if (!format_->serialise && !protection_) {
    protection_ = std::string(format_->name) + "s are read, not written";
  }
  if (std::string flag = format_->forbidsWriting(bytes); !flag.empty() && !protection_) {
    protection_ = std::move(flag);
  }
  if (file_fd_ < 0 && !protection_) MakeFile();
  if (bytes.empty()) return;
  Result<imagedisk::Image> parsed = format_->parse(bytes);
  if (!parsed) {
    protection_ = parsed.Reason();
    mounted_ = false;
    return;
  }
  image_ = std::move(*parsed);
  std::sort(image_.tracks.begin(), image_.tracks.end(), Before);
}

bool ArchiveMedium::WriteProtected() const {
  // A file that no longer reads as it did is never written over; what the
  // screen's line does not say is told once.
  if (protection_ && !protection_->empty() && notice_ && !noticed_) {
    noticed_ = true;
    notice_(*protection_);
  }
  return protection_.has_value();
}

ArchiveMedium::~ArchiveMedium() {
  Flush();
  if (file_fd_ >= 0) (void)CloseFile(file_fd_);
}

Result<std::vector<uint8_t>> ArchiveMedium::TakeFile() {
  const Result<int> fd = place_.Open(O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd) {
    file_fd_ = *fd;
    return ReadOpened(file_fd_);
  }
  if (errno != ENOENT) return fd.Failed();
  if (Result<> missing = MissingFileProblem(path_); !missing) return missing.Failed();
  return std::vector<uint8_t>{};
}

void ArchiveMedium::MakeFile() {
  const Result<int> fd = place_.Open(O_RDWR | O_CREAT | O_EXCL, 0644);
  if (!fd) {
    if (errno == EEXIST) {
      HostError("another program made the file since it went in");
    } else {
      protection_ = fd.Reason();
    }
    return;
  }
  file_fd_ = *fd;
  made_ = true;
  if (const Result<> locked = FileLocks::Run().Exclude(file_fd_); !locked)
    HostError(locked.Reason());
}

Result<> ArchiveMedium::StillTheFile() const {
  struct stat held {};
  struct stat named {};
  if (::fstat(file_fd_, &held) != 0) return FailureOfErrno(errno);
  if (Result<> writable = FileLocks::Run().MayWrite(path_, held); !writable) return writable;
  // Where the rename will put the new file, whatever became of the directory's names.
  if (!place_.Stat(named, false) || !SameFile(named, held)) {
    return Failure{"its name no longer leads to the file that went in"};
  }
  return {};
}

void ArchiveMedium::HostError(const std::string& reason) {
  refused_ = true;
  if (host_error_) host_error_(path_ + ": " + reason);
}

uint8_t ArchiveMedium::Read(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                            uint8_t* out) {
  return Transfer(cylinder, head, first, count, out, nullptr);
}

uint8_t ArchiveMedium::Write(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                             const uint8_t* in) {
  return Transfer(cylinder, head, first, count, nullptr, in);
}

uint8_t ArchiveMedium::Verify(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count) {
  return Transfer(cylinder, head, first, count, nullptr, nullptr);
}

// The BIOS reads and verifies with the controller's skip flag set: a sector
// with a deleted-data mark is passed over and the next one takes its place in
// the buffer, and going past the last sector asked for ends the command as
// the end of the cylinder does, with 04h. Writing lays down a normal mark.
uint8_t ArchiveMedium::Transfer(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                                uint8_t* out, const uint8_t* in) {
  if (!mounted_) return platform::kStatusNotReady;
  Track* track = FindTrack(image_.tracks, cylinder, head);
  if (!track || track->sectors.empty()) return platform::kStatusAddressMark;
  const int last = first + count - 1;
  size_t place = 0;
  for (int id = first; place < count; ++id) {
    Sector* sector = id > last ? nullptr : FindSector(*track, cylinder, head, id);
    if (!sector) return platform::kStatusSectorNotFound;
    const size_t offset = place * platform::kSectorBytes;
    if (in) {
      if (!Claim()) return platform::kStatusWriteProtected;
      sector->data.assign(in + offset, in + offset + platform::kSectorBytes);
      sector->state = SectorState::kNormal;
      dirty_ = true;
    } else if (Deleted(sector->state)) {
      continue;
    } else {
      // The controller has moved the sector's bytes before it checks the CRC.
      if (out) std::memcpy(out + offset, sector->data.data(), platform::kSectorBytes);
      if (sector->state == SectorState::kError) return platform::kStatusCrcError;
    }
    ++place;
  }
  return platform::kStatusOk;
}

uint8_t ArchiveMedium::Format(uint8_t cylinder, uint8_t head,
                              std::span<const platform::AddressField> fields, uint8_t fill,
                              platform::Recording recording) {
  if (!mounted_) return platform::kStatusNotReady;
  // Refused before any track is kept: the file could never be saved.
  if (format_ && format_->fastestKbps != 0 && recording.kbps > format_->fastestKbps) {
    if (notice_ && !too_fast_told_) {
      notice_("a " + std::to_string(recording.kbps) + " kbit/s track cannot be kept in an " +
              format_->name + " (at most " + std::to_string(format_->fastestKbps) + " kbit/s)");
    }
    too_fast_told_ = true;
    return platform::kStatusAddressMark;
  }
  const std::optional<uint8_t> mode = ModeFor(recording, fields);
  if (!mode || !Keepable(fields)) return platform::kStatusAddressMark;
  if (!Claim()) return platform::kStatusWriteProtected;
  Track track{*mode, cylinder, head, fields.front().sizeCode, {}};
  const size_t sector_bytes = size_t{128} << track.sizeCode;
  for (const platform::AddressField& field : fields) {
    track.sectors.push_back({field.cylinder, field.head, field.sector, SectorState::kNormal,
                             std::vector<uint8_t>(sector_bytes, fill)});
  }
  // Formatting the first track side starts a new diskette, as for raw images.
  if (cylinder == 0 && head == 0) image_.tracks.clear();
  auto& tracks = image_.tracks;
  auto at = std::lower_bound(tracks.begin(), tracks.end(), track, Before);
  if (at != tracks.end() && !Before(track, *at)) {
    *at = std::move(track);
  } else {
    tracks.insert(at, std::move(track));
  }
  dirty_ = true;
  return platform::kStatusOk;
}

uint8_t ArchiveMedium::ReadSector(uint8_t cylinder, uint8_t head, uint8_t id, uint8_t* out,
                                  bool& deleted) {
  deleted = false;
  if (!mounted_) return platform::kStatusNotReady;
  Track* track = FindTrack(image_.tracks, cylinder, head);
  if (!track || track->sectors.empty()) return platform::kStatusAddressMark;
  const Sector* sector = FindSector(*track, cylinder, head, id);
  if (!sector) return platform::kStatusSectorNotFound;
  std::memcpy(out, sector->data.data(), platform::kSectorBytes);
  deleted = Deleted(sector->state);
  const bool bad =
      sector->state == SectorState::kError || sector->state == SectorState::kDeletedError;
  return bad ? platform::kStatusCrcError : platform::kStatusOk;
}

bool ArchiveMedium::KeepDamage(uint8_t cylinder, uint8_t head, uint8_t id,
                               platform::SectorOutcome outcome) {
  Track* track = mounted_ ? FindTrack(image_.tracks, cylinder, head) : nullptr;
  Sector* sector = track ? FindSector(*track, cylinder, head, id) : nullptr;
  if (!sector) return false;
  switch (outcome) {
    case platform::SectorOutcome::kGood:
      sector->state = SectorState::kNormal;
      break;
    case platform::SectorOutcome::kBadData:
      sector->state = SectorState::kError;
      break;
    case platform::SectorOutcome::kDeleted:
      sector->state = SectorState::kDeleted;
      break;
    case platform::SectorOutcome::kDeletedBadData:
      sector->state = SectorState::kDeletedError;
      break;
    case platform::SectorOutcome::kNotFound:
    case platform::SectorOutcome::kNotRead:
      sector->state = SectorState::kUnavailable;
      sector->data.clear();
      break;
  }
  dirty_ = true;
  return true;
}

bool ArchiveMedium::Claim() {
  if (claimed_) return true;
  if (refused_ || file_fd_ < 0) return false;
  if (const Result<> ours = StillTheFile(); !ours) {
    HostError(ours.Reason() + "; nothing is written");
    return false;
  }
  // A file made at insertion is locked since.
  if (!made_) {
    if (const Result<> locked = FileLocks::Run().Exclude(file_fd_); !locked) {
      HostError(locked.Reason());
      return false;
    }
  }
  claimed_ = true;
  return true;
}

platform::Recording ArchiveMedium::TrackRecording(uint8_t cylinder, uint8_t head) const {
  const Track* track = FindTrack(image_.tracks, cylinder, head);
  return track ? RecordingOf(*track) : platform::Recording{};
}

void ArchiveMedium::Flush() {
  if (dirty_) {
    dirty_ = false;
    if (copying_) {
      copying_ = false;
      if (!made_ && on_save_failure_) {
        on_save_failure_("the copy was not finished; the file is as it was");
      }
    } else if (const Result<> saved = Save(); saved) {
      saved_ = true;
    } else if (on_save_failure_) {
      on_save_failure_(saved.Reason());
    }
  }
  // The file made for a copy that was not saved in it goes again.
  struct stat made {};
  if (made_ && !saved_ && ::fstat(file_fd_, &made) == 0 && made.st_size == 0) {
    (void)place_.RemoveIf(made);
    made_ = false;
  }
}

Result<> ArchiveMedium::Save() {
  // The drive's write-protect check keeps writes away; this keeps the file.
  if (!format_->serialise) return Failure{std::string(format_->name) + "s are only read"};
  // A signal before the save began leaves a finished copy to be saved.
  const bool ended_before = ending_ && ending_();
  const archives::SaveContext context{Now(), Comment(), drive_type_};
  // Serialised straight into the new file, never held whole beside the image,
  // and put only where the file that went in still is.
  return ReplaceFileAt(
      place_, [&](const ByteSink& out) { return format_->serialise(image_, context, out); },
      [&] { return !ended_before && ending_ && ending_(); }, [this] { return StillTheFile(); });
}

}  // namespace mirrox::host
