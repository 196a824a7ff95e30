/*
 * Serves DOS file calls from a host directory. Create, Open and Delete first turn the DOS path
 * into a host path through Locate, which walks it with Resolve and turns away held files and
 * directories. OpenRegular then opens the file and checks what was really opened, and a HostFile
 * takes over the descriptor. CreateNew records the device and inode of what it makes in created_,
 * which Create and Delete consult before they empty or remove a file.
 */
#include "host/files/host_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "host/files/file_io.h"
#include "platform/dos.h"

namespace mirrox::host {

namespace fs = std::filesystem;
using platform::kAccessDenied;
using platform::kDosOk;

namespace {

// Folds ASCII letters only; other bytes stay as they are, whatever the locale.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// An entry of `directory` named like `component`, whatever its case on the host.
std::optional<fs::path> FindEntry(const fs::path& directory, const std::string& component) {
  std::error_code error;
  // The exact name goes first: where both "A.TXT" and "a.txt" exist, a request for "A.TXT" gets
  // the former. The scan below folds only the host's name, so `component` must already be in upper
  // case to match there.
  if (fs::exists(directory / component, error)) return directory / component;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    if (Upper(entry.path().filename().string()) == component) return entry.path();
  }
  return std::nullopt;
}

// Owns the descriptor from construction until Close or destruction, whichever comes first.
class HostFile : public platform::StoredFile {
 public:
  explicit HostFile(int fd) : fd_(fd) {}
  ~HostFile() override {
    if (fd_ >= 0) (void)CloseFile(fd_);
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  uint16_t Read(uint8_t* buffer, uint16_t count, uint16_t& moved) override {
    moved = 0;
    while (moved < count) {
      const ssize_t n = Retried([&] { return ::read(fd_, buffer + moved, count - moved); });
      if (n < 0) return kAccessDenied;
      if (n == 0) break;
      // Each read asks for no more than what is left, so the sum stays within `count` and fits 16
      // bits.
      moved = static_cast<uint16_t>(moved + n);
    }
    return kDosOk;
  }

  uint16_t Write(const uint8_t* buffer, uint16_t count, uint16_t& moved) override {
    moved = 0;
    // Asked for 512 bytes with room for 200, the first write moves 200, the next fails with
    // ENOSPC, and the caller gets success with `moved` at 200.
    while (moved < count) {
      const ssize_t n = Retried([&] { return ::write(fd_, buffer + moved, count - moved); });
      if (n < 0 && errno == ENOSPC) break;  // a full disk: a short count, as DOS gives
      if (n < 0) return kAccessDenied;
      moved = static_cast<uint16_t>(moved + n);
    }
    return kDosOk;
  }

  uint16_t Close() override {
    const int fd = fd_;
    // Cleared before the close, so that the destructor does not close the same number again, which
    // may by then belong to another file.
    fd_ = -1;
    return CloseFile(fd) ? uint16_t{kDosOk} : uint16_t{kAccessDenied};
  }

 private:
  int fd_;
};

}  // namespace

// Sets `host` even when a name is missing: for DIR and NEW.TXT with only "dir" present it is
// root_/dir/NEW.TXT with kMissingFile, the path CreateNew then uses. An empty path yields the root
// itself, which Locate refuses as a directory.
HostDirectory::Lookup HostDirectory::Resolve(const platform::DosPath& path, fs::path& host) const {
  fs::path current = root_;
  for (size_t i = 0; i < path.size(); ++i) {
    std::optional<fs::path> entry = FindEntry(current, path[i]);
    const bool last = i + 1 == path.size();
    if (!entry) {
      host = current / path[i];
      return last ? Lookup::kMissingFile : Lookup::kMissingPath;
    }
    std::error_code error;
    if (!last && !fs::is_directory(*entry, error)) return Lookup::kMissingPath;
    current = *entry;
  }
  host = current;
  return Lookup::kFound;
}

uint16_t HostDirectory::Locate(const platform::DosPath& path, bool may_be_missing,
                               fs::path& host) const {
  const Lookup lookup = Resolve(path, host);
  if (lookup == Lookup::kMissingPath) return platform::kPathNotFound;
  // A diskette of the run's drives is not a file of this drive, whatever its name here.
  if (held_ && held_->Holds(host)) return platform::kSharingViolation;
  // Answered only after the held check, since a held path may name a file that does not exist yet.
  if (lookup == Lookup::kMissingFile) {
    return may_be_missing ? uint16_t{kDosOk} : uint16_t{platform::kFileNotFound};
  }
  std::error_code error;
  // The link itself is examined, so a link to a directory passes here and is refused later by
  // O_NOFOLLOW or by the lstat in Delete.
  if (fs::is_directory(fs::symlink_status(host, error))) return kAccessDenied;
  return kDosOk;
}

uint16_t HostDirectory::OpenRegular(const fs::path& host, int flags, int& fd, FileId& id) const {
  // Not blocking, so that a FIFO or a device answers at once, and is refused.
  const Result<int> opened = OpenFile(host.string(), flags | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (!opened) {
    // Reads the errno of the failed open, so no other call may come between.
    return errno == EEXIST ? uint16_t{platform::kFileExists} : uint16_t{kAccessDenied};
  }
  fd = *opened;
  struct stat info {};
  // Asks the descriptor, not the path, so the answer holds for the opened file even if the name
  // changes meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    (void)CloseFile(fd);
    return kAccessDenied;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  id = {info.st_dev, info.st_ino};
  return kDosOk;
}

uint16_t HostDirectory::CreateNew(const fs::path& host,
                                  std::unique_ptr<platform::StoredFile>& file) {
  int fd = -1;
  FileId id;
  if (const uint16_t error = OpenRegular(host, O_RDWR | O_CREAT | O_EXCL, fd, id)) return error;
  created_.insert(id);
  file = std::make_unique<HostFile>(fd);
  return kDosOk;
}

uint16_t HostDirectory::Create(const platform::DosPath& path, platform::CreateMode mode,
                               std::unique_ptr<platform::StoredFile>& file) {
  fs::path host;
  if (const uint16_t error = Locate(path, true, host)) return error;
  std::error_code error;
  const bool exists = fs::exists(fs::symlink_status(host, error));
  // With kNew an existing name goes this way too; O_EXCL then makes the open fail and the caller
  // gets kFileExists.
  if (!exists || mode == platform::CreateMode::kNew) return CreateNew(host, file);
  int fd = -1;
  FileId id;
  // Opened without O_TRUNC: the content must survive until created_ shows that the run made this
  // file.
  if (const uint16_t failure = OpenRegular(host, O_RDWR, fd, id)) return failure;
  // Emptying a file is the run's right only over a file it made.
  if (!created_.count(id) || Retried([&] { return ::ftruncate(fd, 0); }) != 0) {
    (void)CloseFile(fd);
    return kAccessDenied;
  }
  file = std::make_unique<HostFile>(fd);
  return kDosOk;
}

uint16_t HostDirectory::Open(const platform::DosPath& path, uint8_t mode,
                             std::unique_ptr<platform::StoredFile>& file) {
  fs::path host;
  if (const uint16_t error = Locate(path, false, host)) return error;
  const int flags = mode == platform::kOpenRead    ? O_RDONLY
                    : mode == platform::kOpenWrite ? O_WRONLY
                                                   : O_RDWR;
  int fd = -1;
  FileId id;
  if (const uint16_t error = OpenRegular(host, flags, fd, id)) return error;
  file = std::make_unique<HostFile>(fd);
  return kDosOk;
}

uint16_t HostDirectory::Delete(const platform::DosPath& path) {
  fs::path host;
  if (const uint16_t error = Locate(path, false, host)) return error;
  struct stat info {};
  if (::lstat(host.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      !created_.count({info.st_dev, info.st_ino})) {
    return kAccessDenied;
  }
  if (Retried([&] { return ::unlink(host.c_str()); }) != 0) return kAccessDenied;
  // The file system may give the freed inode number to a new file, which must not pass for one the
  // run created.
  created_.erase({info.st_dev, info.st_ino});
  return kDosOk;
}

}  // namespace mirrox::host
