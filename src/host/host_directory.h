#pragma once
// A fixed drive over a host directory. DOS names match host names whatever
// their case; nothing outside the directory can be named.

#include <filesystem>

#include "platform/file_store.h"

namespace mirrox::host {

class HostDirectory : public platform::FileStore {
 public:
  explicit HostDirectory(std::filesystem::path root) : root_(std::move(root)) {}

  uint16_t Create(const platform::DosPath& path, platform::CreateMode mode,
                  std::unique_ptr<platform::StoredFile>& file) override;
  uint16_t Open(const platform::DosPath& path, uint8_t mode,
                std::unique_ptr<platform::StoredFile>& file) override;
  uint16_t Delete(const platform::DosPath& path) override;
  const std::filesystem::path& root() const { return root_; }

 private:
  enum class Lookup { kFound, kMissingFile, kMissingPath };
  Lookup Resolve(const platform::DosPath& path, std::filesystem::path& host) const;
  // 0 and the host path of a file that may be missing when `may_be_missing`.
  uint16_t Locate(const platform::DosPath& path, bool may_be_missing,
                  std::filesystem::path& host) const;
  static uint16_t OpenHost(const std::filesystem::path& host, int flags,
                           std::unique_ptr<platform::StoredFile>& file);

  std::filesystem::path root_;
};

}  // namespace mirrox::host
