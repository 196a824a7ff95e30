#pragma once
// A file's bytes read where they lie, a part at a time, for the formats whose
// files are far larger than the diskettes they hold (flux images): a reader
// asks for the parts it needs and never holds the whole file. The parts a
// reader asks for lie inside the size the source had when it was opened; one
// that cannot be read whole (the file shrank, the disk failed) fails.

#include <cstdint>
#include <span>
#include <string>

#include "host/base/result.h"

namespace mirrox::host {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // `out.size()` bytes from `offset`.
  virtual Result<> Read(uint64_t offset, std::span<uint8_t> out) const = 0;
  // Whether `bytes` from `offset` lie inside the source.
  bool Holds(uint64_t offset, uint64_t bytes) const {
    return offset <= Size() && bytes <= Size() - offset;
  }
};

// Bytes in memory, for tests and fuzzers.
class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  Result<> Read(uint64_t offset, std::span<uint8_t> out) const override;

 private:
  std::span<const uint8_t> bytes_;
};

// An open regular file, read with pread; closed when the source goes.
class FileSource final : public ByteSource {
 public:
  static Result<FileSource> Open(const std::string& path);
  // The file open as `fd`, read through a descriptor of its own.
  static Result<FileSource> OfOpened(int fd);
  FileSource(FileSource&& other) noexcept;
  FileSource& operator=(FileSource&& other) noexcept;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override;

  uint64_t Size() const override { return size_; }
  Result<> Read(uint64_t offset, std::span<uint8_t> out) const override;

 private:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  // Takes `fd`, closing it when it is no regular file.
  static Result<FileSource> Of(int fd);
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace mirrox::host
