/*
 * Serves DOS file calls from a host directory tree. Create, Open and Delete take a path in parts,
 * which Resolve walks from the root one part at a time, matching names whatever their ASCII case.
 * Locate turns the outcome into a DOS error code, zero for success, and turns directories away.
 * OpenHost then wraps the host descriptor in a HostFile, which owns it until Close or the
 * destructor.
 */
#include "host/host_directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/dos.h"

namespace mirrox::host {

namespace fs = std::filesystem;
using platform::kAccessDenied;
using platform::kDosOk;

namespace {

// Folds ASCII letters alone: 'a' (97) becomes 'A' (65), while the bytes of accented letters stay
// as they are.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

// An entry of `directory` named like `component`, whatever its case on the host.
std::optional<fs::path> FindEntry(const fs::path& directory, const std::string& component) {
  std::error_code error;
  // An exact match wins, which settles the choice between host names that differ only in case.
  if (fs::exists(directory / component, error)) return directory / component;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    // The host name alone is folded, so `component` must already be in capitals to match here.
    if (Upper(entry.path().filename().string()) == component) return entry.path();
  }
  return std::nullopt;
}

class HostFile : public platform::StoredFile {
 public:
  explicit HostFile(int fd) : fd_(fd) {}
  ~HostFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  // Loops because read may give fewer bytes than asked. The end of the file is a success with a
  // short count; on an error `moved` still tells what arrived before it.
  uint16_t Read(uint8_t* buffer, uint16_t count, uint16_t& moved) override {
    moved = 0;
    while (moved < count) {
      const ssize_t n = ::read(fd_, buffer + moved, count - moved);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return kAccessDenied;
      if (n == 0) break;
      moved = static_cast<uint16_t>(moved + n);
    }
    return kDosOk;
  }

  uint16_t Write(const uint8_t* buffer, uint16_t count, uint16_t& moved) override {
    moved = 0;
    while (moved < count) {
      const ssize_t n = ::write(fd_, buffer + moved, count - moved);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == ENOSPC) break;  // a full disk: a short count, as DOS gives
      if (n < 0) return kAccessDenied;
      moved = static_cast<uint16_t>(moved + n);
    }
    return kDosOk;
  }

  uint16_t Close() override {
    const int fd = fd_;
    // Forgotten before the close, so that the destructor does not close the same number again.
    fd_ = -1;
    return ::close(fd) == 0 ? uint16_t{kDosOk} : uint16_t{kAccessDenied};
  }

 private:
  int fd_;
};

}  // namespace

HostDirectory::Lookup HostDirectory::Resolve(const platform::DosPath& path, fs::path& host) const {
  fs::path current = root_;
  for (size_t i = 0; i < path.size(); ++i) {
    std::optional<fs::path> entry = FindEntry(current, path[i]);
    const bool last = i + 1 == path.size();
    if (!entry) {
      // For a missing last part this is the path Create will make, spelled as the caller gave it.
      host = current / path[i];
      return last ? Lookup::kMissingFile : Lookup::kMissingPath;
    }
    std::error_code error;
    // A plain file in the middle of the path counts as a missing path.
    if (!last && !fs::is_directory(*entry, error)) return Lookup::kMissingPath;
    current = *entry;
  }
  host = current;
  return Lookup::kFound;
}

uint16_t HostDirectory::Locate(const platform::DosPath& path, bool may_be_missing,
                               fs::path& host) const {
  switch (Resolve(path, host)) {
    case Lookup::kFound:
      break;
    case Lookup::kMissingFile:
      return may_be_missing ? uint16_t{kDosOk} : uint16_t{platform::kFileNotFound};
    case Lookup::kMissingPath:
      return platform::kPathNotFound;
  }
  std::error_code error;
  if (fs::is_directory(host, error)) return kAccessDenied;
  return kDosOk;
}

uint16_t HostDirectory::OpenHost(const fs::path& host, int flags,
                                 std::unique_ptr<platform::StoredFile>& file) {
  // The 0600 matters only when O_CREAT makes the file: its owner alone may then read and write it.
  const int fd = ::open(host.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? uint16_t{platform::kFileExists} : uint16_t{kAccessDenied};
  file = std::make_unique<HostFile>(fd);
  return kDosOk;
}

uint16_t HostDirectory::Create(const platform::DosPath& path, platform::CreateMode mode,
                               std::unique_ptr<platform::StoredFile>& file) {
  fs::path host;
  if (const uint16_t error = Locate(path, true, host)) return error;
  // Resolve has already put in the host's own spelling, so an existing readme.txt makes O_EXCL
  // fail for README.TXT too.
  const int exclusive = mode == platform::CreateMode::kNew ? O_EXCL : O_TRUNC;
  return OpenHost(host, O_RDWR | O_CREAT | exclusive, file);
}

uint16_t HostDirectory::Open(const platform::DosPath& path, uint8_t mode,
                             std::unique_ptr<platform::StoredFile>& file) {
  fs::path host;
  if (const uint16_t error = Locate(path, false, host)) return error;
  const int flags = mode == platform::kOpenRead    ? O_RDONLY
                    : mode == platform::kOpenWrite ? O_WRONLY
                                                   : O_RDWR;
  return OpenHost(host, flags, file);
}

uint16_t HostDirectory::Delete(const platform::DosPath& path) {
  fs::path host;
  if (const uint16_t error = Locate(path, false, host)) return error;
  std::error_code error;
  // False covers both a failed removal and a file that went away after Locate found it.
  return fs::remove(host, error) ? uint16_t{kDosOk} : uint16_t{kAccessDenied};
}

}  // namespace mirrox::host
