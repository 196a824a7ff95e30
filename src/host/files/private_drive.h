#pragma once
// The default C:, for the buffer file: a directory only this run can reach,
// made under the temporary directory when the first file is created on it,
// and removed with all it holds when the run ends. A run that keeps its
// image in memory never touches the disk for it.

#include <functional>
#include <memory>
#include <string>

#include "host/files/host_directory.h"

namespace mirrox::host {

class PrivateDrive : public platform::FileStore {
 public:
  // `report` tells why the directory could not be made.
  PrivateDrive(std::string parent, std::function<void(const std::string&)> report);
  ~PrivateDrive() override;
  PrivateDrive(const PrivateDrive&) = delete;
  PrivateDrive& operator=(const PrivateDrive&) = delete;

  uint16_t Create(const platform::DosPath& path, platform::CreateMode mode,
                  std::unique_ptr<platform::StoredFile>& file) override;
  uint16_t Open(const platform::DosPath& path, uint8_t mode,
                std::unique_ptr<platform::StoredFile>& file) override;
  uint16_t Delete(const platform::DosPath& path) override;

 private:
  // A drive with nothing on it yet answers as an empty one.
  static uint16_t Nothing(const platform::DosPath& path);

  std::string parent_;
  std::function<void(const std::string&)> report_;
  std::unique_ptr<HostDirectory> directory_;
};

}  // namespace mirrox::host
