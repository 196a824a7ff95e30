#include "platform/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos_path.h"
#include "platform/fat_label.h"

namespace mirrox::platform {

namespace fs = std::filesystem;

namespace {
constexpr uint16_t kFirstHandle = 5;
constexpr size_t kMaxOpenFiles = 15;

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

// An entry of `directory` named like `component`, whatever its case on the host.
std::optional<fs::path> FindEntry(const fs::path& directory, const std::string& component) {
  std::error_code error;
  if (fs::exists(directory / component, error)) return directory / component;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    if (Upper(entry.path().filename().string()) == component) return entry.path();
  }
  return std::nullopt;
}
}  // namespace

Dos::Dos(Bios& bios, Ems& ems, Clock& clock, InterruptVectors& vectors)
    : bios_(bios), ems_(ems), clock_(clock), vectors_(vectors) {}

Dos::~Dos() {
  for (auto& [handle, file] : files_) {
    if (file.fd >= 0) ::close(file.fd);
  }
}

uint16_t Dos::Fail(uint16_t error) {
  last_error_ = error;
  return error;
}

bool Dos::IoctlIsRemovable(uint8_t drive_plus_one, uint16_t& ax) {
  const uint8_t drive =
      drive_plus_one == 0 ? currentDrive : static_cast<uint8_t>(drive_plus_one - 1);
  if (ioctlFailure != 0) {
    ax = Fail(ioctlFailure);
    return false;
  }
  if (bios_.HasDrive(drive)) {
    ax = fixedMediaDrives.count(drive) ? 1 : 0;
    return true;
  }
  if (fixed_.count(drive)) {
    ax = 1;
    return true;
  }
  ax = Fail(kInvalidDrive);
  return false;
}

uint16_t Dos::FindFirst(const std::string& pattern, uint8_t attributes, std::string& name) {
  const std::string full = FullPath(pattern);
  const auto drive = static_cast<uint8_t>(full[0] - 'A');
  if (!(attributes & kVolumeLabelAttribute)) return Fail(kNoMoreFiles);
  if (bios_.HasDrive(drive)) return LabelOfDiskette(drive, name);
  if (fixed_.count(drive)) return Fail(kNoMoreFiles);
  return Fail(kInvalidDrive);
}

uint16_t Dos::LabelOfDiskette(uint8_t drive, std::string& name) {
  Medium* medium = bios_.MediumIn(drive);
  if (!medium) return Fail(kDriveNotReady);
  const uint16_t result = ReadFatVolumeLabel(*medium, name);
  return result == kDosOk ? uint16_t{kDosOk} : Fail(result);
}

std::string Dos::FullPath(const std::string& path) const {
  return ExpandPath(path, static_cast<char>('A' + currentDrive), "\\");
}

bool Dos::IsEmsDevice(const std::string& name) const {
  const std::vector<std::string> parts = PathComponents(FullPath(name));
  if (parts.empty()) return false;
  return ems_.Present() && SplitPath(parts.back()).name == "EMMXXXX0";
}

Dos::Lookup Dos::Resolve(const std::string& name, fs::path& host, uint8_t& drive) const {
  const std::string full = FullPath(name);
  drive = static_cast<uint8_t>(full[0] - 'A');
  auto fixed = fixed_.find(drive);
  if (fixed == fixed_.end()) return Lookup::kNoFixedDrive;
  const std::vector<std::string> parts = PathComponents(full);
  if (parts.empty()) return Lookup::kInvalid;
  fs::path current = fixed->second.root;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!ValidComponent(parts[i])) return Lookup::kInvalid;
    std::optional<fs::path> entry = FindEntry(current, parts[i]);
    const bool last = i + 1 == parts.size();
    if (!entry) {
      host = current / parts[i];
      return last ? Lookup::kMissingFile : Lookup::kMissingPath;
    }
    std::error_code error;
    if (!last && !fs::is_directory(*entry, error)) return Lookup::kMissingPath;
    current = *entry;
  }
  host = current;
  return Lookup::kFound;
}

uint16_t Dos::NewHandle(OpenFileEntry entry, uint16_t& handle) {
  if (files_.size() >= kMaxOpenFiles) {
    if (entry.fd >= 0) ::close(entry.fd);
    return Fail(kTooManyOpenFiles);
  }
  uint16_t next = kFirstHandle;
  while (files_.count(next)) ++next;
  files_[next] = entry;
  handle = next;
  return kDosOk;
}

uint16_t Dos::Locate(const std::string& name, bool may_be_missing, fs::path& host, uint8_t& drive) {
  switch (Resolve(name, host, drive)) {
    case Lookup::kFound:
      break;
    case Lookup::kMissingFile:
      if (!may_be_missing) return Fail(kFileNotFound);
      return kDosOk;
    case Lookup::kNoFixedDrive:
      // Files on diskettes are not served: the program reaches them by track only.
      return Fail(bios_.HasDrive(drive) ? kAccessDenied : kInvalidDrive);
    case Lookup::kMissingPath:
    case Lookup::kInvalid:
      return Fail(kPathNotFound);
  }
  std::error_code error;
  if (fs::is_directory(host, error)) return Fail(kAccessDenied);
  return kDosOk;
}

uint16_t Dos::OpenHost(const fs::path& host, int flags, uint8_t drive, uint16_t& handle) {
  const int fd = ::open(host.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(kAccessDenied);
  return NewHandle({fd, false, drive}, handle);
}

uint16_t Dos::CreateFile(const std::string& name, uint16_t& handle) {
  if (IsEmsDevice(name)) return NewHandle({-1, true, 0}, handle);
  fs::path host;
  uint8_t drive = 0;
  if (const uint16_t error = Locate(name, true, host, drive)) return error;
  return OpenHost(host, O_RDWR | O_CREAT | O_TRUNC, drive, handle);
}

uint16_t Dos::OpenFile(const std::string& name, uint8_t mode, uint16_t& handle) {
  if (IsEmsDevice(name)) return NewHandle({-1, true, 0}, handle);
  fs::path host;
  uint8_t drive = 0;
  if (const uint16_t error = Locate(name, false, host, drive)) return error;
  const int flags = mode == kOpenRead ? O_RDONLY : mode == kOpenWrite ? O_WRONLY : O_RDWR;
  return OpenHost(host, flags, drive, handle);
}

uint16_t Dos::ReadFile(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& moved) {
  moved = 0;
  auto it = files_.find(handle);
  if (it == files_.end()) return Fail(kInvalidHandle);
  if (it->second.device) return kDosOk;
  while (moved < count) {
    const ssize_t n = ::read(it->second.fd, buffer + moved, count - moved);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(kAccessDenied);
    if (n == 0) break;
    moved = static_cast<uint16_t>(moved + n);
  }
  return kDosOk;
}

uint64_t Dos::UsedBytes(uint8_t drive) const {
  uint64_t used = 0;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(fixed_.at(drive).root, error)) {
    if (entry.is_regular_file(error)) used += entry.file_size(error);
  }
  return used;
}

uint16_t Dos::WriteFile(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& moved) {
  moved = 0;
  auto it = files_.find(handle);
  if (it == files_.end()) return Fail(kInvalidHandle);
  const OpenFileEntry& file = it->second;
  if (file.device) return kDosOk;
  uint16_t allowed = count;
  if (const auto& capacity = fixed_.at(file.drive).capacityBytes) {
    struct stat info {};
    const off_t position = ::lseek(file.fd, 0, SEEK_CUR);
    ::fstat(file.fd, &info);
    const uint64_t end = static_cast<uint64_t>(position) + count;
    const uint64_t growth =
        end > static_cast<uint64_t>(info.st_size) ? end - static_cast<uint64_t>(info.st_size) : 0;
    const uint64_t used = UsedBytes(file.drive);
    const uint64_t room = *capacity > used ? *capacity - used : 0;
    if (growth > room) allowed = static_cast<uint16_t>(count - (growth - room));
  }
  while (moved < allowed) {
    const ssize_t n = ::write(file.fd, buffer + moved, allowed - moved);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOSPC) break;  // a full disk: a short count, as DOS gives
    if (n < 0) return Fail(kAccessDenied);
    moved = static_cast<uint16_t>(moved + n);
  }
  return kDosOk;
}

uint16_t Dos::CloseFile(uint16_t handle) {
  auto it = files_.find(handle);
  if (it == files_.end()) return Fail(kInvalidHandle);
  const int fd = it->second.fd;
  files_.erase(it);
  if (fd >= 0 && ::close(fd) != 0) return Fail(kAccessDenied);
  return kDosOk;
}

uint16_t Dos::DeleteFile(const std::string& asciiz) {
  const std::string name = asciiz.substr(0, asciiz.find('\0'));
  fs::path host;
  uint8_t drive = 0;
  if (const uint16_t error = Locate(name, false, host, drive)) return error;
  std::error_code error;
  if (!fs::remove(host, error)) return Fail(kAccessDenied);
  return kDosOk;
}

void Dos::SetCommandTail(const std::string& tail) {
  command_tail_.fill(0);
  const size_t length = std::min<size_t>(tail.size(), 127);
  command_tail_[0] = static_cast<uint8_t>(length);
  std::memcpy(command_tail_.data() + 1, tail.data(), length);
  if (length < 127) command_tail_[length + 1] = '\r';
}

void Dos::SetEnvironment(const std::vector<std::string>& entries) {
  environment_.clear();
  for (const std::string& entry : entries) {
    environment_.insert(environment_.end(), entry.begin(), entry.end());
    environment_.push_back(0);
  }
  if (entries.empty()) environment_.push_back(0);
  environment_.push_back(0);
}

void Dos::MapFixedDrive(uint8_t drive, FixedDrive fixed) {
  fixed_[drive] = std::move(fixed);
}

}  // namespace mirrox::platform
