/*
 * Puts off making its directory until the first Create, then hands the calls to a HostDirectory
 * rooted there. Until then directory_ is null, Open and Delete answer through Nothing, and the
 * destructor has nothing to remove. Failures to make or remove the directory are told through
 * report_ where one was given.
 */
#include "host/files/private_drive.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include "host/files/file_io.h"
#include "platform/dos.h"

namespace mirrox::host {

namespace fs = std::filesystem;

PrivateDrive::PrivateDrive(std::string parent, std::function<void(const std::string&)> report)
    : parent_(std::move(parent)), report_(std::move(report)) {}

PrivateDrive::~PrivateDrive() {
  if (!directory_) return;
  // A removal that a signal or a busy file system interrupts is tried again.
  constexpr int kAttempts = 3;
  std::error_code error;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    error.clear();
    fs::remove_all(directory_->root(), error);
    if (!error) return;
  }
  if (report_) {
    report_("cannot remove the private directory " + directory_->root().string() + ": " +
            error.message());
  }
}

uint16_t PrivateDrive::Nothing(const platform::DosPath& path) {
  // A single component lies in the root, so only the file is missing; with two or more, the first
  // directory is missing already.
  return path.size() > 1 ? uint16_t{platform::kPathNotFound} : uint16_t{platform::kFileNotFound};
}

uint16_t PrivateDrive::Create(const platform::DosPath& path, platform::CreateMode mode,
                              std::unique_ptr<platform::StoredFile>& file) {
  if (!directory_) {
    const std::string pattern = (fs::path(parent_) / "mirrox-XXXXXX").string();
    std::string made;
    // mkdtemp writes the chosen name into `made` and gives the directory mode 0700.
    if (!Retried([&] {
          made = pattern;  // each attempt fills in a fresh pattern
          return ::mkdtemp(made.data());
        })) {
      if (report_) {
        report_("cannot make a private directory in " + parent_ + ": " + std::strerror(errno));
      }
      // directory_ stays null, so the next Create tries again.
      return platform::kAccessDenied;
    }
    // No HeldFiles is passed, so Locate skips the held check on this drive.
    directory_ = std::make_unique<HostDirectory>(made);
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
