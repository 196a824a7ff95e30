#pragma once
// A fixed drive held in memory, with an optional capacity, for tests.

#include <map>
#include <optional>
#include <set>

#include "platform/file_store.h"

namespace mirrox::platform {

class MemoryFileStore : public FileStore {
 public:
  using Bytes = std::vector<uint8_t>;

  // A disk that is full once its files take `capacity_bytes`.
  explicit MemoryFileStore(std::optional<uint64_t> capacity_bytes = std::nullopt)
      : capacity_bytes_(capacity_bytes) {}

  uint16_t Create(const DosPath& path, CreateMode mode, std::unique_ptr<StoredFile>& file) override;
  uint16_t Open(const DosPath& path, uint8_t mode, std::unique_ptr<StoredFile>& file) override;
  uint16_t Delete(const DosPath& path) override;

  // The machine side, by names such as "MIRROX.BUF" or "SUB\\X.BUF".
  void MakeDirectory(const std::string& name);
  void Put(const std::string& name, Bytes bytes);
  // The file's bytes, to read, change or cut; nullptr when there is none.
  Bytes* Find(const std::string& name);
  bool Exists(const std::string& name) const { return files_.count(name) != 0; }
  size_t FileCount() const { return files_.size(); }

  // Faults, for the tests of what fails: the n-th call of a kind (from 1)
  // fails, or moves one byte less than asked; 0 for none.
  struct Faults {
    bool create = false;
    uint32_t failWrite = 0, shortWrite = 0, failRead = 0, shortRead = 0;
    bool close = false;
  } faults;

 private:
  class File;
  // 0 and the key of a file whose directories exist, or the DOS error.
  uint16_t Locate(const DosPath& path, std::string& key) const;
  uint64_t Room() const;

  std::optional<uint64_t> capacity_bytes_;
  uint32_t writes_ = 0;
  uint32_t reads_ = 0;
  std::map<std::string, std::shared_ptr<Bytes>> files_;
  std::set<std::string> directories_;
};

}  // namespace mirrox::platform
