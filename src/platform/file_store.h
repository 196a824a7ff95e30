#pragma once
// The files of a fixed drive, as the DOS file services reach them: named by
// the components of a full DOS path below the drive's root, each an
// upper-case DOS name. Every answer is a DOS error code, 0 for success.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mirrox::platform {

using DosPath = std::vector<std::string>;

class StoredFile {
 public:
  virtual ~StoredFile() = default;
  // `moved` is the count actually read; fewer at the end of the file.
  virtual uint16_t Read(uint8_t* buffer, uint16_t count, uint16_t& moved) = 0;
  // `moved` is the count actually written; fewer when the disk is full.
  virtual uint16_t Write(const uint8_t* buffer, uint16_t count, uint16_t& moved) = 0;
  virtual uint16_t Close() = 0;
};

enum class CreateMode : uint8_t {
  kTruncate,  // function 3Ch: a file of that name is emptied
  kNew,       // function 5Bh: a file of that name is left alone and the call fails
};

class FileStore {
 public:
  virtual ~FileStore() = default;
  virtual uint16_t Create(const DosPath& path, CreateMode mode,
                          std::unique_ptr<StoredFile>& file) = 0;
  virtual uint16_t Open(const DosPath& path, uint8_t mode, std::unique_ptr<StoredFile>& file) = 0;
  virtual uint16_t Delete(const DosPath& path) = 0;
};

}  // namespace mirrox::platform
