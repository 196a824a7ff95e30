#include "host/files/private_drive.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include "platform/dos.h"

namespace mirrox::host {

namespace fs = std::filesystem;

PrivateDrive::PrivateDrive(std::string parent, std::function<void(const std::string&)> report)
    : parent_(std::move(parent)), report_(std::move(report)) {}

PrivateDrive::~PrivateDrive() {
  if (!directory_) return;
  std::error_code error;
  fs::remove_all(directory_->root(), error);
}

uint16_t PrivateDrive::Nothing(const platform::DosPath& path) {
  return path.size() > 1 ? uint16_t{platform::kPathNotFound} : uint16_t{platform::kFileNotFound};
}

uint16_t PrivateDrive::Create(const platform::DosPath& path, platform::CreateMode mode,
                              std::unique_ptr<platform::StoredFile>& file) {
  if (!directory_) {
    std::string pattern = (fs::path(parent_) / "mirrox-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      if (report_) {
        report_("cannot make a private directory in " + parent_ + ": " + std::strerror(errno));
      }
      return platform::kAccessDenied;
    }
    directory_ = std::make_unique<HostDirectory>(pattern);
  }
  return directory_->Create(path, mode, file);
}

uint16_t PrivateDrive::Open(const platform::DosPath& path, uint8_t mode,
                            std::unique_ptr<platform::StoredFile>& file) {
  return directory_ ? directory_->Open(path, mode, file) : Nothing(path);
}

uint16_t PrivateDrive::Delete(const platform::DosPath& path) {
  return directory_ ? directory_->Delete(path) : Nothing(path);
}

}  // namespace mirrox::host
