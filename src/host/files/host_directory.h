#pragma once
// A fixed drive over a host directory. DOS names match host names whatever
// their case; nothing outside the directory can be named. The run never
// follows a link at the last name, uses only regular files, empties or
// deletes only files it created itself, and leaves alone the files the
// drives hold.

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <utility>

#include "host/files/held_files.h"
#include "platform/file_store.h"

namespace mirrox::host {

class HostDirectory : public platform::FileStore {
 public:
  HostDirectory(std::filesystem::path root, const HeldFiles* held = nullptr)
      : root_(std::move(root)), held_(held) {}

  uint16_t Create(const platform::DosPath& path, platform::CreateMode mode,
                  std::unique_ptr<platform::StoredFile>& file) override;
  uint16_t Open(const platform::DosPath& path, uint8_t mode,
                std::unique_ptr<platform::StoredFile>& file) override;
  uint16_t Delete(const platform::DosPath& path) override;
  const std::filesystem::path& root() const { return root_; }

 private:
  enum class Lookup { kFound, kMissingFile, kMissingPath };
  using FileId = std::pair<dev_t, ino_t>;
  Lookup Resolve(const platform::DosPath& path, std::filesystem::path& host) const;
  // 0 and the host path of a file that may be missing when `may_be_missing`.
  uint16_t Locate(const platform::DosPath& path, bool may_be_missing,
                  std::filesystem::path& host) const;
  // A regular file opened without following a link, or the DOS error.
  uint16_t OpenRegular(const std::filesystem::path& host, int flags, int& fd, FileId& id) const;
  uint16_t CreateNew(const std::filesystem::path& host,
                     std::unique_ptr<platform::StoredFile>& file);

  std::filesystem::path root_;
  const HeldFiles* held_;
  std::set<FileId> created_;  // by this run
};

}  // namespace mirrox::host
