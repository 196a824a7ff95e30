#include "platform/dos.h"

#include <algorithm>
#include <cstring>

#include "platform/dos_path.h"
#include "platform/fat_label.h"

namespace mirrox::platform {

namespace {
// DOS gives handles 0 to 4 to the standard devices, so files start at 5.
constexpr uint16_t kFirstHandle = 5;
constexpr size_t kMaxOpenFiles = 15;
// The tail area has 128 bytes, and the first holds the length.
constexpr size_t kTailChars = 127;
}  // namespace

Dos::Dos(Bios& bios, Ems& ems, Clock& clock, InterruptVectors& vectors)
    : bios_(bios), ems_(ems), clock_(clock), vectors_(vectors) {}

uint16_t Dos::Fail(uint16_t error) {
  last_error_ = error;
  return error;
}

bool Dos::IoctlIsRemovable(uint8_t drive_plus_one, uint16_t& ax) {
  // Zero stands for the current drive and 1 for A:, so 3 becomes drive number 2, which is C:.
  const uint8_t drive =
      drive_plus_one == 0 ? currentDrive : static_cast<uint8_t>(drive_plus_one - 1);
  if (ioctlFailure != 0) {
    ax = Fail(ioctlFailure);
    return false;
  }
  // BIOS drives are looked up first, so a number that is also mapped as a fixed drive is answered
  // here.
  if (bios_.HasDrive(drive)) {
    ax = fixedMediaDrives.count(drive) ? kMediaFixed : kMediaRemovable;
    return true;
  }
  if (fixed_.count(drive)) {
    ax = kMediaFixed;
    return true;
  }
  ax = Fail(kInvalidDrive);
  return false;
}

uint16_t Dos::FindFirst(const std::string& pattern, uint8_t attributes, std::string& name) {
  Enter();
  const std::string full = FullPath(pattern);
  const auto drive = static_cast<uint8_t>(full[0] - 'A');
  // Only label searches can find anything. This test precedes the drive checks, so a plain file
  // search on an unknown drive reports no more files, not an invalid drive.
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
  // Only the last component counts, without its extension, so a directory in front of the device
  // name makes no difference. FullPath has already upper-cased it, so lower-case names match too.
  const std::vector<std::string> parts = PathComponents(FullPath(name));
  if (parts.empty()) return false;
  return ems_.Present() && SplitPath(parts.back()).name == "EMMXXXX0";
}

uint16_t Dos::Locate(const std::string& name, FileStore*& store, DosPath& path) {
  const std::string full = FullPath(name);
  const auto drive = static_cast<uint8_t>(full[0] - 'A');
  auto fixed = fixed_.find(drive);
  if (fixed == fixed_.end()) {
    // Files on diskettes are not served: the program reaches them by track only.
    return Fail(bios_.HasDrive(drive) ? kAccessDenied : kInvalidDrive);
  }
  path = PathComponents(full);
  // A bare root such as "C:\" has no components and is refused like a malformed name. On success
  // the store pointer is borrowed; fixed_ keeps ownership.
  if (path.empty() || !std::all_of(path.begin(), path.end(), ValidComponent)) {
    return Fail(kPathNotFound);
  }
  store = fixed->second.get();
  return kDosOk;
}

uint16_t Dos::NewHandle(std::unique_ptr<StoredFile> file, uint16_t& handle) {
  // A full table closes the file here, because the caller has already given it up. The file is
  // null for the EMS device.
  if (files_.size() >= kMaxOpenFiles) {
    if (file) file->Close();
    return Fail(kTooManyOpenFiles);
  }
  // The lowest free number is taken: with 5 and 7 open, the next handle is 6.
  uint16_t next = kFirstHandle;
  while (files_.count(next)) ++next;
  files_[next] = OpenFileEntry{std::move(file)};
  handle = next;
  return kDosOk;
}

uint16_t Dos::Handle(const std::string& name, uint16_t& handle, const FileOpener& open) {
  Enter();
  // The device is tested before Locate, so opening it needs no file store.
  if (IsEmsDevice(name)) return NewHandle(nullptr, handle);
  FileStore* store = nullptr;
  DosPath path;
  if (const uint16_t error = Locate(name, store, path)) return error;
  std::unique_ptr<StoredFile> file;
  // Locate has already recorded its own error, but the opener returns a bare code that still has
  // to pass through Fail.
  if (const uint16_t error = open(*store, path, file)) return Fail(error);
  return NewHandle(std::move(file), handle);
}

uint16_t Dos::Create(const std::string& name, CreateMode mode, uint16_t& handle) {
  return Handle(name, handle, [mode](FileStore& store, const DosPath& path, auto& file) {
    return store.Create(path, mode, file);
  });
}

uint16_t Dos::CreateFile(const std::string& name, uint16_t& handle) {
  return Create(name, CreateMode::kTruncate, handle);
}

uint16_t Dos::CreateNewFile(const std::string& name, uint16_t& handle) {
  return Create(name, CreateMode::kNew, handle);
}

uint16_t Dos::OpenFile(const std::string& name, uint8_t mode, uint16_t& handle) {
  return Handle(name, handle, [mode](FileStore& store, const DosPath& path, auto& file) {
    return store.Open(path, mode, file);
  });
}

uint16_t Dos::ReadFile(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& moved) {
  Enter();
  moved = 0;
  auto it = files_.find(handle);
  if (it == files_.end()) return Fail(kInvalidHandle);
  // The EMS device has no file behind it, so a read succeeds with zero bytes moved.
  if (!it->second.file) return kDosOk;
  if (const uint16_t error = it->second.file->Read(buffer, count, moved)) return Fail(error);
  return kDosOk;
}

uint16_t Dos::WriteFile(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& moved) {
  Enter();
  moved = 0;
  auto it = files_.find(handle);
  if (it == files_.end()) return Fail(kInvalidHandle);
  if (!it->second.file) return kDosOk;
  if (const uint16_t error = it->second.file->Write(buffer, count, moved)) return Fail(error);
  return kDosOk;
}

uint16_t Dos::CloseFile(uint16_t handle) {
  auto it = files_.find(handle);
  if (it == files_.end()) return Fail(kInvalidHandle);
  // The entry is erased before the file is closed, so the handle is free again even when Close
  // reports an error.
  std::unique_ptr<StoredFile> file = std::move(it->second.file);
  files_.erase(it);
  if (file) {
    if (const uint16_t error = file->Close()) return Fail(error);
  }
  return kDosOk;
}

uint16_t Dos::DeleteFile(const std::string& asciiz) {
  Enter();
  // The name ends at the first NUL; without one, find returns npos and the whole string is used.
  const std::string name = asciiz.substr(0, asciiz.find('\0'));
  FileStore* store = nullptr;
  DosPath path;
  if (const uint16_t error = Locate(name, store, path)) return error;
  if (const uint16_t error = store->Delete(path)) return Fail(error);
  return kDosOk;
}

void Dos::SetCommandTail(const std::string& tail) {
  command_tail_.fill(0);
  const size_t length = std::min(tail.size(), kTailChars);
  command_tail_[0] = static_cast<uint8_t>(length);
  std::memcpy(command_tail_.data() + 1, tail.data(), length);
  // The length byte does not count the carriage return: a three-character tail stores 3, the text,
  // then the return at index 4. A tail of 127 characters fills the array and gets none.
  if (length < kTailChars) command_tail_[length + 1] = '\r';
}

void Dos::SetEnvironment(const std::vector<std::string>& entries) {
  environment_ = EnvironmentBlockOf(entries);
}

std::vector<uint8_t> Dos::EnvironmentBlockOf(const std::vector<std::string>& entries) {
  std::vector<uint8_t> block;
  for (const std::string& entry : entries) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(0);
  }
  if (entries.empty()) block.push_back(0);
  block.push_back(0);
  return block;
}

void Dos::MapFixedDrive(uint8_t drive, std::unique_ptr<FileStore> store) {
  // Mapping a drive again destroys its former store, and pointers FixedDrive returned for that
  // store then dangle.
  fixed_[drive] = std::move(store);
}

FileStore* Dos::FixedDrive(uint8_t drive) {
  auto it = fixed_.find(drive);
  return it == fixed_.end() ? nullptr : it->second.get();
}

}  // namespace mirrox::platform
