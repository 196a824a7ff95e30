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
#include <optional>
#include <vector>

#include "host/base/version.h"
#include "host/files/byte_source.h"
#include "host/files/file_io.h"
#include "host/files/file_locks.h"
#include "host/files/replace_file.h"
#include "host/media/image_medium.h"
#include "platform/formats.h"

namespace mirrox::host {

namespace fs = std::filesystem;
using disk::Sector;
using disk::SectorState;
using disk::Track;

namespace {

// Far above any diskette's file, so a stray large file is refused, not read.
constexpr off_t kMaxFileBytes = off_t{16} * 1024 * 1024;
constexpr size_t kMaxSectorsPerTrack = 255;
constexpr uint8_t kMaxSizeCode = 6;   // 8192 bytes, the largest a controller's ID names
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

bool Before(const Track& a, const Track& b) {
  return std::pair(a.cylinder, a.head) < std::pair(b.cylinder, b.head);
}

// The controller finds a sector by all of its ID: cylinder, head, number and
// the BIOS's size code; a sector whose data could not be read counts as absent.
Sector* FindSector(Track& track, uint8_t cylinder, uint8_t head, uint8_t record) {
  return disk::FindSector(track, {cylinder, head, record, kBiosSizeCode});
}

Track* TrackHolding(disk::Image& image, uint8_t cylinder, uint8_t head) {
  Track* track = disk::FindTrack(image, cylinder, head);
  return track && !track->sectors.empty() ? track : nullptr;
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

namespace {

// The file's first bytes, as many as the formats' magic needs; none for a
// missing or empty file, and a failure where they cannot be read.
Result<std::vector<uint8_t>> StartOf(const std::string& path) {
  const Result<int> fd = OpenFile(path, O_RDONLY);
  if (!fd) return fd.Failed();
  std::vector<uint8_t> start(archives::kSignatureBytes);
  const Result<size_t> n = ReadAt(*fd, start, 0);
  (void)CloseFile(*fd);
  if (!n) return n.Failed();
  start.resize(*n);
  return start;
}

// What a file holds, as its format reads it: its bytes whole, or the file
// itself for a format read a part at a time; a missing or empty file has
// neither, and its name tells its format.
}  // namespace

struct ArchiveContents {
  const archives::ArchiveFormat* format = nullptr;
  std::vector<uint8_t> bytes;
  std::optional<FileSource> file;
  bool Empty() const { return bytes.empty() && !file; }
};

namespace {

using Contents = ArchiveContents;

// The same of the file open as `fd`, named `path`.
Result<Contents> ContentsOfOpened(int fd, const std::string& path) {
  Result<FileSource> file = FileSource::OfOpened(fd);
  if (!file) return file.Failed();
  if (file->Size() > 0) {
    std::vector<uint8_t> start(std::min<uint64_t>(archives::kSignatureBytes, file->Size()));
    if (Result<> read = file->Read(0, start); !read) return read.Failed();
    const archives::ArchiveFormat* format = archives::FormatOfStart(start);
    if (format && format->readFrom) return Contents{format, {}, std::move(*file)};
  }
  Result<std::vector<uint8_t>> read = ReadOpened(fd);
  if (!read) return read.Failed();
  const archives::ArchiveFormat* format =
      read->empty() ? archives::FormatNamed(path) : archives::FormatOfStart(*read);
  return Contents{format, std::move(*read), std::nullopt};
}

Result<Contents> ContentsOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    Result<FileSource> file = FileSource::Open(path);
    if (!file) return file.Failed();
    std::vector<uint8_t> start(std::min<uint64_t>(archives::kSignatureBytes, file->Size()));
    if (Result<> read = file->Read(0, start); !read) return read.Failed();
    const archives::ArchiveFormat* format = archives::FormatOfStart(start);
    if (format && format->readFrom) return Contents{format, {}, std::move(*file)};
  }
  Result<std::vector<uint8_t>> read = ReadWhole(path);
  if (!read) return read.Failed();
  const archives::ArchiveFormat* format =
      read->empty() ? archives::FormatNamed(path) : archives::FormatOfStart(*read);
  return Contents{format, std::move(*read), std::nullopt};
}

Result<disk::Image> Parsed(const Contents& contents, const flux_image::FluxReading& how) {
  if (contents.file) return contents.format->readFrom(*contents.file, how);
  return contents.format->read(contents.bytes);
}

}  // namespace

bool ArchiveMedium::Claims(const std::string& path) {
  struct stat info {};
  const bool named = archives::FormatNamed(path) != nullptr;
  if (::stat(path.c_str(), &info) != 0) return named;
  if (!S_ISREG(info.st_mode)) return false;
  if (info.st_size == 0) return named;
  const Result<std::vector<uint8_t>> start = StartOf(path);
  // A file that cannot be read is no raw image either: claimed, so that the
  // check tells why, and the drive fails, not the kind.
  if (!start) return true;
  return archives::FormatOfStart(*start) != nullptr;
}

const archives::ArchiveFormat* ArchiveMedium::FormatOf(const std::string& path) {
  const Result<std::vector<uint8_t>> start = StartOf(path);
  if (start && !start->empty()) return archives::FormatOfStart(*start);
  return archives::FormatNamed(path);
}

Result<> ArchiveMedium::Check(const std::string& path) {
  const Result<Contents> contents = ContentsOf(path);
  if (!contents) return contents.Failed();
  const archives::ArchiveFormat* format = contents->format;
  if (!format) return Failure{"not an archive file"};
  if (!format->Read()) return Failure{std::string(format->aFile) + ": not supported"};
  if (contents->Empty()) {
    if (format->Written()) return {};
    return Failure{format->Files() + " are read, not written: name the copy " +
                   archives::SuffixesWritten() + " or .img"};
  }
  if (Result<disk::Image> parsed = Parsed(*contents, {true, false}); !parsed) {
    return parsed.Failed();
  }
  return {};
}

ArchiveMedium::ArchiveMedium(std::string path, uint8_t drive_type, SaveFailure on_save_failure,
                             Ending ending, Notice notice,
                             std::function<void(const std::string&)> host_error, bool rescue)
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
  const Result<Contents> contents = TakeFile();
  if (!contents) {
    protection_ = WriteProtection::CannotWrite("cannot be read: " + contents.Reason());
    mounted_ = false;
    return;
  }
  format_ = contents->format;
  if (!format_ || !format_->Read()) {
    protection_ = WriteProtection::CannotWrite("not an archive file");
    format_ = nullptr;
    mounted_ = false;
    return;
  }
  if (!format_->Written() && !protection_.Protected()) {
    protection_ = WriteProtection::CannotWrite(format_->Files() + " are read, not written");
  }
  if (format_->writeAllowed && !protection_.Protected()) {
    if (const Result<> allowed = format_->writeAllowed(contents->bytes); !allowed) {
      protection_ = WriteProtection::CannotWrite(allowed.Reason());
    }
  }
  if (file_fd_ < 0 && !protection_.Protected()) MakeFile();
  if (contents->Empty()) return;
  Result<disk::Image> parsed = Parsed(*contents, {false, rescue});
  if (!parsed) {
    protection_ = WriteProtection::CannotWrite(parsed.Reason());
    mounted_ = false;
    return;
  }
  image_ = std::move(*parsed);
  std::sort(image_.tracks.begin(), image_.tracks.end(), Before);
  // What the reader read past is told once, when the diskette goes in.
  for (const std::string& warning : image_.warnings) {
    if (notice_) notice_(warning);
  }
}

bool ArchiveMedium::WriteProtected() const {
  // A file that no longer reads as it did is never written over; what the
  // screen's line does not say is told once.
  if (!protection_.why.empty() && notice_ && !noticed_) {
    noticed_ = true;
    notice_(protection_.why);
  }
  return protection_.Protected();
}

ArchiveMedium::~ArchiveMedium() {
  Flush();
  if (file_fd_ >= 0) (void)CloseFile(file_fd_);
}

Result<ArchiveContents> ArchiveMedium::TakeFile() {
  const Result<int> fd = place_.Open(O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd) {
    file_fd_ = *fd;
    return ContentsOfOpened(file_fd_, path_);
  }
  if (errno != ENOENT) return fd.Failed();
  if (Result<> missing = MissingFileProblem(path_); !missing) return missing.Failed();
  return Contents{archives::FormatNamed(path_), {}, std::nullopt};
}

void ArchiveMedium::MakeFile() {
  const Result<int> fd = place_.Open(O_RDWR | O_CREAT | O_EXCL, 0644);
  if (!fd) {
    if (errno == EEXIST) {
      HostError("another program made the file since it went in");
    } else {
      protection_ = WriteProtection::CannotWrite(fd.Reason());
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
  Track* track = TrackHolding(image_, cylinder, head);
  if (!track) return platform::kStatusAddressMark;
  const int last = first + count - 1;
  size_t place = 0;
  for (int id = first; place < count; ++id) {
    Sector* sector =
        id > last ? nullptr : FindSector(*track, cylinder, head, static_cast<uint8_t>(id));
    if (!sector) return platform::kStatusSectorNotFound;
    const size_t offset = place * platform::kSectorBytes;
    if (in) {
      if (!Claimed()) return platform::kStatusWriteProtected;
      sector->data.assign(in + offset, in + offset + platform::kSectorBytes);
      sector->state = SectorState::kGood;
      dirty_ = true;
    } else if (disk::DeletedMark(sector->state)) {
      continue;
    } else {
      // The controller has moved the sector's bytes before it checks the CRC.
      if (out) std::memcpy(out + offset, sector->data.data(), platform::kSectorBytes);
      if (disk::BadCrc(sector->state)) return platform::kStatusCrcError;
    }
    ++place;
  }
  return platform::kStatusOk;
}

uint8_t ArchiveMedium::Format(uint8_t cylinder, uint8_t head,
                              std::span<const platform::AddressField> fields, uint8_t fill,
                              platform::Recording recording) {
  if (!mounted_) return platform::kStatusNotReady;
  if (fields.empty() || fields.size() > kMaxSectorsPerTrack) return platform::kStatusAddressMark;
  Track track{cylinder, head, recording, {}};
  if (track.recording.kbps == 0) {
    track.recording = platform::StandardRecording(drive_type_, static_cast<uint8_t>(fields.size()));
  }
  for (const platform::AddressField& field : fields) {
    if (field.sizeCode > kMaxSizeCode) return platform::kStatusAddressMark;
    track.sectors.push_back({{field.cylinder, field.head, field.sector, field.sizeCode},
                             SectorState::kGood,
                             std::vector<uint8_t>(disk::BytesOfSizeCode(field.sizeCode), fill)});
  }
  // Refused before any track is kept: the file could never be saved.
  if (format_ && format_->canHold) {
    if (const Result<> held = format_->canHold(track); !held) {
      if (notice_ && !cannot_hold_told_) notice_(held.Reason());
      cannot_hold_told_ = true;
      return platform::kStatusAddressMark;
    }
  }
  if (!Claimed()) return platform::kStatusWriteProtected;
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
  Track* track = TrackHolding(image_, cylinder, head);
  if (!track) return platform::kStatusAddressMark;
  const Sector* sector = FindSector(*track, cylinder, head, id);
  if (!sector) return platform::kStatusSectorNotFound;
  std::memcpy(out, sector->data.data(), platform::kSectorBytes);
  deleted = disk::DeletedMark(sector->state);
  return disk::BadCrc(sector->state) ? platform::kStatusCrcError : platform::kStatusOk;
}

uint16_t ArchiveMedium::RevolutionOf(uint8_t cylinder, uint8_t head, uint8_t id) const {
  const Track* track = disk::FindTrack(image_, cylinder, head);
  const Sector* sector =
      track ? disk::FindSector(*track, {cylinder, head, id, kBiosSizeCode}) : nullptr;
  return sector ? sector->reading : 0;
}

bool ArchiveMedium::KeepDamage(uint8_t cylinder, uint8_t head, uint8_t id,
                               platform::SectorOutcome outcome) {
  if (!mounted_ || !format_ || !format_->keepsDamage) return false;
  Track* track = disk::FindTrack(image_, cylinder, head);
  Sector* sector = track ? FindSector(*track, cylinder, head, id) : nullptr;
  if (!sector) return false;
  // A sector never read is as good as lost to the copy.
  sector->state = outcome == SectorState::kNotRead ? SectorState::kNotFound : outcome;
  if (!disk::HasData(sector->state)) sector->data.clear();
  dirty_ = true;
  return true;
}

Result<> ArchiveMedium::Claim() {
  if (claimed_) return {};
  if (const Result<> ours = StillTheFile(); !ours)
    return Failure{ours.Reason() + "; nothing is written"};
  // A file made at insertion is locked since.
  if (!made_) {
    if (Result<> locked = FileLocks::Run().Exclude(file_fd_); !locked) return locked;
  }
  claimed_ = true;
  return {};
}

bool ArchiveMedium::Claimed() {
  if (refused_ || file_fd_ < 0) return false;
  const Result<> claimed = Claim();
  if (!claimed) HostError(claimed.Reason());
  return claimed.Ok();
}

platform::Recording ArchiveMedium::TrackRecording(uint8_t cylinder, uint8_t head) const {
  const Track* track = disk::FindTrack(image_, cylinder, head);
  return track ? track->recording : platform::Recording{};
}

void ArchiveMedium::Flush() {
  bool unfinished = false;
  if (dirty_) {
    dirty_ = false;
    if (copying_) {
      copying_ = false;
      unfinished = true;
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
    if (place_.RemoveIf(made) && unfinished && notice_) notice_("removed, it was not finished");
    made_ = false;
  }
}

Result<> ArchiveMedium::Save() {
  // The drive's write-protect check keeps writes away; this keeps the file.
  if (!format_->Written()) return Failure{format_->Files() + " are only read"};
  // A signal before the save began leaves a finished copy to be saved.
  const bool ended_before = ending_ && ending_();
  const archives::SaveContext context{Now(), Comment(), drive_type_};
  // Serialised straight into the new file, never held whole beside the image,
  // and put only where the file that went in still is.
  return ReplaceFileAt(
      place_, [&](const ByteSink& out) { return format_->write(image_, context, out); },
      [&] { return !ended_before && ending_ && ending_(); }, [this] { return StillTheFile(); });
}

}  // namespace mirrox::host
